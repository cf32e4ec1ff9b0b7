// TLS client authentication from a certificate context and the private key of its key container.
#ifndef TESSARIN_OCSP_TLS_CLIENT_CERTIFICATE_H
#define TESSARIN_OCSP_TLS_CLIENT_CERTIFICATE_H

#include <openssl/types.h>

#include <wincrypt_base.h>

#include <utility>

typedef void CURL;

namespace Tessarin::PKI::Net {

class CTlsClientCertificate {
 public:
  // Reads the certificate and acquires its private key (CryptAcquireCertificatePrivateKey); a NULL certificate
  // means no client authentication. A certificate without a usable key throws the acquisition's HRESULT.
  explicit CTlsClientCertificate(PCCERT_CONTEXT certificate);
  ~CTlsClientCertificate();
  CTlsClientCertificate(const CTlsClientCertificate&) = delete;
  CTlsClientCertificate& operator=(const CTlsClientCertificate&) = delete;

  // Makes the transfer present the certificate when the server asks for one.
  void apply(CURL* curl) const;

 private:
  X509* cert_ = nullptr;
  EVP_PKEY* key_ = nullptr;
  std::pair<X509*, EVP_PKEY*> pair_{nullptr, nullptr};  // what the TLS set-up callback reads
};

}  // namespace Tessarin::PKI::Net

#endif
