/*
 * Builds the signer's certificate chain with revocation checking on everything but the root, then
 * asks the policy provider for a verdict and throws unless it is favourable.
 */
#include "xades/SignerChainCheck.h"

#include <cstddef>

#include "support/LastErrorResult.h"
#include "support/Trace.h"

HRESULT ChainPolicyStatusResult(DWORD dwError) { return HRESULT_FROM_WIN32(dwError); }

void CheckSignerChain(PCCERT_CONTEXT certificate, const char* site) {
  CERT_CHAIN_PARA para{};
  // The size stops before RequestedIssuancePolicy, so CryptoAPI reads just the members ahead of
  // it.
  para.cbSize = offsetof(CERT_CHAIN_PARA, RequestedIssuancePolicy);
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  HRESULT _hr = S_OK;
  if (!CertGetCertificateChain(nullptr, certificate, nullptr, nullptr, &para,
                               CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT | CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE,
                               nullptr, &chain)) {
    _hr = LastErrorResult();
    QV_THROW_HR(site, _hr);
  }
  CERT_CHAIN_POLICY_PARA policyPara{sizeof(CERT_CHAIN_POLICY_PARA), 0, nullptr};
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof(CERT_CHAIN_POLICY_STATUS);
  // A TRUE return means that the policy ran, not that the chain passed; the verdict is in
  // status.dwError, which outlives the chain freed next.
  const BOOL called = CertVerifyCertificateChainPolicy(TESSARIN_CHAIN_POLICY_SIGNER, chain, &policyPara, &status);
  CertFreeCertificateChain(chain);
  if (!called) {
    _hr = E_FAIL;
    QV_THROW_HR(site, _hr);
  }
  _hr = ChainPolicyStatusResult(status.dwError);
  QV_CHECK_HR(site, _hr);
}
