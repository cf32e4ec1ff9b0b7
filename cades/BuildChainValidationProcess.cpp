#include "cades/CertTrustPoint.h"
#include "cades/ChainPolicyTimed.h"
#include "cades/ChainPolicyTrustPoints.h"
#include "cades/ChainValidationProcess.h"

namespace {

// The validation queue of every kind: the chain's shape, the trust points when any are given, the trust status
// (every error bit fatal, every info bit accepted), then the sink.
std::unique_ptr<CChainValidationProcess> NewProcess(const IInitialValidation& initial, const IEvidenceSink& sink,
                                                    const CCertTrustPointList* trustPoints) {
  auto process = std::make_unique<CChainValidationProcess>(initial);
  CChainObserverQueue& queue = process->validationQueue();
  queue.push(CSingleChain());
  if (trustPoints && !trustPoints->empty()) queue.push(CTrustPointEkuVerification(*trustPoints));
  queue.push(CChainStatus(0, 0xFFFFFFFF));
  queue.push(sink);
  return process;
}

}  // namespace

void BuildBasicChainValidationProcess(const CChainValidationParams&, std::unique_ptr<CChainValidationProcess>& process,
                                      const IInitialValidation& initial, const IEvidenceSink& sink, DWORD, BYTE,
                                      BYTE) {
  process = NewProcess(initial, sink, nullptr);
}

void BuildChainValidationProcess(const CPolicyValidationParams&, std::unique_ptr<CChainValidationProcess>& process,
                                 const IInitialValidation& initial, const IEvidenceSink& sink,
                                 const CCertTrustPointList& trustPoints, DWORD, BYTE, BYTE, BYTE) {
  process = NewProcess(initial, sink, &trustPoints);
}

void BuildStampValidationProcess(const CChainValidationParams& params,
                                 std::unique_ptr<CChainValidationProcess>& process, const IInitialValidation& initial,
                                 const IEvidenceSink& sink, FILETIME stampTime, BYTE requestFlag) {
  std::unique_ptr<CChainValidationProcess> built;
  BuildBasicChainValidationProcess(params, built, initial, sink, kRevocationModeNone, 0, requestFlag);
  built->validationQueue().push(CTimedPolicyVerification(stampTime));
  process = std::move(built);
}
