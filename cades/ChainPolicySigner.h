// CSignerPolicyVerification: the chain policy of signer chains.
#ifndef TESSARIN_CADES_CHAIN_POLICY_SIGNER_H
#define TESSARIN_CADES_CHAIN_POLICY_SIGNER_H

#include "cades/ChainPolicyVerification.h"
#include "tessarin/base/DateTime.h"

// Judged at the given time, or at the current time when none is given. With trust points in force the policy's
// trust points pin the root, so the provider accepts a root that the chain engine does not trust.
class CSignerPolicyVerification : public CChainPolicyVerification {
 public:
  CSignerPolicyVerification(const Tessarin::CDateTime* time, bool trustPointsInForce);

  CChainObserver* clone() const override;
  void* extraPolicyPara() override;
  bool useCurrentTime() const override;

 private:
  FILETIME signerTime_{};
  BYTE noTimeGiven_;
  TESSARIN_CHAIN_POLICY_TIME_PARA para_{};
};

#endif
