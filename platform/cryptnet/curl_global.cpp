/*
 * Sets up libcrypto, then libcurl, once per process; concurrent first callers wait until both
 * calls have returned.
 */
#include "platform/cryptnet/curl_global.h"

#include <curl/curl.h>

#include <mutex>

#include "platform/core/runtime/gost_engine.h"

namespace tessarin::platform::cryptnet {

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    GostEngine();
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

}  // namespace tessarin::platform::cryptnet
