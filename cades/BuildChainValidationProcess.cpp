/*
 * Assembles chain validation processes, each with one queue of chain checks and another of
 * revocation checks, and hands them back through the caller's unique_ptr. The public builders
 * share one private assembler and differ in the OCSP responder's chain builder, the trust points
 * and the revocation settings they pass it. The time-stamp variant goes through the basic one and
 * adds a policy check at a given time. One evidence sink serves the CRL check, the OCSP check and
 * the validation queue.
 */
#include "cades/CertTrustPoint.h"
#include "cades/ChainPolicyTimed.h"
#include "cades/ChainPolicyTrustPoints.h"
#include "cades/ChainValidationBuilders.h"
#include "cades/ChainValidationProcess.h"
#include "cades/CrlCheck.h"
#include "cades/OcspCheck.h"
#include "cades/RevocationCheckBuilder.h"

namespace {

// The settings of the OCSP check, which validates a responder's chain with responderBuilder.
struct OcspSettings {
  // The callers fill this struct by position, and the last three fields are all BYTE, so
  // reordering them still compiles but silently swaps settings.
  const IChainValidationBuilder& responderBuilder;
  const Tessarin::CDateTime* stampTime;
  DWORD stampAccuracy;
  BYTE ocspAuthorized;
  BYTE timeSync;
  BYTE requestFlag;
};

// The validation queue of every kind: the chain's shape, the trust points when any are given, the trust status
// (every error bit fatal, every info bit accepted), then the sink. The revocation queue checks the end certificate
// by endCertificateMode and every CA certificate by OCSP then CRL.
std::unique_ptr<CChainValidationProcess> NewProcess(const IInitialValidation& initial, const IEvidenceSink& sink,
                                                    const CCertTrustPointList* trustPoints,
                                                    DWORD endCertificateMode, const OcspSettings& ocsp) {
  auto process = std::make_unique<CChainValidationProcess>(initial);
  CChainObserverQueue& queue = process->validationQueue();
  queue.push(CSingleChain());
  // A null list (the basic process) and an empty one act alike: no trust point check is queued, so
  // an empty list sets no limit.
  if (trustPoints && !trustPoints->empty()) queue.push(CTrustPointEkuVerification(*trustPoints));
  queue.push(CChainStatus(0, 0xFFFFFFFF));

  const CCrlCheck crlCheck(initial, sink);
  const COcspCheck ocspCheck(initial, sink, ocsp.responderBuilder, ocsp.stampTime, ocsp.stampAccuracy,
                             ocsp.ocspAuthorized, ocsp.timeSync, ocsp.requestFlag);
  const CChainRevocationCheckBuilder revocation(crlCheck, ocspCheck);
  process->revocationQueue().push(*revocation.buildObserver(endCertificateMode));

  queue.push(sink);
  return process;
}

}  // namespace

void BuildBasicChainValidationProcess(const CChainValidationParams& params,
                                      std::unique_ptr<CChainValidationProcess>& process,
                                      const IInitialValidation& initial, const IEvidenceSink& sink,
                                      DWORD endCertificateMode, BYTE ocspAuthorized, BYTE requestFlag) {
  const CChainValidationBuilder responderBuilder(&params);
  // The basic process has no trust points and fixes timeSync at 1; the policy variant leaves both
  // to its caller.
  process = NewProcess(initial, sink, nullptr, endCertificateMode,
                       {responderBuilder, params.stampTime, params.stampAccuracy, ocspAuthorized, 1, requestFlag});
}

void BuildChainValidationProcess(const CPolicyValidationParams& params,
                                 std::unique_ptr<CChainValidationProcess>& process, const IInitialValidation& initial,
                                 const IEvidenceSink& sink, const CCertTrustPointList& trustPoints,
                                 DWORD endCertificateMode, BYTE ocspAuthorized, BYTE timeSync, BYTE requestFlag) {
  const CNestedChainValidationBuilder responderBuilder(&params);
  process = NewProcess(initial, sink, &trustPoints, endCertificateMode,
                       {responderBuilder, params.stampTime, params.stampAccuracy, ocspAuthorized, timeSync,
                        requestFlag});
}

void BuildStampValidationProcess(const CChainValidationParams& params,
                                 std::unique_ptr<CChainValidationProcess>& process, const IInitialValidation& initial,
                                 const IEvidenceSink& sink, FILETIME stampTime, BYTE requestFlag) {
  std::unique_ptr<CChainValidationProcess> built;
  // Only the end certificate's mode is set to none here; the CA certificates keep their revocation
  // checks.
  BuildBasicChainValidationProcess(params, built, initial, sink, kRevocationModeNone, 0, requestFlag);
  // This lands behind the sink, which is already in the queue by now.
  built->validationQueue().push(CTimedPolicyVerification(stampTime));
  // Handed over only when complete: if a step above throws, the caller's process keeps its earlier
  // value.
  process = std::move(built);
}
