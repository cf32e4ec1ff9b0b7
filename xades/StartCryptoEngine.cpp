#include "xades/XmlInit.h"

#include "mscrypto/crypto.h"
#include "support/Trace.h"

// The crypto engine's application layer (no configuration), then the engine itself, which registers its key data
// and transforms in xmlsec's registries; a failing step is traced and skips the next.
void StartCryptoEngine() {
  if (xmlSecMSCryptoAppInit(nullptr) < 0) {
    QV_TRACE("libxml2_init", "Error: crypto initialization failed.\n");
    return;
  }
  if (xmlSecMSCryptoInit() < 0) {
    QV_TRACE("libxml2_init", "Error: xmlsec-crypto initialization failed.\n");
  }
}
