/*
 * Receives the responder's answer, brings it level with the verification time if asked to, and has
 * the owning check judge it. OnResponse works on a copy, which synchronise replaces with each
 * re-sent response and judge then passes to verifyCertificateInOcspResponse. Only a good verdict
 * fills accepted_, while received_ is filled whatever the outcome.
 */
#include "cades/OcspCheck.h"

#include "support/CaughtHResult.h"
#include "support/Trace.h"

namespace {

using Tessarin::CDateTime;
using Tessarin::CDateTimeSpan;

constexpr char kSite[] = "COcspCheck::COcspTimeSyncHandler::OnResponse";
// From the second re-send on, the wait before it is at least this long.
constexpr LONGLONG kMinRetryWaitMs = 200;

}  // namespace

COcspCheck::COcspTimeSyncHandler::COcspTimeSyncHandler(COcspCheck& check, CRequest& first, CRequest& second,
                                                       PCCERT_CONTEXT certificate, PCCERT_CONTEXT issuer,
                                                       FILETIME verifyTime, FILETIME evidenceTime, BYTE timeSync)
    : check_(check),
      first_(first),
      second_(second),
      certificate_(certificate),
      issuer_(issuer),
      verifyTime_(verifyTime),
      evidenceTime_(evidenceTime),
      timeSync_(timeSync) {}

HRESULT COcspCheck::COcspTimeSyncHandler::OnResponse(const CResponse& response) {
  QV_TRACE(kSite, "Response from OCSP server recieved\n");
  CResponse current = response;
  if (timeSync_) {
    const HRESULT hr = synchronise(current);
    // Stored before the result is looked at, so received() gives the last response even when
    // synchronisation failed.
    received_ = current;
    if (hr != S_OK) return FailureFromResult(hr);
  } else {
    received_ = current;
  }
  return judge(current);
}

// Re-sends the request until the responder's thisUpdate is not before the verification time.
HRESULT COcspCheck::COcspTimeSyncHandler::synchronise(CResponse& current) {
  const CDateTime verifyTime(verifyTime_);
  const CDateTime start = CDateTime::Now();
  for (int retries = 1;; ++retries) {
    const DWORD index = current.get_SRIndexByCert(certificate_, issuer_);
    if (index == Tessarin::PKI::OCSP::Client::kNoSingleResponse) return S_OK;  // judged unknown
    if (verifyTime <= current.get_SRThisUpdate(index)) return S_OK;
    QV_TRACE(kSite, "stampTime >= response.get_SRThisUpdate(index)\n");
    const CDateTime producedAt = current.get_ProducedAt();
    // The response was produced after the verification time and still carries an older thisUpdate,
    // so thisUpdate does not follow the responder's clock and waiting would not help. Example:
    // verification 12:00:00, producedAt 12:00:05, thisUpdate 11:00:00.
    if (verifyTime < producedAt) {
      QV_TRACE(kSite, "OCSP sets thisUpdate from CRL. Cannot use such service for CAdES.\n");
      return kOcspTimeOutOfSync;
    }
    // Not negative, since producedAt is at most the verification time here. With 12:00:30 against
    // 12:00:10 the wait is 20000 ms; a gap of 61 seconds is refused.
    const CDateTimeSpan behind = verifyTime - producedAt;
    if (behind > CDateTimeSpan::OneMinute()) {
      QV_TRACE(kSite, "(%d) > 60 sec : TSP and OCSP time is out of sync\n",
               static_cast<int>(behind / CDateTimeSpan::OneSecond()));
      return kOcspTimeOutOfSync;
    }
    LONGLONG waitMs = behind.totalMilliseconds();
    // The gap can be zero when producedAt equals the verification time but thisUpdate is older;
    // the minimum keeps later rounds from re-sending without a pause.
    if (retries >= 2 && waitMs < kMinRetryWaitMs) waitMs = kMinRetryWaitMs;
    QV_TRACE(kSite, "waiting %d miliseconds\n", static_cast<int>(waitMs));
    Sleep(static_cast<DWORD>(waitMs));
    // Counted from the start of the loop, so waits and sends of all rounds add up: waits of 50 and
    // then 20 seconds end here, before another request goes out.
    if (CDateTime::Now() - start > CDateTimeSpan::OneMinute()) {
      QV_TRACE(kSite, "Waiting for TSP and OCSP time synchronization exceed 1 minute\n");
      return CERT_E_REVOCATION_FAILURE;
    }
    const HRESULT hr = HResultOfCall(
        [&] {
          // Addresses the second request to the responder the first one used, as another
          // responder's clock would say nothing about this one.
          second_.put_OCSPAddress(first_.get_OCSPAddress().c_str());
          current = second_.Send(false);
          return S_OK;
        },
        CERT_E_REVOCATION_FAILURE);
    if (hr != S_OK) return hr;
    QV_TRACE(kSite, "Response from OCSP server recieved\n");
  }
}

HRESULT COcspCheck::COcspTimeSyncHandler::judge(const CResponse& current) {
  DWORD status = kOcspStatusUnknown;
  const HRESULT hr = HResultOfCall(
      [&] {
        // Freshness is applied only when time synchronisation is on.
        return check_.verifyCertificateInOcspResponse(certificate_, issuer_, current, &verifyTime_, &evidenceTime_,
                                                      status, timeSync_);
      },
      E_FAIL);
  if (hr != S_OK) return FailureFromResult(hr);
  if (status == kOcspStatusGood) {
    QV_TRACE(kSite, "Response from OCSP server verified\n");
    accepted_ = current;
    return S_OK;
  }
  if (status == kOcspStatusRevoked) {
    QV_TRACE(kSite, "Status of certificate in OCSP response is revoked\n");
    return CERT_E_REVOKED;
  }
  return CERT_E_REVOCATION_FAILURE;
}
