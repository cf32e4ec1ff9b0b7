#include "cades/ChainValidationBuilders.h"

void CChainValidationBuilder::build(std::unique_ptr<CChainValidationProcess>& process,
                                    const IInitialValidation& initial, const IEvidenceSink& sink,
                                    BYTE requestFlag) const {
  BuildBasicChainValidationProcess(*params_, process, initial, sink, kRevocationModeNone, 0, requestFlag);
}

void CNestedChainValidationBuilder::build(std::unique_ptr<CChainValidationProcess>& process,
                                          const IInitialValidation& initial, const IEvidenceSink& sink,
                                          BYTE requestFlag) const {
  BuildBasicChainValidationProcess(CChainValidationParams{params_->stampTime, params_->stampAccuracy}, process, initial, sink,
                                   kRevocationModeNone, 0, requestFlag);
}

void CSigAndRefsStampValidationBuilder::build(std::unique_ptr<CChainValidationProcess>& process,
                                              const IInitialValidation& initial, const IEvidenceSink& sink,
                                              BYTE requestFlag) const {
  BuildStampValidationProcess(*params_, process, initial, sink, stampTime_, requestFlag);
}

void CSignatureStampValidationBuilder::build(std::unique_ptr<CChainValidationProcess>& process,
                                             const IInitialValidation& initial, const IEvidenceSink& sink,
                                             BYTE requestFlag) const {
  BuildBasicChainValidationProcess(CChainValidationParams{params_->stampTime, params_->stampAccuracy}, process, initial, sink,
                                   kRevocationModeNone, 0, requestFlag);
}
