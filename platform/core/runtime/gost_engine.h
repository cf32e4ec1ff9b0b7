// Process-wide OpenSSL start-up with the GOST engine, shared by every crypto stand-in of the platform.
#ifndef TESSARIN_PLATFORM_CORE_RUNTIME_GOST_ENGINE_H
#define TESSARIN_PLATFORM_CORE_RUNTIME_GOST_ENGINE_H

#include <openssl/types.h>

namespace tessarin::platform {

// Initialises libcrypto without reading any configuration file, loads the GOST engine as the default for every
// method, and loads the default and gostprov providers. Safe to call from any thread, any number of times.
// Returns the engine, or nullptr when the GOST engine is not available (the RSA/DSA paths still work).
ENGINE* GostEngine();

// Drops whatever a successful OpenSSL call left in the thread's error queue.
void ClearOpenSslErrors();

}  // namespace tessarin::platform

#endif
