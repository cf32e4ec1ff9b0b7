/*
 * Turns a revocation mode into a queue of checkers, and two such queues into the observer for a
 * whole chain. The prototypes are never handed out: push clones them, so queues built from one
 * builder share no checker.
 */
#include "cades/RevocationCheckBuilder.h"

#include "cades/ChainValidationProcess.h"
#include "cades/RevocationObservers.h"
#include "support/Trace.h"

CChainRevocationCheckBuilder::CChainRevocationCheckBuilder(const CCrlCheck& crlCheck, const COcspCheck& ocspCheck)
    : crlCheck_(crlCheck.clone()), ocspCheck_(ocspCheck.clone()) {}

std::unique_ptr<CRevocationCheckerQueue> CChainRevocationCheckBuilder::buildChecker(DWORD mode) const {
  auto queue = std::make_unique<CRevocationCheckerQueue>();
  switch (mode) {
    case kRevocationModeCrl:
      queue->push(*crlCheck_);
      break;
    case kRevocationModeOcsp:
      queue->push(*ocspCheck_);
      break;
    case kRevocationModeOcspThenCrl:
      // The order matters: the queue stops at the first success or revoked answer, so the CRL is
      // consulted only when OCSP cannot tell.
      queue->push(*ocspCheck_);
      queue->push(*crlCheck_);
      break;
    case kRevocationModeNone:
      queue->push(CNoCheck());
      break;
    default:  // bothCheck, other
      QV_THROW_HR("CChainRevocationCheckBuilder::buildChecker", E_UNEXPECTED);
  }
  return queue;
}

std::unique_ptr<CChainObserverQueue> CChainRevocationCheckBuilder::buildObserver(DWORD endCertificateMode) const {
  auto observer = std::make_unique<CChainObserverQueue>();
  observer->push(CEndCertificateRevocationCheck(buildChecker(endCertificateMode).release()));
  // The mode is fixed, so CA certificates are still checked when endCertificateMode is 4.
  observer->push(CCaCertificateRevocationCheck(buildChecker(kRevocationModeOcspThenCrl).release()));
  return observer;
}
