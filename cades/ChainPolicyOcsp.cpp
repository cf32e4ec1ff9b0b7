/*
 * Supplies the extra parameter and status blocks of the OCSP responder chain policy and judges
 * what the policy call wrote into them. extraPolicyPara and extraPolicyStatus must run before the
 * call and verifyExtraStatus after it. Position i in certIds_ ties everything together: view i
 * describes that identifier, and verdict i in status_ belongs to it. With a response present, the
 * verdicts go on to the check of its single responses.
 */
#include "cades/ChainPolicyOcsp.h"

#include <utility>

#include "cades/ChainPolicyTrace.h"
#include "platform/atl/exceptions.h"
#include "support/CaughtHResult.h"
#include "support/Trace.h"
#include "tessarin/base/Error.h"
#include "tessarin/ocsp/OcspAuthorization.h"

// Both structures cross a binary interface, so their layout is pinned here. The offsets assume
// 8-byte pointers: pTime sits at 8, after a 4-byte size and 4 bytes of padding. A build with
// 4-byte pointers stops at this assertion.
static_assert(sizeof(TESSARIN_OCSP_POLICY_PARA) == 40 && offsetof(TESSARIN_OCSP_POLICY_PARA, pTime) == 8 &&
              offsetof(TESSARIN_OCSP_POLICY_PARA, cCertId) == 16 &&
              offsetof(TESSARIN_OCSP_POLICY_PARA, rgCertId) == 24 &&
              offsetof(TESSARIN_OCSP_POLICY_PARA, pfnIsOcspAuthorized) == 32);
static_assert(sizeof(TESSARIN_OCSP_POLICY_STATUS) == 32 && offsetof(TESSARIN_OCSP_POLICY_STATUS, dwExtraError) == 4 &&
              offsetof(TESSARIN_OCSP_POLICY_STATUS, fNoCheck) == 16 &&
              offsetof(TESSARIN_OCSP_POLICY_STATUS, rgdwAuthorized) == 24);

namespace {

constexpr char kSite[] = "COcspPolicyVerification::verifyExtraStatus";

struct ExtraError {
  DWORD value;
  HRESULT result;
  const char* message;
};

// The provider's extra error values, compared as a whole; any other non-zero value is a wrong usage.
constexpr ExtraError kExtraErrors[] = {
    {TESSARIN_OCSP_POLICY_KEY_NOT_TIME_VALID, CERT_E_EXPIRED, "Certificate's private key is not time valid\n"},
    {TESSARIN_OCSP_POLICY_KEY_NOT_TIME_VALID_CRL, CERT_E_EXPIRED,
     "Certificate's private key is not time valid for CRL\n"},
    {TESSARIN_OCSP_POLICY_NO_CRITICAL_EKU, CERT_E_WRONG_USAGE, "There is not critical EKU in certificate\n"},
    {TESSARIN_OCSP_POLICY_MORE_THAN_ONE_EKU, CERT_E_WRONG_USAGE, "There is more than one EKU in certificate\n"},
    {TESSARIN_OCSP_POLICY_WRONG_USAGE, CERT_E_WRONG_USAGE, "The certificate is not valid for the requested usage\n"},
    {TESSARIN_OCSP_POLICY_KEY_USAGE_MISSING, CERT_E_WRONG_USAGE,
     "The Key Usage bits 'digitalSignature' and 'nonRepudation' are required, but not present\n"},
    {TESSARIN_OCSP_POLICY_OCSP_SIGNING_MISSING, CERT_E_WRONG_USAGE,
     "The OCSPSigning certificate extension is required, but not present\n"},
};

// Call this with a non-zero value only, since zero matches no entry and would be reported as a
// wrong usage. A value that combines several codes takes the same fallback unless the table lists
// exactly that value.
HRESULT ExtraErrorResult(DWORD extraError) {
  for (const ExtraError& e : kExtraErrors)
    if (e.value == extraError) return TraceChainFailure(kSite, e.result, e.message);
  return TraceChainFailure(kSite, CERT_E_WRONG_USAGE, "The certificate is not valid for the requested usage\n");
}

}  // namespace

// The response is kept as a plain pointer, so it must outlive this object and all its clones. NULL
// is allowed and switches off the single response checks.
COcspPolicyVerification::COcspPolicyVerification(std::vector<Tessarin::PKI::OCSP::CCertID> certIds,
                                                 const Tessarin::PKI::OCSP::Client::CResponse* response,
                                                 bool ocspAuthorized, bool requireNoCheck)
    : CChainPolicyVerification(kOcspResponderChainPolicyId, 0),
      requireNoCheck_(requireNoCheck),
      certIds_(std::move(certIds)),
      response_(response),
      ocspAuthorized_(ocspAuthorized),
      status_(std::make_shared<std::vector<DWORD>>()) {}

// The views point into the identifiers of the object they were built for: a copy builds its own.
COcspPolicyVerification::COcspPolicyVerification(const COcspPolicyVerification& other)
    : CChainPolicyVerification(other),
      requireNoCheck_(other.requireNoCheck_),
      certIds_(other.certIds_),
      response_(other.response_),
      ocspAuthorized_(other.ocspAuthorized_),
      status_(other.status_) {}

// The clone shares the verdict vector with its source, so extraPolicyStatus on either one resets
// the verdicts for both. It starts without views and builds them on its first extraPolicyPara.
CChainObserver* COcspPolicyVerification::clone() const { return new COcspPolicyVerification(*this); }

void* COcspPolicyVerification::extraPolicyPara() {
  // Differing sizes mean that the views are not built yet; later calls reuse them. With no
  // identifiers both sizes are 0 and there is nothing to build.
  if (views_.size() != certIds_.size()) {
    views_.clear();
    serials_.clear();
    // Reserving up front keeps emplace_back from relocating the blobs that earlier views point
    // into.
    serials_.reserve(certIds_.size());
    for (const Tessarin::PKI::OCSP::CCertID& id : certIds_) {
      // The encoded serial number is a new value, so serials_ keeps it alive for the view. The
      // other view fields borrow from the identifier itself.
      const Tessarin::CBlob& serial = serials_.emplace_back(id.get_serialNumber().encode());
      OCSP_CERT_ID view{};
      view.HashAlgorithm.pszObjId = const_cast<LPSTR>(id.get_hashAlgorithm().get_algorithm());
      view.IssuerNameHash = {id.get_issuerNameHash().cbData(), const_cast<BYTE*>(id.get_issuerNameHash().pbData())};
      view.IssuerKeyHash = {id.get_issuerKeyHash().cbData(), const_cast<BYTE*>(id.get_issuerKeyHash().pbData())};
      view.SerialNumber = {serial.cbData(), const_cast<BYTE*>(serial.pbData())};
      views_.push_back(view);
    }
  }
  // Filled anew on each call, so the time and the view pointer are current. The block is a member,
  // and the returned pointer is valid as long as this object. Without authorization the callback
  // is null.
  para_ = {sizeof para_, time(), static_cast<DWORD>(views_.size()), views_.empty() ? nullptr : views_.data(),
           ocspAuthorized_ ? &IsOCSPAuthorized : nullptr};
  return &para_;
}

// Zeroed before each call, the verdicts included, so that no verdict of an earlier call survives.
void* COcspPolicyVerification::extraPolicyStatus() {
  // The vector is sized before its address is taken, because assign can move the storage. Three
  // identifiers give three zero verdicts, matching the count in the parameter block.
  status_->assign(certIds_.size(), 0);
  extraStatus_ = {sizeof extraStatus_, 0, 0, FALSE, status_->empty() ? nullptr : status_->data()};
  return &extraStatus_;
}

// The checks run from the policy's own error through the NoCheck requirement to the single
// responses, and the first failure is the result.
HRESULT COcspPolicyVerification::verifyExtraStatus(void* extraStatus) {
  const auto* status = static_cast<const TESSARIN_OCSP_POLICY_STATUS*>(extraStatus);
  if (status->dwExtraError != 0) return ExtraErrorResult(status->dwExtraError);
  if (requireNoCheck_ && !status->fNoCheck)
    return TraceChainFailure(kSite, CERT_E_REVOCATION_FAILURE,
                             "NoCheck is required but missing from OCSP certificate\n");
  if (!response_) return S_OK;
  // Lookup and verification can throw; here that becomes an HRESULT like the other verdicts.
  try {
    return verifySingleResponses();
  } catch (...) {
    // The OCSP libraries' codes as they are; a non-failing one, or an exception of another kind, as E_FAIL.
    const HRESULT hr = CaughtHResult(E_FAIL);
    return FAILED(hr) ? hr : E_FAIL;
  }
}

// Finds each response by its identifier, because its index in the response need not equal i:
// identifier 0 may be answered by single response 2. The verdict is still read at i. The first
// result other than S_OK ends the loop, and a positive one is returned as a failure.
HRESULT COcspPolicyVerification::verifySingleResponses() const {
  for (size_t i = 0; i < certIds_.size(); ++i) {
    const DWORD index = response_->get_SRIndexByCertID(certIds_[i]);
    const HRESULT verified = response_->VerifySR(index, nullptr, (*status_)[i] != 0);
    if (verified != S_OK) {
      QV_TRACE(kSite, "Exception thrown: _hr\n");
      return FailureFromResult(verified);
    }
  }
  return S_OK;
}
