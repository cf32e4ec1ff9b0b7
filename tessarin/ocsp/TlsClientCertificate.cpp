// OpenSSL comes before the platform headers, whose CryptoAPI names (X509_NAME, ...) are macros.
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <curl/curl.h>

#include "tessarin/base/Error.h"
#include "tessarin/ocsp/CertificateContexts.h"
#include "tessarin/ocsp/TlsClientCertificate.h"

namespace Tessarin::PKI::Net {

namespace {

// Called by libcurl while it sets up TLS, with the pair that apply() registered. The certificate
// is set first so that OpenSSL can check the key against it. Both calls take references of their
// own, so the pair's owner still frees its pointers.
CURLcode ConfigureContext(CURL*, void* sslCtx, void* user) {
  const auto* self = static_cast<const std::pair<X509*, EVP_PKEY*>*>(user);
  auto* ctx = static_cast<SSL_CTX*>(sslCtx);
  if (SSL_CTX_use_certificate(ctx, self->first) != 1 || SSL_CTX_use_PrivateKey(ctx, self->second) != 1)
    return CURLE_SSL_CERTPROBLEM;
  return CURLE_OK;
}

}  // namespace

CTlsClientCertificate::CTlsClientCertificate(PCCERT_CONTEXT certificate) {
  if (!certificate) return;
  cert_ = Detail::X509FromContext(certificate).release();
  try {
    key_ = Detail::PrivateKeyOfCertificate(certificate);
  } catch (...) {
    // The destructor does not run when a constructor throws, so the certificate is released here.
    X509_free(cert_);
    throw;
  }
  pair_ = {cert_, key_};
}

CTlsClientCertificate::~CTlsClientCertificate() {
  EVP_PKEY_free(key_);
  X509_free(cert_);
}

void CTlsClientCertificate::apply(CURL* curl) const {
  if (!cert_) return;
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, ConfigureContext);
  // Only the address is stored, so this object must outlive every transfer made with the handle.
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &pair_);
}

}  // namespace Tessarin::PKI::Net
