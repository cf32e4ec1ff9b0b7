#include "cades/ChainPolicyTrustPoints.h"

#include <algorithm>
#include <cstring>

#include "cades/ChainPolicyTrace.h"
#include "support/Trace.h"

namespace {

bool SameCertificate(PCCERT_CONTEXT a, PCCERT_CONTEXT b) {
  return a->cbCertEncoded == b->cbCertEncoded && std::memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0;
}

}  // namespace

CTrustPointEkuVerification::CTrustPointEkuVerification(const CCertTrustPointList& trustPoints)
    : trustPoints_(trustPoints) {}

CChainObserver* CTrustPointEkuVerification::clone() const { return new CTrustPointEkuVerification(*this); }

HRESULT CTrustPointEkuVerification::firstElement(PCERT_CHAIN_ELEMENT element, PCERT_CHAIN_ELEMENT issuer, DWORD,
                                                 DWORD) {
  endElement_ = element;
  return issuer ? S_OK : compareRoot(element);
}

HRESULT CTrustPointEkuVerification::lastElement(PCERT_CHAIN_ELEMENT element, DWORD, DWORD) {
  return compareRoot(element);
}

// The first trust point whose certificate is the root decides; trust points without a certificate match nothing.
HRESULT CTrustPointEkuVerification::compareRoot(PCERT_CHAIN_ELEMENT root) const {
  for (const CCertTrustPoint& trustPoint : trustPoints_)
    if (trustPoint.certificate() && SameCertificate(root->pCertContext, trustPoint.certificate()))
      return ekuCheck(trustPoint);
  return TraceChainFailure("CTrustPointEkuVerification::lastElement", CERT_E_UNTRUSTEDROOT,
                           "Root certificate is not in trust points\n");
}

// An end element without a usage list (valid, for the chain engine, for every usage) names none of the trust
// point's usages, so a trust point that lists usages refuses it.
HRESULT CTrustPointEkuVerification::ekuCheck(const CCertTrustPoint& trustPoint) const {
  const std::vector<std::string>& accepted = trustPoint.usages();
  if (accepted.empty()) return S_OK;
  if (const CERT_ENHKEY_USAGE* usage = endElement_ ? endElement_->pApplicationUsage : nullptr)
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i)
      if (usage->rgpszUsageIdentifier[i] &&
          std::find(accepted.begin(), accepted.end(), usage->rgpszUsageIdentifier[i]) != accepted.end())
        return S_OK;
  return TraceChainFailure("CTrustPointEkuVerification::ekuCheck", CERT_E_WRONG_USAGE,
                           "EKU is not found in trust point\n");
}
