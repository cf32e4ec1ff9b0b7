// Asymmetric keys over OpenSSL: their kind, CryptoAPI ALG_ID and length, and key-pair generation per provider.
#ifndef TESSARIN_PLATFORM_CSP_ASYM_KEYS_H
#define TESSARIN_PLATFORM_CSP_ASYM_KEYS_H

#include "platform/csp/csp_util.h"
#include "platform/csp/providers.h"

namespace tessarin::csp {

enum class KeyKind { Rsa, Dsa, Gost2001, Gost2012_256, Gost2012_512, Other };

KeyKind KindOf(const EVP_PKEY* key);
inline bool IsGost(KeyKind k) { return k == KeyKind::Gost2001 || k == KeyKind::Gost2012_256 || k == KeyKind::Gost2012_512; }

// Whether a provider of the family can hold the key.
bool SuitsFamily(const EVP_PKEY* key, Family family);

// The ALG_ID CryptGetKeyParam(KP_ALGID) reports for the key used as keySpec (0 = public key of no key spec).
ALG_ID AsymAlgId(const EVP_PKEY* key, DWORD keySpec);

// KP_KEYLEN in bits: the modulus or p length for RSA/DSA, the length of X || Y for GOST (512 or 1024).
DWORD AsymKeyBits(const EVP_PKEY* key);

// Signature length in bytes in CryptoAPI's form (RSA: modulus, DSA: 2 * q, GOST: 64 or 128).
size_t SignatureSize(const EVP_PKEY* key);

// What CryptGenKey asks for in an asymmetric provider: the key spec and the kind of key, from an ALG_ID or a key
// spec. NTE_BAD_ALGID when the provider cannot make it.
DWORD ResolveKeyRequest(Family family, DWORD providerType, ALG_ID algid, DWORD* keySpec, KeyKind* kind);

// A new key pair (bits: RSA/DSA length, 0 = default). NTE_BAD_FLAGS for an unsupported length, NTE_FAIL otherwise.
DWORD GenerateKeyPair(KeyKind kind, DWORD keySpec, DWORD bits, core::PkeyPtr* key);

}  // namespace tessarin::csp

#endif
