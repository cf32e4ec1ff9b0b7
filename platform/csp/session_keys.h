// Session keys (AES, 3DES, DES, RC2, GOST 28147-89): creation with the provider's defaults and the block
// operations behind CryptEncrypt / CryptDecrypt.
#ifndef TESSARIN_PLATFORM_CSP_SESSION_KEYS_H
#define TESSARIN_PLATFORM_CSP_SESSION_KEYS_H

#include <string_view>

#include "platform/csp/csp_objects.h"

namespace tessarin::csp {

// The S-box of new GOST 28147-89 keys.
inline constexpr char kDefaultGostSbox[] = szOID_GOST_28147_89_Z_PARAMS;

// Whether oid names a GOST 28147-89 parameter set the engine knows.
bool IsGostSbox(std::string_view oid);

// A new session key of algid holding `secret` (empty = a random key of keyBits, 0 = the default length).
// Defaults: CBC; a zero IV and PKCS#5 padding for the Windows ciphers; a random IV, ISO 10126 padding and the
// S-box 1.2.643.7.1.2.5.1.1 for GOST 28147-89. NTE_BAD_ALGID for an unknown cipher, NTE_BAD_LEN / NTE_BAD_FLAGS for
// a length the cipher does not take. With hmacMaterial (CRYPT_IPSEC_HMAC_KEY on import), an RC2 secret may exceed
// RC2's 128 bytes up to kMaxHmacKeyBytes; such a key serves CALG_HMAC only.
inline constexpr size_t kMaxHmacKeyBytes = 4096;
DWORD NewSessionKey(std::shared_ptr<ProviderContext> provider, ALG_ID algid, const SecretBytes* secret,
                    DWORD keyBits, std::shared_ptr<Key>* key, bool hmacMaterial = false);

// A copy with its own chaining state.
std::shared_ptr<Key> CopyKey(Key& key);

DWORD BlockBytes(const Key& key);

// CryptEncrypt / CryptDecrypt on a session key, with the key's mutex held. *len is the data length on input and
// the result length on output; capacity is the buffer size (encryption only).
DWORD SessionEncrypt(Key& key, bool final, BYTE* data, DWORD* len, DWORD capacity);
DWORD SessionDecrypt(Key& key, bool final, BYTE* data, DWORD* len);

// The length CryptEncrypt will produce for len input bytes; it can exceed what a DWORD holds.
uint64_t SessionEncryptedLength(const Key& key, bool final, DWORD len);

}  // namespace tessarin::csp

#endif
