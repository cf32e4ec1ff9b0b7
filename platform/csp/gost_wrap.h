// GOST 28147-89 building blocks over the GOST engine, always with an explicit S-box: the 4-byte MAC, and the key
// wrap of RFC 4357 (section 6.3) with the KEK diversified by the UKM (section 6.5).
#ifndef TESSARIN_PLATFORM_CSP_GOST_WRAP_H
#define TESSARIN_PLATFORM_CSP_GOST_WRAP_H

#include "platform/csp/csp_util.h"

namespace tessarin::csp {

constexpr size_t kGostKeyBytes = 32;
constexpr size_t kGostUkmBytes = 8;
constexpr size_t kGostMacBytes = 4;

// The 4-byte MAC of data under key with iv (8 bytes), S-box sbox.
bool Gost89Mac(const BYTE* key, const char* sbox, const BYTE* iv, const BYTE* data, size_t len, BYTE* mac);

// RFC 4357 6.5: the KEK diversified by the UKM.
bool DiversifyKek(const BYTE* kek, const BYTE* ukm, const char* sbox, SecretBytes* out);

// Wraps the 32-byte content key: encrypted = ECB(KEK', cek), mac = MAC(KEK', ukm, cek), KEK' = DiversifyKek.
bool GostWrapKey(const BYTE* kek, const BYTE* ukm, const char* sbox, const BYTE* cek, BYTE* encrypted, BYTE* mac);

// The reverse; false when the MAC does not match.
bool GostUnwrapKey(const BYTE* kek, const BYTE* ukm, const char* sbox, const BYTE* encrypted, const BYTE* mac,
                   SecretBytes* cek);

}  // namespace tessarin::csp

#endif
