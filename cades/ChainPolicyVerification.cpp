/*
 * Runs one policy provider over a built chain and reduces its possible failures (the call, its
 * status, its extra status) to one HRESULT. chainContext takes the parameter and status records
 * from the virtual hooks before the call, and lets verifyExtraStatus judge only after dwError is
 * 0. The default hooks supply no records and accept.
 */
#include "cades/ChainPolicyVerification.h"

#include "cades/ChainPolicyTrace.h"
#include "support/LastErrorResult.h"
#include "support/Trace.h"

namespace {
constexpr char kSite[] = "CChainPolicyVerification::chainContext";
}

HRESULT CChainPolicyVerification::verifyTime(FILETIME time) {
  time_ = time;
  return S_OK;
}

HRESULT CChainPolicyVerification::chainContext(PCCERT_CHAIN_CONTEXT context) {
  QV_TRACE(kSite, "#start#\n");
  QV_TRACE_DETAIL(kSite, "Policy = %s\n", policyId_);
  CERT_CHAIN_POLICY_PARA para{sizeof para, flags_ | (useCurrentTime() ? TESSARIN_POLICY_USE_CURRENT_TIME_FLAG : 0),
                              extraPolicyPara()};
  CERT_CHAIN_POLICY_STATUS status{sizeof status, 0, 0, 0, extraPolicyStatus()};
  if (!CertVerifyCertificateChainPolicy(policyId_, context, &para, &status))
    return TraceChainFailure(kSite, LastErrorResult(), "CertVerifyCertificateChainPolicy()\n");
  if (status.dwError != 0)
    return TraceChainFailure(kSite, FailureFromResult(static_cast<HRESULT>(status.dwError)), "status.dwError\n");
  // Anything but S_OK fails here, even a success code: S_FALSE (1) comes back as 0x80070001.
  if (const HRESULT hr = verifyExtraStatus(status.pvExtraPolicyStatus); hr != S_OK)
    return TraceChainFailure(kSite, FailureFromResult(hr), "dwExtraError\n");
  QV_TRACE(kSite, "#success#\n");
  return S_OK;
}

void* CChainPolicyVerification::extraPolicyPara() { return nullptr; }

void* CChainPolicyVerification::extraPolicyStatus() { return nullptr; }

HRESULT CChainPolicyVerification::verifyExtraStatus(void*) { return S_OK; }

bool CChainPolicyVerification::useCurrentTime() const { return false; }
