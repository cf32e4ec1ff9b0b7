// Internal interface of the stores for the rest of the platform library (PFX import, and the message stores and
// chain engine that build on them).
#ifndef TESSARIN_PLATFORM_CRYPT32_CERTS_STORE_H
#define TESSARIN_PLATFORM_CRYPT32_CERTS_STORE_H

#include <vector>

#include "platform/crypt32/certs/objects.h"

namespace tessarin::crypt32 {

// Opens a store for a provider that this file does not know (CERT_STORE_PROV_MSG, ...); returns nullptr with
// the last error set. Registered once at start-up by the component that implements the provider.
using StoreOpener = StoreObject* (*)(DWORD encoding, HCRYPTPROV_LEGACY prov, DWORD flags, const void* para);
void RegisterStoreProvider(ULONG_PTR provider, StoreOpener open);

// Adds a copy of `source` (its encoding and properties) to `store` with a CryptoAPI add disposition. On success
// *added (if given) is a new reference to the store's element. Last error set on failure.
bool AddCertToStore(StoreObject* store, CertObject* source, DWORD disposition, CertObject** added);
bool AddCrlToStore(StoreObject* store, CrlObject* source, DWORD disposition, CrlObject** added);

// A new memory store holding the given DER certificates and CRLs in order; the first undecodable one fails the
// whole call (nullptr, last error set).
StoreObject* MakeMemoryStore(const std::vector<der::View>& certs, const std::vector<der::View>& crls);

// The certificates (CRLs) a store shows, in enumeration order: its own elements, or for a collection those of its
// members in priority order. The snapshot holds a reference to each.
void CertsOf(StoreObject* store, Snapshot<CertObject>& out);
void CrlsOf(StoreObject* store, Snapshot<CrlObject>& out);

}  // namespace tessarin::crypt32

#endif
