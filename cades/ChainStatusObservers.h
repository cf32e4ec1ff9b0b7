// The observers that judge a chain's shape and trust status, and the one that records the revocation phase in the
// caller's stage word.
#ifndef TESSARIN_CADES_CHAIN_STATUS_OBSERVERS_H
#define TESSARIN_CADES_CHAIN_STATUS_OBSERVERS_H

#include "cades/ChainObserver.h"

// Stage values written to the caller's stage word.
inline constexpr DWORD kChainStageBuild = 5;
inline constexpr DWORD kChainStageEndCertificateRevocation = 6;
inline constexpr DWORD kChainStageCaRevocation = 7;
inline constexpr DWORD kChainStageDone = 0;

// Accepts only a context of exactly one simple chain (CERT_E_CHAINING otherwise).
class CSingleChain : public CChainObserver {
 public:
  CSingleChain* clone() const override { return new CSingleChain(*this); }
  HRESULT chainContext(PCCERT_CHAIN_CONTEXT context) override;
};

// Fails a context whose trust status has an error bit outside acceptableErrorStatus or an info bit outside
// acceptableInfoStatus: CERT_E_REVOKED for exactly "revoked", CERT_E_EXPIRED for exactly "not time valid",
// CERT_E_CHAINING for anything else.
class CChainStatus : public CChainObserver {
 public:
  CChainStatus(DWORD acceptableErrorStatus, DWORD acceptableInfoStatus)
      : acceptableErrorStatus_(acceptableErrorStatus), acceptableInfoStatus_(acceptableInfoStatus) {}
  CChainStatus* clone() const override { return new CChainStatus(*this); }
  HRESULT chainContext(PCCERT_CHAIN_CONTEXT context) override;

 private:
  DWORD acceptableErrorStatus_;
  DWORD acceptableInfoStatus_;
};

// Writes 6 into the stage word at the end element and 7 at every other element, when the process holds a word.
class CChainStageTracker : public CChainObserver {
 public:
  // stageWord: where the owning process keeps the pointer to the caller's stage word.
  explicit CChainStageTracker(DWORD* const* stageWord) : stageWord_(stageWord) {}
  CChainStageTracker* clone() const override { return new CChainStageTracker(*this); }
  HRESULT firstElement(PCERT_CHAIN_ELEMENT element, PCERT_CHAIN_ELEMENT issuer, DWORD elementIndex,
                       DWORD chainIndex) override;
  HRESULT middleElement(PCERT_CHAIN_ELEMENT element, PCERT_CHAIN_ELEMENT issuer, DWORD elementIndex,
                        DWORD chainIndex) override;
  HRESULT lastElement(PCERT_CHAIN_ELEMENT element, DWORD elementIndex, DWORD chainIndex) override;

 private:
  void write(DWORD stage) const;
  DWORD* const* stageWord_;
};

#endif
