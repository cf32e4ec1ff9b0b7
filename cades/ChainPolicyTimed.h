// CTimedPolicyVerification: the chain policy of time-stamp authority chains, judged at the time of the stamp.
#ifndef TESSARIN_CADES_CHAIN_POLICY_TIMED_H
#define TESSARIN_CADES_CHAIN_POLICY_TIMED_H

#include "cades/ChainPolicyVerification.h"

class CTimedPolicyVerification : public CChainPolicyVerification {
 public:
  explicit CTimedPolicyVerification(const FILETIME& stampTime);

  CChainObserver* clone() const override;
  void* extraPolicyPara() override;

 private:
  FILETIME stampTime_;
  TESSARIN_CHAIN_POLICY_TIME_PARA para_{};
};

#endif
