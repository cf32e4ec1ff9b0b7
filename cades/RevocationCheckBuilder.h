// Builds the revocation observer of a chain validation process from a revocation mode (RFC 3125 EnuRevReq: 0 CRL,
// 1 OCSP, 3 OCSP then CRL, 4 none; 2 and 5 are refused): the end certificate by the mode given, every CA
// certificate by OCSP then CRL.
#ifndef TESSARIN_CADES_REVOCATION_CHECK_BUILDER_H
#define TESSARIN_CADES_REVOCATION_CHECK_BUILDER_H

#include <memory>

#include "cades/ChainObserver.h"
#include "cades/CrlCheck.h"
#include "cades/OcspCheck.h"
#include "cades/RevocationChecker.h"

class CChainRevocationCheckBuilder {
 public:
  // Keeps clones of the two prototypes.
  CChainRevocationCheckBuilder(const CCrlCheck& crlCheck, const COcspCheck& ocspCheck);

  // A new queue of clones of the prototypes for mode; modes 2 and 5 (and unknown ones) throw E_UNEXPECTED.
  std::unique_ptr<CRevocationCheckerQueue> buildChecker(DWORD mode) const;
  // A new observer queue: the end certificate's check by endCertificateMode, then the CA certificates' by mode 3.
  std::unique_ptr<CChainObserverQueue> buildObserver(DWORD endCertificateMode) const;

 private:
  std::unique_ptr<CCrlCheck> crlCheck_;
  std::unique_ptr<COcspCheck> ocspCheck_;
};

#endif
