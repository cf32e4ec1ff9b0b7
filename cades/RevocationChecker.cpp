/*
 * Runs revocation checkers in sequence and supplies the checker that accepts everything. The queue
 * is itself a checker, so it can be cloned or nested like its members.
 */
#include "cades/RevocationChecker.h"

#include "cades/ChainObserver.h"
#include "support/Trace.h"

CRevocationChecker::~CRevocationChecker() = default;

CRevocationCheckerQueue::CRevocationCheckerQueue(const CRevocationCheckerQueue& other) : CRevocationChecker(other) {
  // Members are cloned, not shared, so a check run on one copy leaves the other's checkers
  // untouched.
  for (const auto& member : other.members_) members_.emplace_back(member->clone());
}

void CRevocationCheckerQueue::push(const CRevocationChecker& checker) { members_.emplace_back(checker.clone()); }

CRevocationCheckerQueue* CRevocationCheckerQueue::clone() const { return new CRevocationCheckerQueue(*this); }

HRESULT CRevocationCheckerQueue::checkRevocation(PCERT_CHAIN_ELEMENT element, PCCERT_CONTEXT issuer,
                                                 FILETIME verifyTime, FILETIME evidenceTime) {
  static constexpr char kSite[] = "CRevocationCheckerQueue::forEachCallUntilSuccessOrRevoked";
  QV_TRACE(kSite, "#start#\n");
  HRESULT result = S_OK;
  for (const auto& member : members_) {
    result = member->checkRevocation(element, issuer, verifyTime, evidenceTime);
    // Only S_OK counts as success. A positive code such as 1 moves on to the next member and, if
    // it came from the last, is returned as 0x80070001; earlier failures are overwritten.
    if (result == S_OK) return S_OK;
    if (result == CERT_E_REVOKED) {
      QV_TRACE(kSite, "Certificate is revoked by its issuer\n");
      return result;
    }
  }
  return FailureFromResult(result);
}

HRESULT CNoCheck::checkRevocation(PCERT_CHAIN_ELEMENT, PCCERT_CONTEXT, FILETIME, FILETIME) {
  static constexpr char kSite[] = "CNoCheck::checkRevocation";
  QV_TRACE(kSite, "#start#\n");
  QV_TRACE(kSite, "#success#\n");
  return S_OK;
}
