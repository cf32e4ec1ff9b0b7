// Certificate contexts and OpenSSL certificates side by side: conversions, ownership and look-up in stores,
// shared by the OCSP and time-stamp clients.
#ifndef TESSARIN_PKI_CERTIFICATE_CONTEXTS_H
#define TESSARIN_PKI_CERTIFICATE_CONTEXTS_H

#include <openssl/x509.h>

#include <wincrypt_base.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/openssl_ptr.h"

namespace Tessarin::PKI::Detail {

// The OpenSSL certificate of a context: the parse that the platform shares among contexts with the same encoding,
// so it is read, never changed. An undecodable certificate throws CRYPT_E_ASN1_BADTAG, NULL E_INVALIDARG.
tessarin::core::X509Ptr X509FromContext(PCCERT_CONTEXT context);
// A new certificate context (caller frees it) for an OpenSSL certificate; a failure throws.
PCCERT_CONTEXT ContextFromX509(X509* cert);

// Certificate contexts handed out by a token or response and freed with it. The const getters of one token or
// response may run on several threads, so keep() is serialised.
class COwnedContexts {
 public:
  COwnedContexts() = default;
  COwnedContexts(const COwnedContexts&) = delete;
  COwnedContexts& operator=(const COwnedContexts&) = delete;
  ~COwnedContexts();
  // Takes over a context and returns it.
  PCCERT_CONTEXT keep(PCCERT_CONTEXT context);

 private:
  std::mutex lock_;
  std::vector<PCCERT_CONTEXT> contexts_;
};

// A store handle handed out by a token and closed with it.
class COwnedStore {
 public:
  COwnedStore() = default;
  COwnedStore(const COwnedStore&) = delete;
  COwnedStore& operator=(const COwnedStore&) = delete;
  ~COwnedStore();
  HCERTSTORE get() const { return store_; }
  void reset(HCERTSTORE store);

 private:
  HCERTSTORE store_ = nullptr;
};

// The private key of a certificate's key container (CryptAcquireCertificatePrivateKey), as a new reference the
// caller frees; a certificate without a usable key throws the acquisition's HRESULT.
EVP_PKEY* PrivateKeyOfCertificate(PCCERT_CONTEXT certificate);

// A new memory store holding the certificates; a failure throws.
HCERTSTORE MemoryStoreFromCertificates(const STACK_OF(X509) * certs);

// The first certificate among `certs`, then in each store in order (NULL entries skipped), that `matches`; a new
// context the caller frees, or NULL.
PCCERT_CONTEXT FindCertificate(const STACK_OF(X509) * certs, void* const* stores, DWORD count,
                               const std::function<bool(X509*)>& matches);

}  // namespace Tessarin::PKI::Detail

#endif
