// OID information: CryptFindOIDInfo, CryptEnumOIDInfo, CertAlgIdToOID, CertOIDToAlgId over the hash algorithms of the
// digest table and a built-in table of the encryption, public-key and signature algorithms the system uses (Windows
// and GOST), with ALG_IDs and ExtraInfo as CryptoAPI has them: for a signature algorithm, Algid is the hash and
// ExtraInfo begins with the public-key ALG_ID (then the signature flags).
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/core/digests.h"
#include "platform/core/never_destroyed.h"
#include "wincrypt.h"

namespace {

constexpr ALG_ID kCngOnly = 0xFFFFFFFFu;        // an algorithm only CNG implements
constexpr ALG_ID kCngParameters = 0xFFFFFFFEu;  // an algorithm whose ALG_ID depends on its parameters

// ExtraInfo of the signature entries: {public-key ALG_ID, flags}.
DWORD kRsaSign[] = {CALG_RSA_SIGN, 0};
DWORD kDsaSign[] = {CALG_DSS_SIGN, CRYPT_OID_NO_NULL_ALGORITHM_PARA_FLAG | CRYPT_OID_INHIBIT_SIGNATURE_FORMAT_FLAG};
DWORD kEcdsaSign[] = {kCngOnly, CRYPT_OID_NO_NULL_ALGORITHM_PARA_FLAG};
DWORD kGost2001Sign[] = {CALG_GR3410EL, CRYPT_OID_NO_NULL_ALGORITHM_PARA_FLAG};
DWORD kGost256Sign[] = {CALG_GR3410_12_256, CRYPT_OID_NO_NULL_ALGORITHM_PARA_FLAG};
DWORD kGost512Sign[] = {CALG_GR3410_12_512, CRYPT_OID_NO_NULL_ALGORITHM_PARA_FLAG};

constexpr DWORD kSize = sizeof(CRYPT_OID_INFO);
#define EXTRA(a) {sizeof(a), reinterpret_cast<BYTE*>(a)}

// Columns: cbSize, OID, name, group, ALG_ID, ExtraInfo, CNG algorithm, CNG extra algorithm.
// clang-format off
CRYPT_OID_INFO kOtherAlgorithms[] = {
  // encryption algorithms
  {kSize, "1.2.643.2.2.21", u"GOST 28147-89", CRYPT_ENCRYPT_ALG_OID_GROUP_ID, {CALG_G28147}, {}, u"", nullptr},
  {kSize, "1.3.14.3.2.7", u"des", CRYPT_ENCRYPT_ALG_OID_GROUP_ID, {CALG_DES}, {}, u"DES", nullptr},
  {kSize, "1.2.840.113549.3.7", u"3des", CRYPT_ENCRYPT_ALG_OID_GROUP_ID, {CALG_3DES}, {}, u"3DES", nullptr},
  {kSize, "1.2.840.113549.3.2", u"rc2", CRYPT_ENCRYPT_ALG_OID_GROUP_ID, {CALG_RC2}, {}, u"RC2", nullptr},
  {kSize, "2.16.840.1.101.3.4.1.2", u"aes128", CRYPT_ENCRYPT_ALG_OID_GROUP_ID, {CALG_AES_128}, {}, u"AES", nullptr},
  {kSize, "2.16.840.1.101.3.4.1.22", u"aes192", CRYPT_ENCRYPT_ALG_OID_GROUP_ID, {CALG_AES_192}, {}, u"AES", nullptr},
  {kSize, "2.16.840.1.101.3.4.1.42", u"aes256", CRYPT_ENCRYPT_ALG_OID_GROUP_ID, {CALG_AES_256}, {}, u"AES", nullptr},
  // public-key algorithms
  {kSize, "1.2.840.113549.1.1.1", u"RSA", CRYPT_PUBKEY_ALG_OID_GROUP_ID, {CALG_RSA_KEYX}, {}, u"RSA", nullptr},
  {kSize, "1.2.840.10040.4.1", u"DSA", CRYPT_PUBKEY_ALG_OID_GROUP_ID, {CALG_DSS_SIGN}, {}, u"DSA", nullptr},
  {kSize, "1.2.840.10045.2.1", u"ECC", CRYPT_PUBKEY_ALG_OID_GROUP_ID, {kCngParameters}, {}, u"ECC", nullptr},
  {kSize, "1.2.643.2.2.19", u"GOST R 34.10-2001", CRYPT_PUBKEY_ALG_OID_GROUP_ID, {CALG_GR3410EL}, {}, u"", nullptr},
  {kSize, "1.2.643.2.2.98", u"GOST R 34.10-2001 DH", CRYPT_PUBKEY_ALG_OID_GROUP_ID, {CALG_DH_EL_SF}, {}, u"", nullptr},
  {kSize, "1.2.643.7.1.1.1.1", u"GOST R 34.10-2012 256 bit", CRYPT_PUBKEY_ALG_OID_GROUP_ID, {CALG_GR3410_12_256}, {}, u"", nullptr},
  {kSize, "1.2.643.7.1.1.1.2", u"GOST R 34.10-2012 512 bit", CRYPT_PUBKEY_ALG_OID_GROUP_ID, {CALG_GR3410_12_512}, {}, u"", nullptr},
  {kSize, "1.2.643.7.1.1.6.1", u"GOST R 34.10-2012 256 bit DH", CRYPT_PUBKEY_ALG_OID_GROUP_ID, {CALG_DH_GR3410_12_256_SF}, {}, u"", nullptr},
  {kSize, "1.2.643.7.1.1.6.2", u"GOST R 34.10-2012 512 bit DH", CRYPT_PUBKEY_ALG_OID_GROUP_ID, {CALG_DH_GR3410_12_512_SF}, {}, u"", nullptr},
  // signature algorithms
  {kSize, "1.2.840.113549.1.1.4", u"md5RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, {CALG_MD5}, EXTRA(kRsaSign), u"MD5", u"RSA"},
  {kSize, "1.2.840.113549.1.1.5", u"sha1RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, {CALG_SHA1}, EXTRA(kRsaSign), u"SHA1", u"RSA"},
  {kSize, "1.2.840.113549.1.1.11", u"sha256RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, {CALG_SHA_256}, EXTRA(kRsaSign), u"SHA256", u"RSA"},
  {kSize, "1.2.840.113549.1.1.12", u"sha384RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, {CALG_SHA_384}, EXTRA(kRsaSign), u"SHA384", u"RSA"},
  {kSize, "1.2.840.113549.1.1.13", u"sha512RSA", CRYPT_SIGN_ALG_OID_GROUP_ID, {CALG_SHA_512}, EXTRA(kRsaSign), u"SHA512", u"RSA"},
  {kSize, "1.2.840.10040.4.3", u"sha1DSA", CRYPT_SIGN_ALG_OID_GROUP_ID, {CALG_SHA1}, EXTRA(kDsaSign), u"SHA1", u"DSA"},
  {kSize, "1.2.840.10045.4.3.2", u"sha256ECDSA", CRYPT_SIGN_ALG_OID_GROUP_ID, {CALG_SHA_256}, EXTRA(kEcdsaSign), u"SHA256", u"ECDSA"},
  {kSize, "1.2.643.2.2.3", u"GOST R 34.11-94/34.10-2001", CRYPT_SIGN_ALG_OID_GROUP_ID, {CALG_GR3411}, EXTRA(kGost2001Sign), u"", nullptr},
  {kSize, "1.2.643.7.1.1.3.2", u"GOST R 34.11-2012/34.10-2012 256 bit", CRYPT_SIGN_ALG_OID_GROUP_ID, {CALG_GR3411_2012_256}, EXTRA(kGost256Sign), u"", nullptr},
  {kSize, "1.2.643.7.1.1.3.3", u"GOST R 34.11-2012/34.10-2012 512 bit", CRYPT_SIGN_ALG_OID_GROUP_ID, {CALG_GR3411_2012_512}, EXTRA(kGost512Sign), u"", nullptr},
};
// clang-format on

// The hash algorithms, from the digest table, then the others.
std::vector<CRYPT_OID_INFO> BuildTable() {
  std::vector<CRYPT_OID_INFO> table;
  for (const tessarin::core::DigestAlgorithm& d : tessarin::core::DigestAlgorithms()) {
    CRYPT_OID_INFO& e = table.emplace_back();
    e.cbSize = kSize;
    e.pszOID = d.oid;
    e.pwszName = d.oidInfoName;
    e.dwGroupId = CRYPT_HASH_ALG_OID_GROUP_ID;
    e.Algid = d.algId;
    e.pwszCNGAlgid = d.cngName;
  }
  table.insert(table.end(), std::begin(kOtherAlgorithms), std::end(kOtherAlgorithms));
  return table;
}

// Never destroyed: a host may look an algorithm up while the process exits.
const std::vector<CRYPT_OID_INFO>& Table() {
  static tessarin::core::NeverDestroyed<const std::vector<CRYPT_OID_INFO>> table(BuildTable());
  return *table;
}

char16_t Fold(char16_t c) { return c >= 'A' && c <= 'Z' ? char16_t(c + 32) : c; }

bool EqualNoCase(const char16_t* a, const char16_t* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b)
    if (Fold(*a) != Fold(*b)) return false;
  return *a == *b;
}

bool Matches(const CRYPT_OID_INFO& e, DWORD keyType, const void* key) {
  switch (keyType) {
    case CRYPT_OID_INFO_OID_KEY:
      return std::strcmp(e.pszOID, static_cast<const char*>(key)) == 0;
    case CRYPT_OID_INFO_NAME_KEY:
      return EqualNoCase(e.pwszName, static_cast<const char16_t*>(key));
    case CRYPT_OID_INFO_ALGID_KEY:
      return e.Algid == *static_cast<const ALG_ID*>(key);
    case CRYPT_OID_INFO_SIGN_KEY: {
      const auto* algs = static_cast<const ALG_ID*>(key);  // {hash, public key}
      return e.dwGroupId == CRYPT_SIGN_ALG_OID_GROUP_ID && e.Algid == algs[0] && e.ExtraInfo.cbData >= sizeof(DWORD) &&
             reinterpret_cast<const DWORD*>(e.ExtraInfo.pbData)[0] == algs[1];
    }
    case CRYPT_OID_INFO_CNG_ALGID_KEY:
      return e.pwszCNGAlgid && *e.pwszCNGAlgid && EqualNoCase(e.pwszCNGAlgid, static_cast<const char16_t*>(key));
    case CRYPT_OID_INFO_CNG_SIGN_KEY: {
      const auto* names = static_cast<const char16_t* const*>(key);  // {hash, public key}
      return e.dwGroupId == CRYPT_SIGN_ALG_OID_GROUP_ID && e.pwszCNGAlgid && e.pwszCNGExtraAlgid &&
             EqualNoCase(e.pwszCNGAlgid, names[0]) && EqualNoCase(e.pwszCNGExtraAlgid, names[1]);
    }
    default:
      return false;
  }
}

const CRYPT_OID_INFO* Find(DWORD keyType, const void* key, DWORD group) {
  if (!key) return nullptr;
  for (const CRYPT_OID_INFO& e : Table())
    if ((group == 0 || e.dwGroupId == group) && Matches(e, keyType, key)) return &e;
  return nullptr;
}

}  // namespace

extern "C" {

PCCRYPT_OID_INFO WINAPI CryptFindOIDInfo(DWORD dwKeyType, void* pvKey, DWORD dwGroupId) {
  // The flag bits of the key type and of the group id (key length, search options) select nothing here.
  return Find(dwKeyType & ~CRYPT_OID_INFO_OID_KEY_FLAGS_MASK, pvKey, dwGroupId & 0xFFFF);
}

BOOL WINAPI CryptEnumOIDInfo(DWORD dwGroupId, DWORD /*dwFlags*/, void* pvArg, PFN_CRYPT_ENUM_OID_INFO pfnEnumOIDInfo) {
  if (!pfnEnumOIDInfo) {
    SetLastError(DWORD(E_INVALIDARG));
    return FALSE;
  }
  const DWORD group = dwGroupId & 0xFFFF;
  for (const CRYPT_OID_INFO& e : Table())
    if ((group == 0 || e.dwGroupId == group) && !pfnEnumOIDInfo(&e, pvArg)) return FALSE;
  return TRUE;
}

LPCSTR WINAPI CertAlgIdToOID(DWORD dwAlgId) {
  const CRYPT_OID_INFO* e = Find(CRYPT_OID_INFO_ALGID_KEY, &dwAlgId, 0);
  return e ? e->pszOID : nullptr;
}

DWORD WINAPI CertOIDToAlgId(LPCSTR pszObjId) {
  const CRYPT_OID_INFO* e = Find(CRYPT_OID_INFO_OID_KEY, pszObjId, 0);
  return e ? e->Algid : 0;
}

}  // extern "C"
