#include "cades/ChainValidationProcess.h"

namespace {

std::unique_ptr<CChainValidationProcess> NewProcess(const IInitialValidation& initial) {
  auto process = std::make_unique<CChainValidationProcess>(initial);
  process->validationQueue().push(CSingleChain());
  return process;
}

// Every error bit is fatal, every info bit accepted.
void PushStatusAndSink(CChainValidationProcess& process, const IEvidenceSink& sink) {
  process.validationQueue().push(CChainStatus(0, 0xFFFFFFFF));
  process.validationQueue().push(sink);
}

}  // namespace

void BuildBasicChainValidationProcess(const CChainValidationParams&, std::unique_ptr<CChainValidationProcess>& process,
                                      const IInitialValidation& initial, const IEvidenceSink& sink, DWORD, BYTE,
                                      BYTE) {
  auto built = NewProcess(initial);
  PushStatusAndSink(*built, sink);
  process = std::move(built);
}

void BuildChainValidationProcess(const CPolicyValidationParams&, std::unique_ptr<CChainValidationProcess>& process,
                                 const IInitialValidation& initial, const IEvidenceSink& sink,
                                 const std::list<CCertTrustPoint>&, DWORD, BYTE, BYTE, BYTE) {
  auto built = NewProcess(initial);
  PushStatusAndSink(*built, sink);
  process = std::move(built);
}

void BuildStampValidationProcess(const CChainValidationParams& params,
                                 std::unique_ptr<CChainValidationProcess>& process, const IInitialValidation& initial,
                                 const IEvidenceSink& sink, FILETIME, BYTE requestFlag) {
  BuildBasicChainValidationProcess(params, process, initial, sink, kRevocationModeNone, 0, requestFlag);
}
