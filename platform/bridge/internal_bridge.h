// The platform library's internal bridge: the platform services that the layers above it (tessarin/ and, through
// it, the signature layers) need besides the Windows functions. Each is a named extern "C" function with the
// reserved prefix tessarin_internal_, exported by libtessarin-platform.so's version script, so that no C++ symbol
// of the platform crosses the library boundary and no upper layer includes a header from a platform folder.
// This header is not installed: a host calls the Windows functions and the documented Tessarin* functions only.
// A layer above the platform that needs another platform service adds a function here.
#ifndef TESSARIN_PLATFORM_BRIDGE_INTERNAL_BRIDGE_H
#define TESSARIN_PLATFORM_BRIDGE_INTERNAL_BRIDGE_H

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wincrypt_base.h"

typedef void CURL;

#define TESSARIN_INTERNAL_API __attribute__((visibility("default")))

namespace tessarin::platform {

// The largest HTTP response body any client of the platform or of the Tessarin libraries accepts.
inline constexpr size_t kMaxResponseBytes = 16u << 20;

// A response body being received; tooLarge tells that the transfer was stopped (CURLE_WRITE_ERROR) at the cap.
struct CappedBody {
  std::vector<uint8_t> bytes;
  bool tooLarge = false;
};

}  // namespace tessarin::platform

extern "C" {

// The process's OpenSSL with the GOST engine: libcrypto initialised without reading any configuration file, the
// engine the default for every method, the default and gostprov providers loaded. Safe from any thread, any number
// of times. Returns the engine, or nullptr when the GOST engine is not available (the RSA/DSA paths still work).
TESSARIN_INTERNAL_API ENGINE* tessarin_internal_gost_engine(void);

// Drops whatever a successful OpenSSL call left in the thread's error queue.
TESSARIN_INTERNAL_API void tessarin_internal_clear_openssl_errors(void);

// The OpenSSL key behind a public or private CryptoAPI key handle, as a new reference the caller frees with
// EVP_PKEY_free; nullptr with last error NTE_BAD_KEY for an unknown handle or a symmetric key.
TESSARIN_INTERNAL_API EVP_PKEY* tessarin_internal_key_to_evp_pkey(HCRYPTKEY hKey);

// Runs libcurl's process-wide set-up once, after OpenSSL's (so that curl's TLS back end finds it that way). Call it
// before the first curl_easy_init.
TESSARIN_INTERNAL_API void tessarin_internal_init_curl(void);

// Sets the URL and the options every libcurl transfer shares: http and https only, timeoutMs over the whole transfer
// and for connecting, no signals, TLS peers and host names verified, the body collected into `body` up to
// kMaxResponseBytes.
TESSARIN_INTERNAL_API void tessarin_internal_set_transfer_options(CURL* curl, const char* url, long timeoutMs,
                                                                  tessarin::platform::CappedBody* body);

// Adds the certificates of the user's and the machine's "Root" system stores to an OpenSSL trust store, as a Windows
// TLS client trusts its Root store (a store that does not exist is skipped, a certificate already there is no
// error). Keeps the thread's last error and leaves nothing in the OpenSSL error queue.
TESSARIN_INTERNAL_API void tessarin_internal_add_root_stores(X509_STORE* trusted);

// The OpenSSL form of a live certificate context, as a new reference the caller frees with X509_free: the parse
// that every context with the same encoding shares, so the caller must not change it. nullptr with the last error
// E_INVALIDARG for a value that is no live context, CRYPT_E_ASN1_BADTAG when the encoding does not parse.
TESSARIN_INTERNAL_API X509* tessarin_internal_certificate_x509(PCCERT_CONTEXT context);

}  // extern "C"

#endif
