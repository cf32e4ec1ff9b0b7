// CertVerifyCertificateChainPolicy: the base policy and the platform's providers, chosen by identifier.
#include <wincrypt.h>

#include <cstring>

#include "platform/crypt32/chain/policy_base.h"
#include "platform/crypt32/chain/policy_providers.h"

using namespace tessarin::platform::policy;

namespace {

// Adapts JudgeBase to the Provider signature. Without para the flags count as 0. The result is
// TRUE whatever the judgement, because the verdict travels in status and FALSE is kept for a
// malformed call.
BOOL VerifyBase(PCCERT_CHAIN_CONTEXT chain, const CERT_CHAIN_POLICY_PARA* para, PCERT_CHAIN_POLICY_STATUS status) {
  JudgeBase(chain, para ? para->dwFlags : 0, status);
  return TRUE;
}

// Policy identifiers below 0x10000 are numbers (CERT_CHAIN_POLICY_BASE, ...), not strings.
bool IsNumber(LPCSTR oid) { return reinterpret_cast<ULONG_PTR>(oid) >> 16 == 0; }

Provider ProviderFor(LPCSTR oid) {
  // Must come before the strcmp loop: a numeric identifier is a small integer in a pointer's
  // clothes, and reading it as a string would access an invalid address. Any number but
  // CERT_CHAIN_POLICY_BASE yields nullptr, which the caller reports as CRYPT_E_NOT_FOUND.
  if (IsNumber(oid)) return oid == CERT_CHAIN_POLICY_BASE ? VerifyBase : nullptr;
  struct Entry {
    const char* id;
    Provider provider;
  };
  static constexpr Entry kProviders[] = {{TESSARIN_CHAIN_POLICY_SIGNER, VerifySigner},
                                         {TESSARIN_CHAIN_POLICY_TSA, VerifyTimeStampAuthority},
                                         {TESSARIN_CHAIN_POLICY_OCSP, VerifyOcspResponder}};
  for (const Entry& e : kProviders)
    if (std::strcmp(oid, e.id) == 0) return e.provider;
  return nullptr;
}

}  // namespace

extern "C" BOOL WINAPI CertVerifyCertificateChainPolicy(LPCSTR pszPolicyOID, PCCERT_CHAIN_CONTEXT pChainContext,
                                                        PCERT_CHAIN_POLICY_PARA pPolicyPara,
                                                        PCERT_CHAIN_POLICY_STATUS pPolicyStatus) {
  // A null pPolicyPara is allowed, a null status is not. Sizes larger than the known structures
  // pass, so callers built with longer ones still work.
  if (!pszPolicyOID || !pChainContext || !pPolicyStatus || pPolicyStatus->cbSize < sizeof(CERT_CHAIN_POLICY_STATUS) ||
      (pPolicyPara && pPolicyPara->cbSize < sizeof(CERT_CHAIN_POLICY_PARA))) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  const Provider provider = ProviderFor(pszPolicyOID);
  if (!provider) {
    SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    return FALSE;
  }
  // Reset before the provider runs, so nothing from an earlier use of the structure survives; -1
  // means that no particular chain or element is to blame.
  pPolicyStatus->dwError = 0;
  pPolicyStatus->lChainIndex = -1;
  pPolicyStatus->lElementIndex = -1;
  return provider(pChainContext, pPolicyPara, pPolicyStatus);
}
