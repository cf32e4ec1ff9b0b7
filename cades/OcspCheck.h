// The OCSP check: a certificate is judged by an OCSP response, first among the responses the validation already
// holds, then (when the network may be used) from the certificate's responder. A response counts only once its
// freshness, its signature and its responder's chain have been checked; the responder's chain is validated by a
// nested chain validation process, whose own OCSP checks are cut off at a certificate already under check and at a
// nesting depth of 32. With a time-stamp time and time synchronisation on, a response must be issued after the
// stamp time, and the check waits (at most a minute) for the responder's clock to pass it.
#ifndef TESSARIN_CADES_OCSP_CHECK_H
#define TESSARIN_CADES_OCSP_CHECK_H

#include <memory>
#include <optional>

#include "cades/ChainValidationProcess.h"
#include "cades/EvidenceSink.h"
#include "cades/InitialValidation.h"
#include "cades/RevocationChecker.h"
#include "tessarin/base/DateTime.h"
#include "tessarin/ocsp/OcspClient.h"

// Status values of verifyCertificateInOcspResponse.
inline constexpr DWORD kOcspStatusGood = 0;
inline constexpr DWORD kOcspStatusRevoked = CERT_TRUST_IS_REVOKED;
inline constexpr DWORD kOcspStatusUnknown = CERT_TRUST_IS_OFFLINE_REVOCATION;

// The responder's clock is not usable with a time-stamp time: thisUpdate is not real time, or the clock is more
// than a minute behind.
inline constexpr HRESULT kOcspTimeOutOfSync = static_cast<HRESULT>(0xC2110130);
// The deepest nesting of OCSP checks (a responder's chain checked by OCSP, whose responder's chain ...).
inline constexpr size_t kMaxOcspCheckDepth = 32;

class COcspCheck : public CRevocationChecker {
 public:
  using CResponse = Tessarin::PKI::OCSP::Client::CResponse;
  using CRequest = Tessarin::PKI::OCSP::Client::CRequest;

  // Keeps clones of initial, sink and builder (the builder of the responder's chain) and a copy of *stampTime
  // (NULL: no stamp time). stampAccuracy is in milliseconds. requestFlag sets the nonce flag on every request.
  COcspCheck(const IInitialValidation& initial, const IEvidenceSink& sink, const IChainValidationBuilder& builder,
             const Tessarin::CDateTime* stampTime, DWORD stampAccuracy, BYTE ocspAuthorized, BYTE timeSync,
             BYTE requestFlag);
  // Starts without nested objects.
  COcspCheck(const COcspCheck& other);
  COcspCheck& operator=(const COcspCheck&) = delete;
  ~COcspCheck() override;

  COcspCheck* clone() const override { return new COcspCheck(*this); }
  // S_OK when an accepted response says good; CERT_E_REVOKED when a retrieved one says revoked;
  // CERT_E_REVOCATION_FAILURE when no response can be had (cycle, depth, download prohibited, none accepted);
  // kOcspTimeOutOfSync, or a transport or responder-chain failure, as it arose.
  HRESULT checkRevocation(PCERT_CHAIN_ELEMENT element, PCCERT_CONTEXT issuer, FILETIME verifyTime,
                          FILETIME evidenceTime) override;

  // Judges response for certificate: status kOcspStatusGood, kOcspStatusRevoked or kOcspStatusUnknown (a response
  // that is missing the certificate, stale with applyFreshness, or not signed by a findable responder). A failure
  // of the responder's chain is returned.
  HRESULT verifyCertificateInOcspResponse(PCCERT_CONTEXT certificate, PCCERT_CONTEXT issuer, const CResponse& response,
                                          const FILETIME* verifyTime, const FILETIME* evidenceTime, DWORD& status,
                                          BYTE applyFreshness);
  // Asks the responder. S_OK always; resultCode 0 with the accepted response, else the failure (CERT_E_REVOKED
  // among others).
  HRESULT retrieveOcspResponse(PCCERT_CONTEXT certificate, PCCERT_CONTEXT issuer, const FILETIME* verifyTime,
                               const FILETIME* evidenceTime, BYTE requestFlag, CResponse& response,
                               HRESULT& resultCode);

  class COcspTimeSyncHandler;

 private:
  HRESULT useResponse(const CResponse& response, PCCERT_CONTEXT certificate);
  HRESULT validateResponderChain(PCCERT_CONTEXT responder, const CResponse& response, DWORD index,
                                 const FILETIME* evidenceTime);

  std::unique_ptr<IInitialValidation> initial_;
  std::unique_ptr<IEvidenceSink> sink_;
  std::unique_ptr<IChainValidationBuilder> builder_;
  std::unique_ptr<IInitialValidation> nestedInitial_;
  // The sink that collected the evidence of the responder chain last validated (shared with the validation memory
  // when that chain passed).
  std::shared_ptr<IEvidenceSink> nestedSink_;
  std::optional<Tessarin::CDateTime> stampTime_;
  DWORD stampAccuracy_;
  BYTE ocspAuthorized_;
  BYTE timeSync_;
  BYTE requestFlag_;
};

// The response handler of a request: waits, when time synchronisation is on, until the responder's thisUpdate is
// not before the verification time (re-sending to the same responder), then judges the response. A response that
// the responder sent earlier in the same validation is handed to OnResponse in place of a first request.
class COcspCheck::COcspTimeSyncHandler : public Tessarin::PKI::OCSP::Client::IResponseHandler {
 public:
  COcspTimeSyncHandler(COcspCheck& check, CRequest& first, CRequest& second, PCCERT_CONTEXT certificate,
                       PCCERT_CONTEXT issuer, FILETIME verifyTime, FILETIME evidenceTime, BYTE timeSync);

  HRESULT OnResponse(const CResponse& response) override;
  // The response verified as good, or NULL.
  const CResponse* accepted() const { return accepted_ ? &*accepted_ : nullptr; }
  // The last response the responder sent (after any re-sends), or NULL.
  const CResponse* received() const { return received_ ? &*received_ : nullptr; }

 private:
  HRESULT synchronise(CResponse& current);
  HRESULT judge(const CResponse& current);

  COcspCheck& check_;
  CRequest& first_;
  CRequest& second_;
  PCCERT_CONTEXT certificate_;
  PCCERT_CONTEXT issuer_;
  FILETIME verifyTime_;
  FILETIME evidenceTime_;
  std::optional<CResponse> accepted_;
  std::optional<CResponse> received_;
  BYTE timeSync_;
};

// Applies the proxy settings of an endpoint record (NULL: nothing) to request, each field only when the record's
// own cbSize covers it: the proxy authentication type (always set, 0 without one), address, user name, password and
// client certificate.
void ApplyOcspConnectionPara(Tessarin::PKI::OCSP::Client::CRequest& request, const XADES_ENDPOINT_PARA* para);

#endif
