// OpenSSL first: wincrypt.h defines names (X509_NAME, ...) that OpenSSL's headers use for their own types.
#include <openssl/x509.h>

#include <wincrypt.h>

#include "platform/cryptnet/root_trust.h"
#include "platform/core/runtime/gost_engine.h"

#include <initializer_list>

namespace tessarin::platform::cryptnet {

void AddEmulatedRootStores(X509_STORE* trusted) {
  const DWORD saved = GetLastError();
  for (DWORD location : {CERT_SYSTEM_STORE_CURRENT_USER, CERT_SYSTEM_STORE_LOCAL_MACHINE}) {
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                    location | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG, u"Root");
    if (!root) continue;
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(root, c)) != nullptr) {
      const unsigned char* p = c->pbCertEncoded;
      if (X509* x = d2i_X509(nullptr, &p, static_cast<long>(c->cbCertEncoded))) {
        X509_STORE_add_cert(trusted, x);  // one already known is no error
        X509_free(x);
      }
    }
    CertCloseStore(root, 0);
  }
  SetLastError(saved);
  ClearOpenSslErrors();
}

}  // namespace tessarin::platform::cryptnet
