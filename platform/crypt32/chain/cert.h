// A certificate as the chain engine looks at it: its context, the parsed OpenSSL form kept with the context, and
// the facts path building and the trust checks need. OpenSSL's types are only declared here, because wincrypt.h
// and OpenSSL's headers clash on some names.
#ifndef TESSARIN_PLATFORM_CRYPT32_CHAIN_CERT_H
#define TESSARIN_PLATFORM_CRYPT32_CHAIN_CERT_H

#include <wincrypt.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypt32/certs/parsed_cert.h"

namespace tessarin::platform::chain {

class ChainCert {
 public:
  // Takes a new reference to the context; nullptr when the certificate cannot be parsed.
  static std::shared_ptr<ChainCert> From(PCCERT_CONTEXT context);
  ~ChainCert();
  ChainCert(const ChainCert&) = delete;
  ChainCert& operator=(const ChainCert&) = delete;

  PCCERT_CONTEXT context() const { return context_; }
  x509_st* x509() const { return parsed_->x509(); }
  const crypt32::Sha1Thumbprint& thumbprint() const { return parsed_->thumbprint(); }
  unsigned long subjectHash() const { return parsed_->subjectHash(); }
  unsigned long issuerHash() const { return parsed_->issuerHash(); }

  bool SameCertificate(const ChainCert& other) const;
  // This certificate's subject is other's issuer.
  bool IssuedNameOf(const ChainCert& other) const;
  // Subject equals issuer.
  bool SelfIssued() const;
  // other's signature verifies under this certificate's key (for this certificate itself: checked once per
  // context). A chain build asks through its SignatureMemo instead, so that each pair is verified once.
  bool SignatureOf(const ChainCert& other) const;
  // other's authority key identifier names this certificate's subject key identifier.
  bool KeyIdMatchesIssuerOf(const ChainCert& other) const;
  bool TimeValidAt(const FILETIME& t) const;
  // Basic constraints: whether it is a CA, and its path length limit (-1: none).
  bool IsCa() const;
  long PathLength() const;
  bool HasUnsupportedCriticalExtension() const;
  // Extended key usages; nullopt when the certificate has none (valid for every usage).
  std::optional<std::vector<std::string>> ExtendedKeyUsage() const;
  // Key usage bits (X509v3_KU_*) and whether the extension is present.
  bool KeyUsage(uint32_t& bits) const;
  bool HasExtension(const char* oid) const;
  bool ExtensionCritical(const char* oid) const;

 private:
  ChainCert() = default;
  PCCERT_CONTEXT context_ = nullptr;
  const crypt32::ParsedCert* parsed_ = nullptr;  // kept with context_, which this object holds a reference to
};

using CertPtr = std::shared_ptr<ChainCert>;

// The current time.
FILETIME Now();

}  // namespace tessarin::platform::chain

#endif
