// The x64 layouts of the structures the provider functions exchange with their callers.
#include <cstddef>

#include "wincrypt_prov.h"

// Pins structure sizes and field offsets at compile time, so a changed declaration stops the build
// instead of shifting fields under callers that use the x64 layout; nothing here runs.
static_assert(sizeof(BLOBHEADER) == 8);
static_assert(sizeof(RSAPUBKEY) == 12);
static_assert(sizeof(CRYPT_PUBKEY_INFO_HEADER) == 16);
static_assert(sizeof(PROV_ENUMALGS) == 32);
// Six DWORDs, a 20-byte name, another DWORD and a 40-byte long name: 24 + 20 + 4 + 40 = 88, with
// no padding.
static_assert(sizeof(PROV_ENUMALGS_EX) == 88);
static_assert(sizeof(HMAC_INFO) == 40);
static_assert(sizeof(CMSG_CONTENT_ENCRYPT_INFO) == 128);
static_assert(offsetof(CMSG_CONTENT_ENCRYPT_INFO, ContentEncryptionAlgorithm) == 16);
static_assert(offsetof(CMSG_CONTENT_ENCRYPT_INFO, pfnAlloc) == 64);
static_assert(offsetof(CMSG_CONTENT_ENCRYPT_INFO, pfnFree) == 72);
// This DWORD ends at 84, and the 8-byte handle after it must start at a multiple of 8, hence 88
// below.
static_assert(offsetof(CMSG_CONTENT_ENCRYPT_INFO, dwEncryptFlags) == 80);
static_assert(offsetof(CMSG_CONTENT_ENCRYPT_INFO, hContentEncryptKey) == 88);
static_assert(offsetof(CMSG_CONTENT_ENCRYPT_INFO, dwFlags) == 96);
static_assert(offsetof(CMSG_CONTENT_ENCRYPT_INFO, pbContentEncryptKey) == 112);
static_assert(sizeof(CMSG_KEY_TRANS_RECIPIENT_ENCODE_INFO) == 112);
static_assert(offsetof(CMSG_KEY_TRANS_RECIPIENT_ENCODE_INFO, hCryptProv) == 40);
static_assert(offsetof(CMSG_KEY_TRANS_RECIPIENT_ENCODE_INFO, RecipientPublicKey) == 48);
static_assert(offsetof(CMSG_KEY_TRANS_RECIPIENT_ENCODE_INFO, RecipientId) == 72);
static_assert(sizeof(CMSG_KEY_TRANS_ENCRYPT_INFO) == 56);
static_assert(offsetof(CMSG_KEY_TRANS_ENCRYPT_INFO, EncryptedKey) == 32);
static_assert(offsetof(CMSG_KEY_TRANS_ENCRYPT_INFO, dwFlags) == 48);
static_assert(sizeof(CMSG_KEY_TRANS_RECIPIENT_INFO) == 88);
static_assert(offsetof(CMSG_KEY_TRANS_RECIPIENT_INFO, KeyEncryptionAlgorithm) == 48);
static_assert(offsetof(CMSG_KEY_TRANS_RECIPIENT_INFO, EncryptedKey) == 72);
static_assert(sizeof(CMSG_CTRL_KEY_TRANS_DECRYPT_PARA) == 40);
// The same padding rule applies: the DWORD ends at 20 and the pointer starts at 24.
static_assert(offsetof(CMSG_CTRL_KEY_TRANS_DECRYPT_PARA, dwKeySpec) == 16);
static_assert(offsetof(CMSG_CTRL_KEY_TRANS_DECRYPT_PARA, pKeyTrans) == 24);
