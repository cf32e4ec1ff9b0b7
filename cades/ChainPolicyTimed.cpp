#include "cades/ChainPolicyTimed.h"

CTimedPolicyVerification::CTimedPolicyVerification(const FILETIME& stampTime)
    : CChainPolicyVerification(kTimeStampAuthorityChainPolicyId, TESSARIN_POLICY_STAMP_TIME_FLAG),
      stampTime_(stampTime) {}

CChainObserver* CTimedPolicyVerification::clone() const { return new CTimedPolicyVerification(*this); }

// Rebuilt on every call, so that a copy never points at the stamp time of the object it was copied from.
void* CTimedPolicyVerification::extraPolicyPara() {
  para_ = {sizeof para_, &stampTime_};
  return &para_;
}
