// The chain observers of the revocation queue: each binds a revocation checker to chain elements. The end
// certificate's observer checks element 0, the CA certificates' observer every element strictly between the end
// certificate and the root; the root is never checked.
#ifndef TESSARIN_CADES_REVOCATION_OBSERVERS_H
#define TESSARIN_CADES_REVOCATION_OBSERVERS_H

#include <memory>

#include "cades/ChainObserver.h"
#include "cades/RevocationChecker.h"

// Owns a checker and keeps the two times of the walk for it.
class CCertificateRevocationCheck : public CChainObserver {
 public:
  // Takes checker over.
  explicit CCertificateRevocationCheck(CRevocationChecker* checker) : checker_(checker) {}
  CCertificateRevocationCheck(const CCertificateRevocationCheck& other);
  CCertificateRevocationCheck& operator=(const CCertificateRevocationCheck&) = delete;

  HRESULT verifyTime(FILETIME time) override;
  HRESULT evidenceVerifyTime(FILETIME time) override;

 protected:
  HRESULT check(PCERT_CHAIN_ELEMENT element, PCCERT_CONTEXT issuer) const;

 private:
  std::unique_ptr<CRevocationChecker> checker_;
  FILETIME verifyTime_{};
  FILETIME evidenceTime_{};
};

// The end certificate, against the next element's certificate, or against itself in a one-element chain.
class CEndCertificateRevocationCheck : public CCertificateRevocationCheck {
 public:
  using CCertificateRevocationCheck::CCertificateRevocationCheck;
  CEndCertificateRevocationCheck* clone() const override { return new CEndCertificateRevocationCheck(*this); }
  HRESULT firstElement(PCERT_CHAIN_ELEMENT element, PCERT_CHAIN_ELEMENT issuer, DWORD elementIndex,
                       DWORD chainIndex) override;
};

// Every CA certificate between the end certificate and the root, against its issuer's certificate.
class CCaCertificateRevocationCheck : public CCertificateRevocationCheck {
 public:
  using CCertificateRevocationCheck::CCertificateRevocationCheck;
  CCaCertificateRevocationCheck* clone() const override { return new CCaCertificateRevocationCheck(*this); }
  HRESULT middleElement(PCERT_CHAIN_ELEMENT element, PCERT_CHAIN_ELEMENT issuer, DWORD elementIndex,
                        DWORD chainIndex) override;
};

#endif
