// Loads OpenSSL and the GOST engine once per process, independent of any openssl.cnf on the machine.
#include "platform/core/runtime/gost_engine.h"

#include <openssl/crypto.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include <mutex>

namespace tessarin::platform {

namespace {

// What the start-up loads; it stays for the life of the process.
struct LoadedCrypto {
  ENGINE* engine = nullptr;
  OSSL_PROVIDER* defaultProvider = nullptr;
  OSSL_PROVIDER* gostProvider = nullptr;
};

LoadedCrypto Load() {
  LoadedCrypto loaded;
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS |
                          OPENSSL_INIT_ENGINE_DYNAMIC,
                      nullptr);
  loaded.defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
  ENGINE* e = ENGINE_by_id("gost");
  if (e && ENGINE_init(e)) {
    ENGINE_set_default(e, ENGINE_METHOD_ALL);
    loaded.engine = e;
  } else if (e) {
    ENGINE_free(e);
  }
  loaded.gostProvider = OSSL_PROVIDER_load(nullptr, "gostprov");
  ERR_clear_error();
  return loaded;
}

}  // namespace

ENGINE* GostEngine() {
  static LoadedCrypto loaded;
  static std::once_flag once;
  std::call_once(once, [] { loaded = Load(); });
  return loaded.engine;
}

void ClearOpenSslErrors() { ERR_clear_error(); }

}  // namespace tessarin::platform
