// The TLS trust of every HTTPS client of the platform and of the Tessarin clients: the certificates of the user's
// and the machine's "Root" system stores, as a Windows client trusts its Root store, besides the system bundle.
#ifndef TESSARIN_PLATFORM_CRYPTNET_ROOT_TRUST_H
#define TESSARIN_PLATFORM_CRYPTNET_ROOT_TRUST_H

#include <openssl/types.h>

namespace tessarin::platform::cryptnet {

// Adds the certificates of both Root stores to an OpenSSL trust store (a store that does not exist is skipped,
// a certificate already there is no error). Keeps the thread's last error; clears the OpenSSL error queue of what
// undecodable or duplicate certificates left there.
void AddEmulatedRootStores(X509_STORE* trusted);

}  // namespace tessarin::platform::cryptnet

#endif
