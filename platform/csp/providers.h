// The providers this platform offers: the Windows RSA, AES and DSS providers under their own names and types, and
// the GOST CSP as the default provider of the types 75, 80 and 81.
#ifndef TESSARIN_PLATFORM_CSP_PROVIDERS_H
#define TESSARIN_PLATFORM_CSP_PROVIDERS_H

#include <span>
#include <string_view>

#include "wincrypt_prov.h"

namespace tessarin::csp {

// Which key pairs a provider holds; containers are shared by the providers of one family (an RSA container opens
// under type 1 and type 24 alike).
enum class Family { Rsa, Dss, Gost };

struct ProviderInfo {
  const char16_t* name;
  DWORD type;  // the type it is enumerated under (the GOST CSP also answers the other two GOST types)
  Family family;
  std::span<const ALG_ID> algs;  // in PP_ENUMALGS order
};

// The provider of that name (case-insensitive, as on Windows) or the default one of the type when name is empty.
// Fails with NTE_PROV_TYPE_NOT_DEF for an unknown type, NTE_KEYSET_NOT_DEF for an unknown name and
// NTE_PROV_TYPE_NO_MATCH for a known name of another type.
const ProviderInfo* FindProvider(std::u16string_view name, DWORD type, DWORD* error);

bool ProviderHasAlg(const ProviderInfo& provider, ALG_ID id);

// Whether `type` is one of the GOST provider types.
bool IsGostType(DWORD type);

}  // namespace tessarin::csp

#endif
