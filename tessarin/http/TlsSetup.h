// The TLS side of an https transfer: which roots the peer may chain to, and the client certificate presented.
#ifndef TESSARIN_HTTP_TLS_SETUP_H
#define TESSARIN_HTTP_TLS_SETUP_H

#include <openssl/types.h>

#include <wincrypt_base.h>

#include "tessarin/pki/CertificateContexts.h"

typedef void CURL;

namespace Tessarin::PKI::Net {

class CTlsSetup {
 public:
  // The certificates of the user's and the machine's "Root" stores are trusted besides the system's CA bundle,
  // as a Windows client trusts its Root store. A client certificate (may be NULL) is presented with the private
  // key of its key container; a certificate without a usable key throws the acquisition's HRESULT.
  explicit CTlsSetup(PCCERT_CONTEXT clientCertificate);
  ~CTlsSetup();
  CTlsSetup(const CTlsSetup&) = delete;
  CTlsSetup& operator=(const CTlsSetup&) = delete;

  // Installs the set-up on the transfer; it runs when libcurl creates the TLS context.
  void apply(CURL* curl) const;
  // Adds the roots and the client certificate to an OpenSSL SSL_CTX; false when the certificate is refused.
  bool configure(SSL_CTX* ctx) const;

 private:
  X509* cert_ = nullptr;
  EVP_PKEY* key_ = nullptr;
};

}  // namespace Tessarin::PKI::Net

#endif
