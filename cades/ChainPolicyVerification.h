// CChainPolicyVerification: the chain observer that judges a built chain under one of the chain-policy providers
// registered with CryptoAPI, and turns the provider's answer into an HRESULT. Derived classes choose the provider,
// its flags and its extra records, and judge the provider's extra status.
#ifndef TESSARIN_CADES_CHAIN_POLICY_VERIFICATION_H
#define TESSARIN_CADES_CHAIN_POLICY_VERIFICATION_H

#include <windows.h>
#include <wincrypt.h>

#include "cades/ChainObserver.h"

// The identifiers under which the three chain-policy providers are registered (settings of the library): one for
// signer chains, one for time-stamp authority chains and one for OCSP responder chains.
inline constexpr const char* kSignerChainPolicyId = TESSARIN_CHAIN_POLICY_SIGNER;
inline constexpr const char* kTimeStampAuthorityChainPolicyId = TESSARIN_CHAIN_POLICY_TSA;
inline constexpr const char* kOcspResponderChainPolicyId = TESSARIN_CHAIN_POLICY_OCSP;

class CChainPolicyVerification : public CChainObserver {
 public:
  // Keeps the verification time for the provider call.
  HRESULT verifyTime(FILETIME time) override;
  // Calls the provider on the chain: S_OK when it finds no fault; its error (a positive one as 0x8007xxxx), or
  // HRESULT_FROM_WIN32 of the last error when the call itself fails.
  HRESULT chainContext(PCCERT_CHAIN_CONTEXT context) override;

  // The provider's extra parameter record, or NULL.
  virtual void* extraPolicyPara();
  // The provider's extra status record, or NULL.
  virtual void* extraPolicyStatus();
  // Judges the extra status record after a call in which the provider found no fault.
  virtual HRESULT verifyExtraStatus(void* extraStatus);
  // When true, the provider is asked to judge at the current time.
  virtual bool useCurrentTime() const;

 protected:
  CChainPolicyVerification(const char* policyId, DWORD flags) : policyId_(policyId), flags_(flags) {}

  // The verification time received through verifyTime.
  FILETIME* time() { return &time_; }

 private:
  const char* policyId_;
  DWORD flags_;
  FILETIME time_{};
};

#endif
