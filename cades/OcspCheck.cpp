/*
 * Judges a certificate by OCSP, first with responses already stored, then with one from the
 * validation memory or the network. A response counts only if it is fresh enough, signed by its
 * responder, and the responder's own chain passes a nested validation. That nested validation
 * leaves its evidence in nestedSink_, which useResponse then merges with the accepted response, so
 * useResponse has to follow the check of that same response. The thumbprint list kept by the
 * initial validation stops checks that come back to a certificate still being checked.
 */
#include "cades/OcspCheck.h"

#include <algorithm>
#include <string>
#include <typeinfo>
#include <vector>

#include "cades/ChainPolicyOcsp.h"
#include "cades/OcspCheckPolicy.h"
#include "cades/RevocationSettings.h"
#include "support/CaughtHResult.h"
#include "support/Trace.h"

namespace {

using Tessarin::CBlob;
using Tessarin::CDateTime;
using Tessarin::CDateTimeSpan;

// A response without nextUpdate is stale once its thisUpdate is this far behind the evidence time.
const CDateTimeSpan kMaxAgeWithoutNextUpdate = CDateTimeSpan::OneMinute() * 5;

// Returns hr unchanged, so that a caller can trace and return in one statement.
HRESULT Failure(const char* site, HRESULT hr, const char* message) {
  QV_TRACE(site, "#failure# HRESULT: (0x%08x)\n", static_cast<unsigned>(hr));
  QV_TRACE(site, "%s", message);
  return hr;
}

// The SHA-1 thumbprint of certificate (CERT_HASH_PROP_ID); a failure to read it is thrown.
CBlob Thumbprint(PCCERT_CONTEXT certificate) {
  static constexpr char kSite[] = "COcspCheck::checkRevocation";
  DWORD cb = 0;
  // The first call only asks for the size, the second fills the buffer, and the blob is then cut
  // to the length actually written.
  QV_CHECK_WIN32(kSite, CertGetCertificateContextProperty(certificate, CERT_HASH_PROP_ID, nullptr, &cb));
  CBlob thumbprint(cb);
  QV_CHECK_WIN32(kSite, CertGetCertificateContextProperty(certificate, CERT_HASH_PROP_ID, thumbprint.pbData(), &cb));
  thumbprint.resize_to(cb);
  return thumbprint;
}


bool SameCertificate(PCCERT_CONTEXT a, PCCERT_CONTEXT b) {
  // The lengths are compared before the bytes because std::equal takes the length from a alone and
  // would otherwise read past the end of a shorter b.
  return a == b || (a->cbCertEncoded == b->cbCertEncoded &&
                    std::equal(a->pbCertEncoded, a->pbCertEncoded + a->cbCertEncoded, b->pbCertEncoded));
}

// Removes, when the check ends by any path, the thumbprint that it appended to the list of certificates under
// OCSP check.
class CCyclicCheckGuard {
 public:
  CCyclicCheckGuard(Tessarin::CBlobList& list, const CBlob& thumbprint) : list_(list), thumbprint_(thumbprint) {
    list_.push_back(thumbprint_);
  }
  // Not copyable, since each guard removes one entry on destruction and a copy would remove a
  // second one that it never added.
  CCyclicCheckGuard(const CCyclicCheckGuard&) = delete;
  CCyclicCheckGuard& operator=(const CCyclicCheckGuard&) = delete;
  ~CCyclicCheckGuard() {
    // Searching from the end finds the entry added last, so an equal entry nearer the front, if
    // there is one, stays in place.
    for (auto it = list_.end(); it != list_.begin();) {
      if (*--it == thumbprint_) {
        list_.erase(it);
        return;
      }
    }
  }

 private:
  Tessarin::CBlobList& list_;
  CBlob thumbprint_;
};

}  // namespace

// Clones the three collaborators and copies the stamp time, so the checker does not depend on the
// caller's objects staying alive. A null stampTime turns off the comparison with the time stamp.
COcspCheck::COcspCheck(const IInitialValidation& initial, const IEvidenceSink& sink,
                       const IChainValidationBuilder& builder, const CDateTime* stampTime, DWORD stampAccuracy,
                       BYTE ocspAuthorized, BYTE timeSync, BYTE requestFlag)
    : initial_(initial.clone()),
      sink_(sink.clone()),
      builder_(builder.clone()),
      stampTime_(stampTime ? std::optional<CDateTime>(*stampTime) : std::nullopt),
      stampAccuracy_(stampAccuracy),
      ocspAuthorized_(ocspAuthorized),
      timeSync_(timeSync),
      requestFlag_(requestFlag) {}

// The nested initial validation and sink are left out on purpose of the copy's starting state:
// they belong to the last responder check of other, and the copy makes its own.
COcspCheck::COcspCheck(const COcspCheck& other)
    : CRevocationChecker(other),
      initial_(other.initial_->clone()),
      sink_(other.sink_->clone()),
      builder_(other.builder_->clone()),
      stampTime_(other.stampTime_),
      stampAccuracy_(other.stampAccuracy_),
      ocspAuthorized_(other.ocspAuthorized_),
      timeSync_(other.timeSync_),
      requestFlag_(other.requestFlag_) {}

COcspCheck::~COcspCheck() = default;

HRESULT COcspCheck::checkRevocation(PCERT_CHAIN_ELEMENT element, PCCERT_CONTEXT issuer, FILETIME verifyTime,
                                    FILETIME evidenceTime) {
  static constexpr char kSite[] = "COcspCheck::checkRevocation";
  QV_TRACE(kSite, "#start#\n");
  PCCERT_CONTEXT certificate = element->pCertContext;
  // Compares whole encodings, not issuer and subject names, so a certificate that merely carries
  // the same name as its issuer is still checked.
  if (SameCertificate(issuer, certificate)) {
    QV_TRACE(kSite, "Certificate is self-issued. Revocation check skipped.\n");
    QV_TRACE(kSite, "#success#\n");
    return S_OK;
  }

  Tessarin::CBlobList& underCheck = initial_->thumbprintList()->list();
  const CBlob thumbprint = Thumbprint(certificate);
  // Example: A is being checked, its response is signed by R, and the nested validation checks R
  // by OCSP. If the response for R is again signed by R, the next nested check finds R in the list
  // and fails here instead of recursing without end.
  if (std::find(underCheck.begin(), underCheck.end(), thumbprint) != underCheck.end()) {
    QV_TRACE(kSite, "#failure# HRESULT: (0x%08x)\n", static_cast<unsigned>(CERT_E_REVOCATION_FAILURE));
    QV_TRACE(kSite, "\"Cyclic\" status checking detected. Offending certificate thumbprint: %s.\n",
             thumbprint.writeToHexString(0).c_str());
    return CERT_E_REVOCATION_FAILURE;
  }
  // The cycle test does not stop a long line of different responders, each vouched for by another;
  // this limit on entries does.
  if (underCheck.size() >= kMaxOcspCheckDepth)
    return Failure(kSite, CERT_E_REVOCATION_FAILURE, "OCSP checks of responders nested too deeply.\n");
  // Must come after the search above, or the certificate would find its own thumbprint and look
  // cyclic. From here on, returns and exceptions alike remove the entry again.
  const CCyclicCheckGuard guard(underCheck, thumbprint);

  // Stored responses are tried in list order, and the first good one ends the check without using
  // the network.
  for (const CResponse& stored : initial_->ocspResponsesFor(certificate, issuer)) {
    DWORD status = kOcspStatusUnknown;
    const HRESULT res =
        verifyCertificateInOcspResponse(certificate, issuer, stored, &verifyTime, &evidenceTime, status, 1);
    if (FAILED(res)) QV_THROW_HR(kSite, res);
    if (status == kOcspStatusGood) return useResponse(stored, certificate);
  }

  if (initial_->isOffline() || !initial_->isDownloadAllowed())
    return Failure(kSite, CERT_E_REVOCATION_FAILURE,
                   "Cannot find OCSP response for certificate. Download prohibited.\n");

  CResponse retrieved;
  HRESULT resultCode = CERT_E_REVOCATION_FAILURE;
  // Two results come back: hr tells whether the requests could be prepared, resultCode what asking
  // the responder led to. Both have to be S_OK before retrieved may be used.
  const HRESULT hr = retrieveOcspResponse(certificate, issuer, &verifyTime, &evidenceTime, requestFlag_, retrieved,
                                          resultCode);
  if (FAILED(hr)) return hr;
  if (resultCode != S_OK)
    return Failure(kSite, FailureFromResult(resultCode), "Cannot find OCSP response for certificate.\n");
  return useResponse(retrieved, certificate);
}

HRESULT COcspCheck::useResponse(const CResponse& response, PCCERT_CONTEXT certificate) {
  static constexpr char kSite[] = "COcspCheck::checkRevocation";
  const HRESULT hr = sink_->appendOcspResponse(response, certificate);
  if (hr != S_OK) return FailureFromResult(hr);
  // The evidence for the responder's chain is needed along with the response itself. The extracted
  // pool is owned here until appendEvidencePool takes it over; a null pool means the nested sink
  // collected nothing.
  if (nestedSink_) {
    if (CValidationData* pool = nestedSink_->extractEvidencePool()) sink_->appendEvidencePool(pool);
  }
  QV_TRACE(kSite, "#success#\n");
  return S_OK;
}

// S_OK means only that the response was examined; the verdict is in status. A response that does
// not qualify leaves status unknown with S_OK, so a caller must test both. A responder chain that
// does not validate is reported through the return value instead.
HRESULT COcspCheck::verifyCertificateInOcspResponse(PCCERT_CONTEXT certificate, PCCERT_CONTEXT issuer,
                                                    const CResponse& response, const FILETIME* verifyTime,
                                                    const FILETIME* evidenceTime, DWORD& status,
                                                    BYTE applyFreshness) {
  static constexpr char kSite[] = "COcspCheck::verifyCertificateInOcspResponse";
  QV_TRACE(kSite, "#start#\n");
  status = kOcspStatusUnknown;
  const DWORD index = response.get_SRIndexByCert(certificate, issuer);
  if (index == Tessarin::PKI::OCSP::Client::kNoSingleResponse) {
    QV_TRACE(kSite, "#success#\n");
    return S_OK;
  }
  DWORD allowedSeconds = 0;
  if (!ReadAllowedExceedingTspOverOcspTime(allowedSeconds)) return S_OK;

  if (applyFreshness) {
    // A response may be older than the time stamp by at most the stamp's accuracy plus the
    // configured allowance. With accuracy 0 and an allowance of 60 seconds, a thisUpdate 50
    // seconds before the stamp passes and one 61 seconds before it leaves status unknown. A
    // thisUpdate at or after the stamp passes this test.
    const CDateTime thisUpdate = response.get_SRThisUpdate(index);
    if (stampTime_ && thisUpdate < *stampTime_ &&
        *stampTime_ - thisUpdate >
            CDateTimeSpan(0, stampAccuracy_) + CDateTimeSpan(static_cast<LONGLONG>(allowedSeconds), 0)) {
      QV_TRACE(kSite, "OCSP ThisUpdate time < signatureTimeStamp time.\n");
      QV_TRACE(kSite, "#success#\n");
      return S_OK;
    }
    const CDateTime evidence(*evidenceTime);
    // Expiry is tested only when both times are equal. With evidence time 12:00, a nextUpdate of
    // 12:00 is already stale. Without nextUpdate, a thisUpdate of 11:55 is still accepted, while
    // 11:54 is too old.
    if (CDateTime(*verifyTime) == evidence) {
      const std::optional<CDateTime> nextUpdate = response.get_SRNextUpdate(index);
      if (nextUpdate ? *nextUpdate <= evidence : evidence - thisUpdate > kMaxAgeWithoutNextUpdate) return S_OK;
    }
  }

  // Held in a local so that the store stays open while its raw handle is used in the array below.
  const CStoreHolder additional = initial_->additionalStore();
  void* stores[] = {additional.handle()};
  PCCERT_CONTEXT responder = response.get_OCSPCertificate(stores, 1);
  // The signature is verified before the chain, so the costlier nested validation runs only for a
  // response that this responder really signed.
  if (!responder || response.Verify(responder, nullptr) != 0) return S_OK;

  const HRESULT hr = validateResponderChain(responder, response, index, evidenceTime);
  if (hr != S_OK) return FailureFromResult(hr);

  switch (response.get_SRStatus(index)) {
    case Tessarin::PKI::OCSP::Client::CertStatus_good:
      status = kOcspStatusGood;
      break;
    case Tessarin::PKI::OCSP::Client::CertStatus_revoked:
      status = kOcspStatusRevoked;
      QV_TRACE(kSite, "Certificate status is Revoked.\n");
      break;
    default:
      QV_TRACE(kSite, "Certificate status is Unknown.\n");
      break;
  }
  QV_TRACE(kSite, "#success#\n");
  return S_OK;
}

HRESULT COcspCheck::validateResponderChain(PCCERT_CONTEXT responder, const CResponse& response, DWORD index,
                                           const FILETIME* evidenceTime) {
  // A chain validated for the same response at the same times has the same verdict and evidence.
  CValidationMemory& memory = initial_->validationMemory();
  // The key gathers what the verdict depends on. The evidence time appears twice because
  // validateChain below receives it as both of its times, and the builder is represented by its
  // dynamic type.
  const CValidationMemory::CResponderChainKey key{EncodedCertificate(responder),
                                                  Tessarin::ExportedBytes(response),
                                                  index,
                                                  *evidenceTime,
                                                  *evidenceTime,
                                                  typeid(*builder_),
                                                  ocspAuthorized_,
                                                  requestFlag_};
  if (std::optional<CValidationMemory::CResponderChainVerdict> known = memory.responderChain(key)) {
    // The remembered sink has to be restored along with the verdict; otherwise useResponse would
    // merge evidence from an earlier responder, or none.
    nestedSink_ = std::move(known->sink);
    return known->result;
  }
  const COcspPolicyVerification policy({response.get_SRCertID(index)}, &response, ocspAuthorized_ != 0, true);
  nestedInitial_.reset(initial_->cloneNested());
  // A fresh sink for each validation keeps evidence gathered for a previously rejected response
  // out of the one finally used.
  nestedSink_.reset(sink_->cloneSink());
  std::unique_ptr<CChainValidationProcess> process;
  builder_->build(process, *nestedInitial_, *nestedSink_, requestFlag_);
  // The policy check must be in the queue before validateChain runs, so that it takes part in
  // judging the responder.
  process->validationQueue().push(policy);
  const HRESULT hr = process->validateChain(responder, evidenceTime, evidenceTime, nullptr);
  // Failures are remembered too, so the same response is not put through a second nested
  // validation just to fail again.
  memory.rememberResponderChain(key, {hr, nestedSink_});
  return hr;
}

// Once the requests are prepared the return value is S_OK, whatever the responder said; the
// outcome is then in resultCode, and response is filled only when a response was accepted.
HRESULT COcspCheck::retrieveOcspResponse(PCCERT_CONTEXT certificate, PCCERT_CONTEXT issuer,
                                         const FILETIME* verifyTime, const FILETIME* evidenceTime, BYTE requestFlag,
                                         CResponse& response, HRESULT& resultCode) {
  static constexpr char kSite[] = "COcspCheck::retrieveOcspResponse";
  QV_TRACE(kSite, "#start#\n");
  CRequest requests[2];
  const HRESULT built = HResultOfCall(
      [&] {
        // Both requests get identical settings because the handler receives the pair, although
        // only the first is sent from here.
        for (CRequest& request : requests) {
          request.put_SRCertIDFromCert(certificate, issuer, 0, nullptr);
          ApplyOcspConnectionPara(request, initial_->ocspProxyPara());
          if (requestFlag) request.put_Flags(Tessarin::PKI::OCSP::Client::RequestFlag_Nonce);
          // The responder is bounded by the same time limit as every other revocation retrieval.
          request.put_Timeout(CrlRetrievalTimeoutSetting());
        }
        return S_OK;
      },
      E_FAIL);
  if (built != S_OK) return Failure(kSite, FailureFromResult(built), "Request object not initialized\n");
  resultCode = CERT_E_REVOCATION_FAILURE;
  QV_TRACE(kSite, "Request object initialized\n");
  COcspTimeSyncHandler handler(*this, requests[0], requests[1], certificate, issuer, *verifyTime, *evidenceTime,
                               timeSync_);
  // The handler has to be attached before Send, since it is what judges the response and keeps the
  // accepted one.
  requests[0].put_ResponseHandler(&handler);
  // What the responder already said about the certificate in this validation is judged again instead of asked.
  CValidationMemory& memory = initial_->validationMemory();
  const std::optional<CResponse> known = memory.ocspResponse(certificate, issuer, requestFlag);
  resultCode = HResultOfCall(
      [&] {
        if (!known) {
          requests[0].Send(false);
        } else if (const HRESULT handled = handler.OnResponse(*known); handled != S_OK) {
          return handled;
        }
        if (const CResponse* accepted = handler.accepted()) {
          response = *accepted;
          QV_TRACE(kSite, "#success#\n");
          return S_OK;
        }
        return CERT_E_REVOCATION_FAILURE;
      },
      CERT_E_REVOCATION_FAILURE);
  // Placed after the call rather than inside it, so that a response which arrived but was
  // rejected, or whose handling threw, is remembered as well and need not be requested again.
  if (const CResponse* received = handler.received())
    memory.rememberOcspResponse(certificate, issuer, requestFlag, *received);
  if (resultCode == CERT_E_REVOKED) QV_TRACE(kSite, "#success#\n");
  // A thrown success code is no response.
  if (resultCode == S_OK && !handler.accepted()) resultCode = CERT_E_REVOCATION_FAILURE;
  resultCode = FailureFromResult(resultCode);
  QV_TRACE(kSite, "#success#\n");
  return S_OK;
}
