/*
 * Checks a built chain with CertVerifyCertificateChainPolicy and folds two sources of error, the
 * chain's own trust status and the policy's verdict, into one status word.
 */
#include "ades-core/PolicyValidator.h"

#include "cades/ChainPolicyVerification.h"
#include "support/LastErrorResult.h"
#include "support/Trace.h"

namespace {
constexpr char kSite[] = "CPolicySignatureValidator::validate";
}

HRESULT CPolicySignatureValidator::validate(const CCertChainHolder& chain, DWORD* status) const {
  QV_TRACE(kSite, "CPolicySignatureValidator() validating chain policy signature...\n");
  PCCERT_CHAIN_CONTEXT context = chain.get();
  if (!context || !status) return E_INVALIDARG;
  CERT_CHAIN_POLICY_PARA para{sizeof para, 0, nullptr};
  CERT_CHAIN_POLICY_STATUS policyStatus{sizeof policyStatus, 0, 0, 0, nullptr};
  // FALSE means only that the check could not be carried out; a broken policy returns TRUE with
  // dwError set.
  if (!CertVerifyCertificateChainPolicy(kSignerChainPolicyId, context, &para, &policyStatus)) {
    QV_TRACE(kSite, "CPolicySignatureValidator() validating of the chain failed.\n");
    return LastErrorResult();
  }
  // The trust status hides a policy error when both are set. With neither set nothing is written,
  // so the caller must initialise *status.
  if (context->TrustStatus.dwErrorStatus != 0)
    *status = context->TrustStatus.dwErrorStatus;
  else if (policyStatus.dwError != 0)
    *status = policyStatus.dwError;
  return S_OK;
}
