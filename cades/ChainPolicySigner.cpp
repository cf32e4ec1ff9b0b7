#include "cades/ChainPolicySigner.h"

CSignerPolicyVerification::CSignerPolicyVerification(const Tessarin::CDateTime* time, bool trustPointsInForce)
    : CChainPolicyVerification(kSignerChainPolicyId, trustPointsInForce ? TESSARIN_POLICY_TRUST_POINTS_FLAG : 0),
      noTimeGiven_(time == nullptr) {
  if (time) signerTime_ = time->getFileTime();
}

CChainObserver* CSignerPolicyVerification::clone() const { return new CSignerPolicyVerification(*this); }

// Rebuilt on every call, so that a copy never points at the time of the object it was copied from.
void* CSignerPolicyVerification::extraPolicyPara() {
  para_ = {sizeof para_, noTimeGiven_ ? nullptr : &signerTime_};
  return &para_;
}

bool CSignerPolicyVerification::useCurrentTime() const { return noTimeGiven_ != 0; }
