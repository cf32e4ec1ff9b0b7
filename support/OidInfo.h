// FindOidInfo: CryptoAPI's OID information like CryptFindOIDInfo, except that look-ups by OID, name, ALG_ID and
// signature algorithms return only entries that CryptoAPI itself (not only CNG) can use.
#ifndef TESSARIN_SUPPORT_OID_INFO_H
#define TESSARIN_SUPPORT_OID_INFO_H

#include <windows.h>
#include <wincrypt.h>

// NULL (with the thread's last error set) when nothing matches. For CRYPT_OID_INFO_SIGN_KEY, key points to two
// ALG_IDs {hash, public key}.
PCCRYPT_OID_INFO FindOidInfo(DWORD keyType, const void* key, DWORD groupId);

#endif
