// Loads OpenSSL and the GOST engine once per process, independent of any openssl.cnf on the machine.
#include "platform/openssl/gost_engine.h"

#include <openssl/crypto.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include <mutex>

namespace tessarin::platform {

ENGINE* GostEngine() {
  static ENGINE* engine = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS |
                            OPENSSL_INIT_ENGINE_DYNAMIC,
                        nullptr);
    OSSL_PROVIDER_load(nullptr, "default");
    ENGINE* e = ENGINE_by_id("gost");
    if (e && ENGINE_init(e)) {
      ENGINE_set_default(e, ENGINE_METHOD_ALL);
      engine = e;  // kept for the life of the process
    } else if (e) {
      ENGINE_free(e);
    }
    OSSL_PROVIDER_load(nullptr, "gostprov");
    ERR_clear_error();
  });
  return engine;
}

void ClearOpenSslErrors() { ERR_clear_error(); }

}  // namespace tessarin::platform
