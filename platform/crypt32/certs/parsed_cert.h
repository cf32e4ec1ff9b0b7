// The OpenSSL form of a certificate context, made on first use and kept with the context: a context's encoding
// never changes, so every chain build, policy check and look-up that needs the parsed certificate shares one parse.
// OpenSSL's types are only declared here, because wincrypt.h and OpenSSL's headers clash on some names.
#ifndef TESSARIN_PLATFORM_CRYPT32_CERTS_PARSED_CERT_H
#define TESSARIN_PLATFORM_CRYPT32_CERTS_PARSED_CERT_H

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/core/der.h"
#include "wincrypt.h"

struct x509_st;

namespace tessarin::crypt32 {

using Sha1Thumbprint = std::array<BYTE, 20>;  // SHA-1 of the encoding

class ParsedCert {
 public:
  ~ParsedCert();
  ParsedCert(const ParsedCert&) = delete;
  ParsedCert& operator=(const ParsedCert&) = delete;

  // nullptr when OpenSSL cannot parse the encoding.
  static std::unique_ptr<ParsedCert> Parse(der::View encoded);

  // The certificate with its extension flags computed; owned here.
  x509_st* x509() const { return x509_; }
  const Sha1Thumbprint& thumbprint() const { return thumbprint_; }
  // Hashes of the canonical subject and issuer names: equal names (as X509_NAME_cmp compares them) hash equally.
  unsigned long subjectHash() const { return subjectHash_; }
  unsigned long issuerHash() const { return issuerHash_; }
  // Whether the certificate's signature verifies under its own public key; checked once.
  bool SelfSignatureValid() const;
  // Whether the certificate's signature verifies under the public key of `issuer`. The answers for the last few
  // issuer keys are kept (the parse outlives the call, see ParsedCertSlot), keyed by the issuer's whole
  // SubjectPublicKeyInfo, which with this certificate's encoding decides the answer.
  bool SignedBy(const ParsedCert& issuer) const;

 private:
  ParsedCert() = default;
  x509_st* x509_ = nullptr;
  Sha1Thumbprint thumbprint_{};
  unsigned long subjectHash_ = 0, issuerHash_ = 0;
  mutable std::atomic<int> selfSignature_{-1};  // -1 not yet checked, else 0 or 1
  mutable std::mutex signersMutex_;
  mutable std::vector<std::pair<der::Bytes, bool>> signers_;  // issuer SubjectPublicKeyInfo, answer
};

// The slot a certificate context keeps its parsed form in; filled once, whichever thread asks first. Contexts
// with the same encoding share one parse (see parsed_cert.cpp), so the contexts of a system store loaded afresh
// for each call do not decode their certificates again.
class ParsedCertSlot {
 public:
  const ParsedCert* Get(der::View encoded);

 private:
  std::once_flag once_;
  std::shared_ptr<const ParsedCert> value_;
};

// The parsed form of a live certificate context, valid while the caller holds a reference to the context.
// nullptr with E_INVALIDARG for a value that is no live context, CRYPT_E_ASN1_BADTAG when OpenSSL cannot parse it.
const ParsedCert* ParsedCertificate(PCCERT_CONTEXT context);

}  // namespace tessarin::crypt32

#endif
