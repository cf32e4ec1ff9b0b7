// OpenSSL comes before the platform headers, whose CryptoAPI names (X509_NAME, ...) are macros.
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <curl/curl.h>

#include "platform/bridge/internal_bridge.h"
#include "tessarin/base/Error.h"
#include "tessarin/pki/CertificateContexts.h"
#include "tessarin/http/TlsSetup.h"

namespace Tessarin::PKI::Net {

CTlsSetup::CTlsSetup(PCCERT_CONTEXT clientCertificate) {
  if (!clientCertificate) return;
  tessarin::core::X509Ptr cert = Detail::X509FromContext(clientCertificate);
  // The certificate stays in its smart pointer while the key is acquired: if that throws, the
  // destructor of this half-built object does not run, and only the pointer frees the certificate.
  key_ = Detail::PrivateKeyOfCertificate(clientCertificate);
  cert_ = cert.release();
}

CTlsSetup::~CTlsSetup() {
  EVP_PKEY_free(key_);
  X509_free(cert_);
}

bool CTlsSetup::configure(SSL_CTX* ctx) const {
  tessarin_internal_add_root_stores(SSL_CTX_get_cert_store(ctx));
  // The certificate goes in before the key, so OpenSSL can check that they match. The context
  // takes its own references, so one set-up can serve several contexts.
  return !cert_ || (SSL_CTX_use_certificate(ctx, cert_) == 1 && SSL_CTX_use_PrivateKey(ctx, key_) == 1);
}

namespace {

CURLcode ConfigureTls(CURL*, void* sslCtx, void* setup) {
  return static_cast<const CTlsSetup*>(setup)->configure(static_cast<SSL_CTX*>(sslCtx)) ? CURLE_OK
                                                                                       : CURLE_SSL_CERTPROBLEM;
}

}  // namespace

void CTlsSetup::apply(CURL* curl) const {
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, ConfigureTls);
  // libcurl stores the bare pointer, so this object must outlive the transfer.
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, this);
}

}  // namespace Tessarin::PKI::Net
