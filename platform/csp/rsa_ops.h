// RSA operations behind CryptEncrypt / CryptDecrypt and the SIMPLEBLOB key transport, in CryptoAPI's
// little-endian byte order.
#ifndef TESSARIN_PLATFORM_CSP_RSA_OPS_H
#define TESSARIN_PLATFORM_CSP_RSA_OPS_H

#include <vector>

#include "platform/csp/csp_util.h"

namespace tessarin::csp {

// PKCS#1 v1.5 type 2 (or OAEP with SHA-1, MGF1-SHA-1 and label when oaep) encryption with the public key; the
// result is little-endian, modulus length.
DWORD RsaEncrypt(EVP_PKEY* key, bool oaep, const std::vector<BYTE>& label, const BYTE* in, size_t len,
                 std::vector<BYTE>* outLe);

// Decryption of a little-endian cipher text of modulus length with the private key (NTE_BAD_DATA when the padding
// does not check, unless noPaddingCheck: then the raw block is returned big-endian).
DWORD RsaDecrypt(EVP_PKEY* key, bool oaep, bool noPaddingCheck, const std::vector<BYTE>& label, const BYTE* inLe,
                 size_t len, SecretBytes* plain);

// The raw private operation m = c^d mod n on a big-endian block, with no check of the key's consistency (keys
// imported from PRIVATEKEYBLOB may carry any exponents).
DWORD RsaRawPrivate(EVP_PKEY* key, const BYTE* inBe, size_t len, SecretBytes* outBe);

// Removes PKCS#1 v1.5 type 2 padding from a big-endian block of modulus length.
bool Pkcs1Type2Unpad(const SecretBytes& block, SecretBytes* message);

}  // namespace tessarin::csp

#endif
