// The provider table and the enumeration functions over it.
#include "platform/csp/providers.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/csp/csp_util.h"

namespace tessarin::csp {

namespace {

// Describes the available providers and provider types in constant tables and answers lookups and
// enumerations from them. FindProvider serves context acquisition, and ProviderHasAlg limits the
// ciphers CryptGenKey accepts. The exported W and A functions are thin pairs over two templates,
// EnumEntry and DefaultProvider, and differ only in the copy function they pass, UTF-16 or UTF-8.
// The tables are never modified, so no lock is needed.
constexpr ALG_ID kBaseAlgs[] = {CALG_RC2, CALG_DES, CALG_SHA1, CALG_MD5, CALG_HMAC, CALG_RSA_SIGN, CALG_RSA_KEYX};
// Order matters in these lists: PP_ENUMALGS and PP_ENUMALGS_EX return the entries in the sequence
// written here.
constexpr ALG_ID kEnhancedAlgs[] = {CALG_RC2,  CALG_DES,  CALG_3DES_112, CALG_3DES,     CALG_SHA1,
                                    CALG_MD5,  CALG_HMAC, CALG_RSA_SIGN, CALG_RSA_KEYX};
constexpr ALG_ID kAesAlgs[] = {CALG_RC2,     CALG_DES,     CALG_3DES_112, CALG_3DES,     CALG_AES_128,
                               CALG_AES_192, CALG_AES_256, CALG_SHA1,     CALG_SHA_256,  CALG_SHA_384,
                               CALG_SHA_512, CALG_MD5,     CALG_HMAC,     CALG_RSA_SIGN, CALG_RSA_KEYX};
// Holds no cipher, so CryptGenKey refuses each session key on this provider with NTE_BAD_ALGID.
constexpr ALG_ID kDssAlgs[] = {CALG_SHA1, CALG_MD5, CALG_DSS_SIGN};
constexpr ALG_ID kGostAlgs[] = {CALG_G28147,        CALG_GR3411,        CALG_GR3411_2012_256,
                                CALG_GR3411_2012_512, CALG_GR3410EL,    CALG_DH_EL_SF,
                                CALG_GR3410_12_256, CALG_DH_GR3410_12_256_SF, CALG_GR3410_12_512,
                                CALG_DH_GR3410_12_512_SF};

// In CryptEnumProviders order (alphabetical, as Windows lists its registry).
constexpr ProviderInfo kProviders[] = {
    {MS_DEF_PROV_W, PROV_RSA_FULL, Family::Rsa, kBaseAlgs},
    {MS_DEF_DSS_PROV_W, PROV_DSS, Family::Dss, kDssAlgs},
    {MS_ENHANCED_PROV_W, PROV_RSA_FULL, Family::Rsa, kEnhancedAlgs},
    {MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, Family::Rsa, kAesAlgs},
    {MS_ENH_RSA_AES_PROV_XP_W, PROV_RSA_AES, Family::Rsa, kAesAlgs},
    {MS_STRONG_PROV_W, PROV_RSA_FULL, Family::Rsa, kEnhancedAlgs},
    {TESSARIN_GOST_PROV_W, PROV_GOST_2012_256, Family::Gost, kGostAlgs},
};

// A provider type with its display name and the provider used when a caller names none. The
// pointer refers into kProviders, so it is never owned or freed, and several types may share one
// provider.
struct ProviderType {
  DWORD type;
  const char16_t* typeName;
  const ProviderInfo* defaultProvider;
};

// The entry of kProviders with that name, found when the tables are compiled.
consteval const ProviderInfo* Named(std::u16string_view name) {
  for (const ProviderInfo& p : kProviders)
    if (name == p.name) return &p;
  // Never thrown at run time: reaching it during constant evaluation makes the call ill-formed, so
  // a misspelt name in kTypes breaks the build.
  throw "no provider of that name";
}

// In CryptEnumProviderTypes order.
const ProviderType kTypes[] = {
    {PROV_RSA_FULL, u"RSA Full (Signature and Key Exchange)", Named(MS_STRONG_PROV_W)},
    {PROV_DSS, u"DSS Signature", Named(MS_DEF_DSS_PROV_W)},
    {PROV_RSA_AES, u"RSA Full and AES", Named(MS_ENH_RSA_AES_PROV_W)},
    {PROV_GOST_2001_DH, u"GOST R 34.10-2001 Signature with Diffie-Hellman Key Exchange", Named(TESSARIN_GOST_PROV_W)},
    {PROV_GOST_2012_256, u"GOST R 34.10-2012 (256) Signature with Diffie-Hellman Key Exchange",
     Named(TESSARIN_GOST_PROV_W)},
    {PROV_GOST_2012_512, u"GOST R 34.10-2012 (512) Signature with Diffie-Hellman Key Exchange",
     Named(TESSARIN_GOST_PROV_W)},
};

// Folds only A to Z and leaves other characters as they are, so the result does not depend on the
// locale.
char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// The sizes are compared first because this form of std::equal reads as many characters from b as
// a has.
bool SameName(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return FoldAscii(x) == FoldAscii(y); });
}

// Returns null for a type missing from kTypes; callers turn that into NTE_PROV_TYPE_NOT_DEF.
const ProviderType* FindType(DWORD type) {
  for (const ProviderType& t : kTypes)
    if (t.type == type) return &t;
  return nullptr;
}

// Writes a name in UTF-16 (cb in bytes, with the terminating NUL).
BOOL CopyNameW(const char16_t* name, LPWSTR out, DWORD* pcb) {
  // The view's length leaves out the NUL, but the copy reads one character past it, so name must
  // be NUL-terminated. "abc" gives (3 + 1) * 2 = 8 bytes.
  std::u16string_view n(name);
  return CopyOut(n.data(), (n.size() + 1) * sizeof(char16_t), reinterpret_cast<BYTE*>(out), pcb);
}

// Writes a name in the ANSI form (UTF-8 here), with the terminating NUL.
BOOL CopyNameA(const char16_t* name, LPSTR out, DWORD* pcb) {
  std::string n = ToUtf8(name).value_or(std::string());
  return CopyOut(n.c_str(), n.size() + 1, reinterpret_cast<BYTE*>(out), pcb);
}

// Entry `index` of a table of the CryptEnum* functions: its type, and the name `name` of the entry copied out.
template <class Entry, size_t N, class Char, class Copy>
BOOL EnumEntry(const Entry (&table)[N], const char16_t* const Entry::*name, DWORD index, DWORD* pdwReserved,
               DWORD dwFlags, DWORD* pdwProvType, Char* out, DWORD* pcb, Copy copy) {
  if (pdwReserved || dwFlags) return Fail(ERROR_INVALID_PARAMETER);
  // N is deduced from the table, so an added entry is enumerated without further changes. A caller
  // counts up from 0 until ERROR_NO_MORE_ITEMS; with seven providers, index 7 is the first to
  // fail.
  if (index >= N) return Fail(ERROR_NO_MORE_ITEMS);
  // Written before the name is copied, so the type is delivered on a size query too, and even when
  // the copy fails.
  if (pdwProvType) *pdwProvType = table[index].type;
  return copy(table[index].*name, out, pcb);
}

// Copies out the name of a type's default provider. The machine and user flags are both accepted
// but give the same answer, as there is only one table.
template <class Char, class Copy>
BOOL DefaultProvider(DWORD type, DWORD* pdwReserved, DWORD dwFlags, Char* name, DWORD* pcb, Copy copy) {
  if (pdwReserved || (dwFlags & ~(CRYPT_MACHINE_DEFAULT | CRYPT_USER_DEFAULT))) return Fail(ERROR_INVALID_PARAMETER);
  const ProviderType* t = FindType(type);
  if (!t) return Fail(NTE_PROV_TYPE_NOT_DEF);
  return copy(t->defaultProvider->name, name, pcb);
}

}  // namespace

// Finds a provider by name and type, or by type alone when the name is empty. *error is written
// only when null is returned, so callers must not read it after a success.
const ProviderInfo* FindProvider(std::u16string_view name, DWORD type, DWORD* error) {
  if (name.empty()) {
    const ProviderType* t = FindType(type);
    if (!t) {
      *error = static_cast<DWORD>(NTE_PROV_TYPE_NOT_DEF);
      return nullptr;
    }
    return t->defaultProvider;
  }
  for (const ProviderInfo& p : kProviders) {
    if (!SameName(p.name, name)) continue;
    // The Gost provider is listed once, under PROV_GOST_2012_256, yet serves all three GOST types.
    // Each other provider must be asked for with exactly the type in its entry.
    bool typeMatches = p.family == Family::Gost ? IsGostType(type) : p.type == type;
    // Stops at the first entry with the name instead of searching on: names are unique in the
    // table, so a wrong type is reported as a mismatch and not as an unknown provider.
    if (!typeMatches) {
      *error = static_cast<DWORD>(NTE_PROV_TYPE_NO_MATCH);
      return nullptr;
    }
    return &p;
  }
  *error = static_cast<DWORD>(NTE_KEYSET_NOT_DEF);
  return nullptr;
}

// Matches the exact identifier, so CALG_3DES and CALG_3DES_112 have to be listed separately.
bool ProviderHasAlg(const ProviderInfo& provider, ALG_ID id) {
  return std::find(provider.algs.begin(), provider.algs.end(), id) != provider.algs.end();
}

bool IsGostType(DWORD type) {
  return type == PROV_GOST_2001_DH || type == PROV_GOST_2012_256 || type == PROV_GOST_2012_512;
}

}  // namespace tessarin::csp

using namespace tessarin::csp;

// Passes the name member as a pointer to member, which lets the same template serve kProviders
// here and kTypes in the type functions below.
extern "C" BOOL WINAPI CryptEnumProvidersW(DWORD dwIndex, DWORD* pdwReserved, DWORD dwFlags, DWORD* pdwProvType,
                                           LPWSTR szProvName, DWORD* pcbProvName) {
  return EnumEntry(kProviders, &ProviderInfo::name, dwIndex, pdwReserved, dwFlags, pdwProvType,
                   szProvName, pcbProvName, CopyNameW);
}

extern "C" BOOL WINAPI CryptEnumProvidersA(DWORD dwIndex, DWORD* pdwReserved, DWORD dwFlags, DWORD* pdwProvType,
                                           LPSTR szProvName, DWORD* pcbProvName) {
  return EnumEntry(kProviders, &ProviderInfo::name, dwIndex, pdwReserved, dwFlags, pdwProvType,
                   szProvName, pcbProvName, CopyNameA);
}

extern "C" BOOL WINAPI CryptEnumProviderTypesW(DWORD dwIndex, DWORD* pdwReserved, DWORD dwFlags, DWORD* pdwProvType,
                                               LPWSTR szTypeName, DWORD* pcbTypeName) {
  return EnumEntry(kTypes, &ProviderType::typeName, dwIndex, pdwReserved, dwFlags, pdwProvType,
                   szTypeName, pcbTypeName, CopyNameW);
}

extern "C" BOOL WINAPI CryptEnumProviderTypesA(DWORD dwIndex, DWORD* pdwReserved, DWORD dwFlags, DWORD* pdwProvType,
                                               LPSTR szTypeName, DWORD* pcbTypeName) {
  return EnumEntry(kTypes, &ProviderType::typeName, dwIndex, pdwReserved, dwFlags, pdwProvType,
                   szTypeName, pcbTypeName, CopyNameA);
}

// Here pcbProvName counts bytes and not characters, as it does in each W function that uses
// CopyNameW.
extern "C" BOOL WINAPI CryptGetDefaultProviderW(DWORD dwProvType, DWORD* pdwReserved, DWORD dwFlags,
                                                LPWSTR pszProvName, DWORD* pcbProvName) {
  return DefaultProvider(dwProvType, pdwReserved, dwFlags, pszProvName, pcbProvName, CopyNameW);
}

extern "C" BOOL WINAPI CryptGetDefaultProviderA(DWORD dwProvType, DWORD* pdwReserved, DWORD dwFlags,
                                                LPSTR pszProvName, DWORD* pcbProvName) {
  return DefaultProvider(dwProvType, pdwReserved, dwFlags, pszProvName, pcbProvName, CopyNameA);
}
