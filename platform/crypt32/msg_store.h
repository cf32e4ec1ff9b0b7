// The certificate store of a CMS message (CERT_STORE_PROV_MSG).
#ifndef TESSARIN_PLATFORM_CRYPT32_MSG_STORE_H
#define TESSARIN_PLATFORM_CRYPT32_MSG_STORE_H

#include <wincrypt.h>

namespace tessarin::platform::msg {

// Adds every certificate and CRL of the decoded message hCryptMsg to store (a memory store that CertOpenStore made
// for CERT_STORE_PROV_MSG), in message order. False with the last error set when the handle is not a decoded
// message or an element cannot be added; elements of other kinds (attribute certificates, other revocation
// formats) are skipped.
BOOL FillStoreFromMessage(HCERTSTORE store, HCRYPTMSG hCryptMsg);

}  // namespace tessarin::platform::msg

#endif
