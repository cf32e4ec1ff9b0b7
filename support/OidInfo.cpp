/*
 * Looks up OID entries by walking CryptoAPI's table and returning the first one that fits the key.
 * FindOidInfo picks a test for the key type, and FirstMatch runs it over the group's entries. CNG
 * key types, and those with bit 0x40000000 set, go to CryptFindOIDInfo instead. The returned entry
 * belongs to the system and must not be freed.
 */
#include "support/OidInfo.h"

#include <cstring>

namespace {

// ALG_IDs of entries that carry only parameters, or that only CNG can use.
constexpr ALG_ID kParametersOnlyAlgId = 0xFFFFFFFE;
constexpr ALG_ID kCngOnlyAlgId = 0xFFFFFFFF;

bool CryptoApiUsable(PCCRYPT_OID_INFO info) {
  return info->Algid != kParametersOnlyAlgId && info->Algid != kCngOnlyAlgId;
}

bool SameName(LPCWSTR a, LPCWSTR b) {
  // A missing name matches nothing, not even another missing one.
  if (!a || !b) return false;
  for (; *a && *a == *b; ++a, ++b) {
  }
  // Both must end together: "sha" against "sha1" stops at the terminator and '1', so they differ.
  return *a == *b;
}

// The first entry of the group that matches; when none does and the last error is still 0, it becomes notFound.
template <class Match>
PCCRYPT_OID_INFO FirstMatch(DWORD groupId, HRESULT notFound, const Match& matches) {
  struct Search {
    const Match& matches;
    PCCRYPT_OID_INFO found = nullptr;
  } search{matches};
  // Only the low 16 bits choose the group, and 0 means all groups. Returning FALSE from the
  // callback ends the walk at the first match.
  CryptEnumOIDInfo(groupId & 0xFFFF, 0, &search, [](PCCRYPT_OID_INFO info, void* arg) -> BOOL {
    auto* s = static_cast<Search*>(arg);
    if (!s->matches(info)) return TRUE;
    s->found = info;
    return FALSE;
  });
  if (!search.found && GetLastError() == 0) SetLastError(static_cast<DWORD>(notFound));
  return search.found;
}

}  // namespace

PCCRYPT_OID_INFO FindOidInfo(DWORD keyType, const void* key, DWORD groupId) {
  if (keyType & 0x40000000u) return CryptFindOIDInfo(keyType, const_cast<void*>(key), groupId);
  if (!key) {
    SetLastError(ERROR_BAD_ARGUMENTS);
    return nullptr;
  }
  switch (keyType) {
    case CRYPT_OID_INFO_OID_KEY: {
      const char* oid = static_cast<const char*>(key);
      return FirstMatch(groupId, CRYPT_E_NOT_FOUND, [oid](PCCRYPT_OID_INFO info) {
        return CryptoApiUsable(info) && info->pszOID && std::strcmp(info->pszOID, oid) == 0;
      });
    }
    case CRYPT_OID_INFO_NAME_KEY: {
      const auto* name = static_cast<LPCWSTR>(key);
      return FirstMatch(groupId, CRYPT_E_NOT_FOUND, [name](PCCRYPT_OID_INFO info) {
        return CryptoApiUsable(info) && SameName(info->pwszName, name);
      });
    }
    case CRYPT_OID_INFO_ALGID_KEY: {
      const ALG_ID algId = *static_cast<const ALG_ID*>(key);
      return FirstMatch(groupId, NTE_BAD_ALGID, [algId](PCCRYPT_OID_INFO info) { return info->Algid == algId; });
    }
    case CRYPT_OID_INFO_SIGN_KEY: {
      const auto* algIds = static_cast<const ALG_ID*>(key);  // {hash, public key}
      return FirstMatch(groupId, CRYPT_E_NOT_FOUND, [algIds](PCCRYPT_OID_INFO info) {
        // The public key's ALG_ID is read from the start of ExtraInfo, so entries with fewer than
        // its 4 bytes are passed over before the copy.
        if (info->Algid != algIds[0] || info->ExtraInfo.cbData < sizeof(ALG_ID) || !info->ExtraInfo.pbData)
          return false;
        ALG_ID publicKey;
        std::memcpy(&publicKey, info->ExtraInfo.pbData, sizeof publicKey);
        return publicKey == algIds[1];
      });
    }
    case CRYPT_OID_INFO_CNG_ALGID_KEY:
    case CRYPT_OID_INFO_CNG_SIGN_KEY:
      return CryptFindOIDInfo(keyType, const_cast<void*>(key), groupId);
    default:
      return nullptr;
  }
}
