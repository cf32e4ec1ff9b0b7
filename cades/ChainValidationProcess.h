// The chain validation process: the chain engine builds the certificate's chain, which is then walked past two
// observer queues, the validation queue (shape, trust status, trust points, evidence, chain policy) and the
// revocation queue (the per-element revocation checks). The process records in the caller's stage word how far it
// got: 5 while the chain is built and judged, 6 while the end certificate's revocation is judged, 7 while a CA
// certificate's, 0 when all passed. The builder functions and builder objects assemble a process for each use.
#ifndef TESSARIN_CADES_CHAIN_VALIDATION_PROCESS_H
#define TESSARIN_CADES_CHAIN_VALIDATION_PROCESS_H

#include <windows.h>
#include <wincrypt.h>

#include <list>
#include <memory>

#include "cades/CertTrustPoint.h"
#include "cades/ChainObserver.h"
#include "cades/ChainStatusObservers.h"
#include "cades/ChainWalker.h"
#include "cades/EvidenceSink.h"
#include "cades/InitialValidation.h"
#include "support/StoreHolder.h"
#include "tessarin/base/DateTime.h"

class SignaturePolicy;

// Revocation modes of the end certificate (RFC 3125 EnuRevReq).
inline constexpr DWORD kRevocationModeCrl = 0;
inline constexpr DWORD kRevocationModeOcsp = 1;
inline constexpr DWORD kRevocationModeOcspThenCrl = 3;
inline constexpr DWORD kRevocationModeNone = 4;

// The parameters of the signing-time builders; owned by the caller, it outlives every builder that points to it.
struct CChainValidationParams {
  // The reference time of OCSP freshness and time synchronisation, or NULL; copied into the OCSP check.
  const Tessarin::CDateTime* stampTime = nullptr;
  // The time-stamp's accuracy, handed to the OCSP check.
  DWORD stampAccuracy = 0;
};

// The parameters of the verification-time builders.
struct CPolicyValidationParams {
  // The source of trust points and revocation requirements.
  const SignaturePolicy* policy = nullptr;
  const Tessarin::CDateTime* stampTime = nullptr;
  DWORD stampAccuracy = 0;
  // Kept for the caller's signer policy verification; the builders do not read it.
  const Tessarin::CDateTime* evidenceTime = nullptr;
};

class CChainValidationProcess {
 public:
  // Keeps its own clone of initial; both queues start empty but for the stage tracker on the revocation queue.
  explicit CChainValidationProcess(const IInitialValidation& initial);
  CChainValidationProcess(const CChainValidationProcess&) = delete;
  CChainValidationProcess& operator=(const CChainValidationProcess&) = delete;
  ~CChainValidationProcess();

  // Builds the chain of certificate (which stays the caller's) at verifyTime, runs the validation queue and then
  // the revocation queue. stage may be NULL; a NULL time is the current time.
  HRESULT validateChain(PCCERT_CONTEXT certificate, const FILETIME* verifyTime, const FILETIME* evidenceTime,
                        DWORD* stage);
  // The first step: builds the chain into chain and walks it with the validation queue.
  HRESULT buildChain(PCCERT_CONTEXT certificate, CCertChainHolder& chain, const FILETIME* verifyTime,
                     const FILETIME* evidenceTime);
  // The second step: walks the built chain with the revocation queue.
  HRESULT checkRevocation(const CCertChainHolder& chain, const FILETIME* verifyTime, const FILETIME* evidenceTime);

  // The builders push their observers here; a caller pushes its chain-policy verification after the builder.
  CChainObserverQueue& validationQueue() { return validation_; }
  CChainObserverQueue& revocationQueue() { return revocation_; }
  IInitialValidation& initialValidation() { return *initial_; }
  // The additional store the chain was built with (empty before buildChain).
  const CStoreHolder& additionalStore() const { return additionalStore_; }
  // Where the stage tracker finds the caller's stage word while validateChain runs.
  DWORD* const* stageWord() const { return &stage_; }

 private:
  std::unique_ptr<IInitialValidation> initial_;
  CChainObserverQueue validation_;
  CChainObserverQueue revocation_;
  CStoreHolder additionalStore_;
  DWORD* stage_ = nullptr;
};

// The factory of processes that an OCSP check (for the responder's chain) and the time-stamp checks hold.
class IChainValidationBuilder {
 public:
  virtual IChainValidationBuilder* clone() const = 0;
  // A new process over clones of initial and sink; failures are thrown.
  virtual void build(std::unique_ptr<CChainValidationProcess>& process, const IInitialValidation& initial,
                     const IEvidenceSink& sink, BYTE requestFlag) const = 0;
  virtual ~IChainValidationBuilder();
};

// A process whose validation queue is CSingleChain, CChainStatus and the sink; its revocation queue checks the end
// certificate by endCertificateMode and every CA certificate by OCSP then CRL (roots never).
void BuildBasicChainValidationProcess(const CChainValidationParams& params,
                                      std::unique_ptr<CChainValidationProcess>& process,
                                      const IInitialValidation& initial, const IEvidenceSink& sink,
                                      DWORD endCertificateMode, BYTE ocspAuthorized, BYTE requestFlag);
// As the basic process, with the trust points checked after CSingleChain (when any are given); an OCSP responder's
// chain is validated by the same kind of process.
void BuildChainValidationProcess(const CPolicyValidationParams& params,
                                 std::unique_ptr<CChainValidationProcess>& process, const IInitialValidation& initial,
                                 const IEvidenceSink& sink, const CCertTrustPointList& trustPoints,
                                 DWORD endCertificateMode, BYTE ocspAuthorized, BYTE timeSync, BYTE requestFlag);
// A time-stamp authority's process: the basic one without the authority's own revocation check, then the
// time-stamp authority's chain policy at stampTime.
void BuildStampValidationProcess(const CChainValidationParams& params,
                                 std::unique_ptr<CChainValidationProcess>& process, const IInitialValidation& initial,
                                 const IEvidenceSink& sink, FILETIME stampTime, BYTE requestFlag);

// The processes keep a pointer to the parameter record (their OCSP checks build the responders' processes from it
// while the chain is validated), so a temporary record would be gone by then: only named records are accepted.
void BuildBasicChainValidationProcess(CChainValidationParams&&, std::unique_ptr<CChainValidationProcess>&,
                                      const IInitialValidation&, const IEvidenceSink&, DWORD, BYTE, BYTE) = delete;
void BuildChainValidationProcess(CPolicyValidationParams&&, std::unique_ptr<CChainValidationProcess>&,
                                 const IInitialValidation&, const IEvidenceSink&, const CCertTrustPointList&, DWORD,
                                 BYTE, BYTE, BYTE) = delete;
void BuildStampValidationProcess(CChainValidationParams&&, std::unique_ptr<CChainValidationProcess>&,
                                 const IInitialValidation&, const IEvidenceSink&, FILETIME, BYTE) = delete;

#endif
