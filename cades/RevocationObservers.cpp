/*
 * Hands selected elements of a certificate chain to a revocation checker, along with two times
 * stored beforehand. The time setters must run before the element callbacks, because check reads
 * whatever was stored last and a newly built object holds zero times. The checker's result goes
 * back to the caller unchanged.
 */
#include "cades/RevocationObservers.h"

#include "support/Trace.h"

// The checker is cloned because each copy owns its own; other must hold one, as it is dereferenced
// untested.
CCertificateRevocationCheck::CCertificateRevocationCheck(const CCertificateRevocationCheck& other)
    : CChainObserver(other),
      checker_(other.checker_->clone()),
      verifyTime_(other.verifyTime_),
      evidenceTime_(other.evidenceTime_) {}

HRESULT CCertificateRevocationCheck::verifyTime(FILETIME time) {
  static constexpr char kSite[] = "CCertificateRevocationCheck::verifyTime";
  QV_TRACE(kSite, "#start#\n");
  verifyTime_ = time;
  QV_TRACE(kSite, "#success#\n");
  return S_OK;
}

HRESULT CCertificateRevocationCheck::evidenceVerifyTime(FILETIME time) {
  static constexpr char kSite[] = "CCertificateRevocationCheck::evidenceVerifyTime";
  QV_TRACE(kSite, "#start#\n");
  evidenceTime_ = time;
  QV_TRACE(kSite, "#success#\n");
  return S_OK;
}

HRESULT CCertificateRevocationCheck::check(PCERT_CHAIN_ELEMENT element, PCCERT_CONTEXT issuer) const {
  return checker_->checkRevocation(element, issuer, verifyTime_, evidenceTime_);
}

HRESULT CEndCertificateRevocationCheck::firstElement(PCERT_CHAIN_ELEMENT element, PCERT_CHAIN_ELEMENT issuer, DWORD,
                                                     DWORD) {
  QV_TRACE("CEndCertificateRevocationCheck::firstElement", "#start#\n");
  return check(element, issuer ? issuer->pCertContext : element->pCertContext);
}

HRESULT CCaCertificateRevocationCheck::middleElement(PCERT_CHAIN_ELEMENT element, PCERT_CHAIN_ELEMENT issuer, DWORD,
                                                     DWORD) {
  QV_TRACE("CCaCertificateRevocationCheck::middleElement", "#start#\n");
  // Unlike in firstElement, issuer must not be null: an element below the root has one above it.
  return check(element, issuer->pCertContext);
}
