// CTrustPointEkuVerification: pins a chain's root to the trust points of a signature policy and checks the end
// certificate's extended key usage against the usages of the trust point that the root matches.
#ifndef TESSARIN_CADES_CHAIN_POLICY_TRUST_POINTS_H
#define TESSARIN_CADES_CHAIN_POLICY_TRUST_POINTS_H

#include <windows.h>
#include <wincrypt.h>

#include "cades/CertTrustPoint.h"
#include "cades/ChainObserver.h"

class CTrustPointEkuVerification : public CChainObserver {
 public:
  explicit CTrustPointEkuVerification(const CCertTrustPointList& trustPoints);

  CChainObserver* clone() const override;
  // Remembers the end element. A chain of one element (a self-signed end certificate) is its own root: it is
  // compared with the trust points here, as lastElement does for longer chains.
  HRESULT firstElement(PCERT_CHAIN_ELEMENT element, PCERT_CHAIN_ELEMENT issuer, DWORD elementIndex,
                       DWORD chainIndex) override;
  HRESULT lastElement(PCERT_CHAIN_ELEMENT element, DWORD elementIndex, DWORD chainIndex) override;

  // S_OK when the trust point accepts any usage or one of the end element's usages is among its own.
  HRESULT ekuCheck(const CCertTrustPoint& trustPoint) const;

 private:
  HRESULT compareRoot(PCERT_CHAIN_ELEMENT root) const;

  CCertTrustPointList trustPoints_;
  PCERT_CHAIN_ELEMENT endElement_ = nullptr;
};

#endif
