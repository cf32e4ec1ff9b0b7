// CryptoAPI key blobs <-> OpenSSL keys: RSA ("RSA1"/"RSA2"), DSS ("DSS1"/"DSS2") and the GOST CSP's public-key blob,
// and DER SubjectPublicKeyInfo. All numbers in blobs are little-endian.
#ifndef TESSARIN_PLATFORM_CSP_BLOB_FORMATS_H
#define TESSARIN_PLATFORM_CSP_BLOB_FORMATS_H

#include <vector>

#include "platform/csp/csp_util.h"

namespace tessarin::csp {

// PUBLICKEYBLOB of a key (aiKeyAlg = algid).
DWORD ExportPublicBlob(EVP_PKEY* key, ALG_ID algid, std::vector<BYTE>* blob);
// PRIVATEKEYBLOB (RSA or DSS; GOST private keys do not leave their container).
DWORD ExportPrivateBlob(EVP_PKEY* key, ALG_ID algid, SecretBytes* blob);

// Parses a PUBLICKEYBLOB or PRIVATEKEYBLOB (header included); NTE_BAD_DATA / NTE_BAD_LEN / NTE_BAD_VER / NTE_BAD_TYPE
// for a malformed one. *algid is the blob's aiKeyAlg.
DWORD ImportPublicBlob(const BYTE* blob, size_t len, core::PkeyPtr* key, ALG_ID* algid);
DWORD ImportPrivateBlob(const BYTE* blob, size_t len, core::PkeyPtr* key, ALG_ID* algid);

// A public key from DER SubjectPublicKeyInfo (GOST exchange-key OIDs are read as the matching signature-key OIDs).
// NTE_BAD_PUBLIC_KEY for anything unusable.
DWORD PublicKeyFromSpki(const BYTE* der, size_t len, core::PkeyPtr* key);

}  // namespace tessarin::csp

#endif
