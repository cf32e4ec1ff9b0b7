/*
 * Turns each builder's parameter record into a call of the shared Build functions, with the
 * revocation mode and switches fixed per kind. The two verification-time builders take their trust
 * points from the signature policy, which must be set; the other two need none. The stamp builders
 * use the time last given to setParam, which must therefore come before build.
 */
#include "cades/ChainValidationBuilders.h"

#include "cades/ChainPolicyTimed.h"
#include "cades/SignaturePolicy.h"
#include "support/Trace.h"

namespace {

const SignaturePolicy& PolicyOf(const CPolicyValidationParams& params, const char* site) {
  QV_ASSERT(site, params.policy);
  return *params.policy;
}

}  // namespace

void CChainValidationBuilder::build(std::unique_ptr<CChainValidationProcess>& process,
                                    const IInitialValidation& initial, const IEvidenceSink& sink,
                                    BYTE requestFlag) const {
  // No revocation check applies to the end certificate only; CA certificates are still checked by
  // OCSP, then CRL.
  BuildBasicChainValidationProcess(*params_, process, initial, sink, kRevocationModeNone, 0, requestFlag);
}

void CNestedChainValidationBuilder::build(std::unique_ptr<CChainValidationProcess>& process,
                                          const IInitialValidation& initial, const IEvidenceSink& sink,
                                          BYTE requestFlag) const {
  const SignaturePolicy& policy = PolicyOf(*params_, "CNestedChainValidationBuilder::build");
  BuildChainValidationProcess(*params_, process, initial, sink, policy.signerTrustPoints, kRevocationModeNone, 0, 0,
                              requestFlag);
}

void CSigAndRefsStampValidationBuilder::build(std::unique_ptr<CChainValidationProcess>& process,
                                              const IInitialValidation& initial, const IEvidenceSink& sink,
                                              BYTE requestFlag) const {
  BuildStampValidationProcess(*params_, process, initial, sink, stampTime_, requestFlag);
}

void CSignatureStampValidationBuilder::build(std::unique_ptr<CChainValidationProcess>& process,
                                             const IInitialValidation& initial, const IEvidenceSink& sink,
                                             BYTE requestFlag) const {
  const SignaturePolicy& policy = PolicyOf(*params_, "CSignatureStampValidationBuilder::build");
  // Assembled in a local pointer, so that the caller's process is replaced only once the time
  // policy has been added; an exception before that leaves it as it was.
  std::unique_ptr<CChainValidationProcess> built;
  BuildChainValidationProcess(*params_, built, initial, sink, policy.tsaTrustPoints, policy.tsaRevReq, 0, 0,
                              requestFlag);
  // The observer copies the stamp time, so a later setParam does not alter a process already
  // built.
  built->validationQueue().push(CTimedPolicyVerification(stampTime_));
  process = std::move(built);
}
