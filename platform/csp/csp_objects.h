// The objects behind provider, key and hash handles, and the registries that issue and look up those handles.
#ifndef TESSARIN_PLATFORM_CSP_CSP_OBJECTS_H
#define TESSARIN_PLATFORM_CSP_CSP_OBJECTS_H

#include <openssl/hmac.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/handle_registry.h"
#include "platform/core/never_destroyed.h"
#include "platform/csp/container_store.h"
#include "platform/csp/csp_util.h"
#include "platform/csp/providers.h"

namespace tessarin::csp {

// An acquired provider: a verify context or an open key container.
struct ProviderContext {
  const ProviderInfo* info = nullptr;
  DWORD type = 0;  // the type it was acquired with
  bool verifyContext = false;
  ContainerId container;  // family and keyset; the name is empty in a verify context

  std::mutex mutex;  // guards what follows
  ContainerKeys ephemeralPairs;  // key pairs made in a verify context, never stored
  ContainerSnapshot snapshot;    // the container as last read
  size_t enumAlgs = 0, enumAlgsEx = 0, enumContainers = 0;
  std::vector<std::u16string> containerNames;  // snapshot for PP_ENUMCONTAINERS
};

// A key: an asymmetric key (public, or a key pair) or a session key.
struct Key {
  std::shared_ptr<ProviderContext> provider;
  ALG_ID algid = 0;
  std::mutex mutex;  // guards the mutable state below
  bool exportable = false;
  DWORD permissions = CRYPT_ENCRYPT | CRYPT_DECRYPT | CRYPT_READ | CRYPT_WRITE | CRYPT_MAC;

  // Asymmetric keys.
  core::PkeyPtr pkey;
  bool hasPrivate = false;
  DWORD keySpec = 0;
  std::vector<BYTE> oaepLabel;  // KP_OAEP_PARAMS

  // Session keys.
  SecretBytes secret;
  std::vector<BYTE> iv;      // KP_IV: where each chain starts
  std::vector<BYTE> chain;   // the running CBC register; empty = start from iv
  DWORD mode = CRYPT_MODE_CBC;
  DWORD padding = PKCS5_PADDING;
  std::string sbox;          // GOST 28147-89 parameter set OID
  DWORD effectiveBits = 0;   // RC2
  bool macOnly = false;      // an HMAC key longer than any RC2 key: CALG_HMAC only, no cipher

  bool IsSession() const { return !pkey; }
};

// A hash or HMAC object.
struct Hash {
  std::shared_ptr<ProviderContext> provider;
  ALG_ID algid = 0;          // CALG_HMAC for an HMAC
  std::mutex mutex;
  const EVP_MD* md = nullptr;
  core::MdCtxPtr ctx;              // plain hashes
  HMAC_CTX* hmac = nullptr;  // HMAC, made when HP_HMAC_INFO names its hash
  SecretBytes hmacKey;
  unsigned long long hashed = 0;   // bytes fed so far
  std::optional<std::vector<BYTE>> value;  // once finished (or set through HP_HASHVAL)
  ~Hash();  // hands its digest context back to the thread's spares (hash_object.cpp)
};

using ProviderRegistry = core::HandleRegistry<std::shared_ptr<ProviderContext>, HCRYPTPROV>;
using KeyRegistry = core::HandleRegistry<std::shared_ptr<Key>, HCRYPTKEY>;
using HashRegistry = core::HandleRegistry<std::shared_ptr<Hash>, HCRYPTHASH>;
// A provider handle's references count CryptContextAddRef; keys and hashes have one each.
ProviderRegistry& ProviderHandles();
KeyRegistry& KeyHandles();
HashRegistry& HashHandles();

// Lookups that set the last error (NTE_BAD_UID, NTE_BAD_KEY, NTE_BAD_HASH) when the handle is not live.
std::shared_ptr<ProviderContext> LookupProvider(HCRYPTPROV h);
std::shared_ptr<Key> LookupKey(HCRYPTKEY h);
std::shared_ptr<Hash> LookupHash(HCRYPTHASH h);

// The key pair of keySpec of a provider's container (or of its verify context); NTE_NO_KEY when it has none.
DWORD LoadKeyPair(ProviderContext& provider, DWORD keySpec, StoredKeyPair* pair);
// Keeps a new key pair of keySpec, replacing the one there: in the verify context's memory, or stored in the
// provider's container.
DWORD SaveKeyPair(ProviderContext& provider, DWORD keySpec, EVP_PKEY* key, bool exportable);

// Issues a handle for a new key object.
HCRYPTKEY IssueKey(std::shared_ptr<Key> key);

}  // namespace tessarin::csp

#endif
