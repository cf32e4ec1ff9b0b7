#include "cades/ChainValidationProcess.h"

#include "support/HandleHolders.h"
#include "support/LastErrorResult.h"
#include "support/Trace.h"

CChainValidationProcess::CChainValidationProcess(const IInitialValidation& initial) : initial_(initial.clone()) {
  revocation_.push(CChainStageTracker(&stage_));
}

CChainValidationProcess::~CChainValidationProcess() = default;

IChainValidationBuilder::~IChainValidationBuilder() = default;

HRESULT CChainValidationProcess::validateChain(PCCERT_CONTEXT certificate, const FILETIME* verifyTime,
                                               const FILETIME* evidenceTime, DWORD* stage) {
  static constexpr char kSite[] = "CChainValidationProcess::validateChain";
  QV_TRACE(kSite, "#start#\n");
  // The word is attached for this call only; on failure it keeps the stage that failed.
  struct Detach {
    DWORD*& word;
    ~Detach() { word = nullptr; }
  } detach{stage_};
  // The outermost validation opens the memory that its nested validations share, and empties it at its end.
  const CValidationMemory::CScope memory(initial_->validationMemory());
  stage_ = stage;
  if (stage_) *stage_ = kChainStageBuild;

  CCertChainHolder chain;
  HRESULT hr = buildChain(certificate, chain, verifyTime, evidenceTime);
  if (hr == S_OK) hr = checkRevocation(chain, verifyTime, evidenceTime);
  if (hr != S_OK) return hr;
  if (stage_) *stage_ = kChainStageDone;
  QV_TRACE(kSite, "#success#\n");
  return S_OK;
}

HRESULT CChainValidationProcess::buildChain(PCCERT_CONTEXT certificate, CCertChainHolder& chain,
                                            const FILETIME* verifyTime, const FILETIME* evidenceTime) {
  static constexpr char kSite[] = "CChainValidationProcess::buildChain";
  QV_TRACE(kSite, "#start#\n");
  additionalStore_ = initial_->additionalStore();
  // A chain already built in this validation for the certificate at the same time is not built again.
  CValidationMemory& memory = initial_->validationMemory();
  PCCERT_CHAIN_CONTEXT built =
      certificate && verifyTime ? memory.builtChain(certificate, *verifyTime, additionalStore_.handle()) : nullptr;
  if (built) {
    chain.reset(built);
    CCertChainHolder walked(CertDuplicateCertificateChain(built));
    return CChainWalker::walk(walked, validation_, verifyTime, evidenceTime);
  }

  CChainEngineHolder engine(initial_->chainEngine());
  HRESULT hr = S_OK;
  if (!certificate) {
    hr = E_FAIL;
  } else {
    // Only the requested usage (empty) is given; no root auto-update, no revocation by the engine, no
    // lower-quality contexts.
    CERT_CHAIN_PARA para{};
    para.cbSize = 32;
    if (!CertGetCertificateChain(engine, certificate, const_cast<LPFILETIME>(verifyTime), additionalStore_, &para,
                                 CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE, nullptr, &built))
      hr = LastErrorResult();
  }
  if (hr != S_OK) {
    QV_TRACE(kSite, "#failure# HRESULT: (0x%08x)\n", static_cast<unsigned>(hr));
    QV_TRACE(kSite, "BuildChain\n");
    return hr;
  }
  if (verifyTime) memory.rememberBuiltChain(certificate, *verifyTime, additionalStore_.handle(), built);
  chain.reset(built);
  CCertChainHolder walked(CertDuplicateCertificateChain(built));
  return CChainWalker::walk(walked, validation_, verifyTime, evidenceTime);
}

HRESULT CChainValidationProcess::checkRevocation(const CCertChainHolder& chain, const FILETIME* verifyTime,
                                                 const FILETIME* evidenceTime) {
  QV_TRACE("CChainValidationProcess::checkRevocation", "#start#\n");
  CCertChainHolder walked(CertDuplicateCertificateChain(chain.get()));
  return CChainWalker::walk(walked, revocation_, verifyTime, evidenceTime);
}
