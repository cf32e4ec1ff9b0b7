/*
 * Judges a chain context's shape and trust status, and notes in the caller's stage word which kind
 * of element is being walked. CSingleChain and CChainStatus look at the context as a whole and
 * trace the reason before they fail it. CChainStageTracker judges nothing: it returns S_OK at each
 * element, so a revocation check that fails afterwards leaves its own element's stage in the word.
 */
#include "cades/ChainStatusObservers.h"

#include <string>

#include "support/Trace.h"
#include "tessarin/base/Utf.h"

namespace {

// "Subject = <friendly display name>" of the end certificate of the first simple chain; nothing when the name
// cannot be had.
void TraceSubject(const char* site, PCCERT_CHAIN_CONTEXT context) {
  if (context->cChain == 0 || context->rgpChain[0]->cElement == 0) return;
  PCCERT_CONTEXT cert = context->rgpChain[0]->rgpElement[0]->pCertContext;
  const DWORD length = CertGetNameStringW(cert, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
  if (length == 0) return;
  std::u16string name(length, u'\0');
  CertGetNameStringW(cert, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, name.data(), length);
  // The length counts the terminating null, which must not reach the converted text: a four-letter
  // name gives 5 and is cut back to 4.
  name.resize(length - 1);
  QV_TRACE(site, "Subject = %s\n", Tessarin::Utf16ToUtf8(name).c_str());
}

HRESULT Failure(const char* site, HRESULT hr, const char* message) {
  QV_TRACE(site, "#failure# HRESULT: (0x%08x)\n", static_cast<unsigned>(hr));
  QV_TRACE(site, "%s", message);
  return hr;
}

}  // namespace

HRESULT CSingleChain::chainContext(PCCERT_CHAIN_CONTEXT context) {
  static constexpr char kSite[] = "CSingleChain::chainContext";
  QV_TRACE(kSite, "#start#\n");
  if (context->cChain != 1) return Failure(kSite, CERT_E_CHAINING, "complex chain in context\n");
  QV_TRACE(kSite, "#success#\n");
  return S_OK;
}

HRESULT CChainStatus::chainContext(PCCERT_CHAIN_CONTEXT context) {
  static constexpr char kSite[] = "CChainStatus::chainContext";
  QV_TRACE(kSite, "#start#\n");
  const DWORD errors = context->TrustStatus.dwErrorStatus;
  const DWORD info = context->TrustStatus.dwInfoStatus;
  QV_TRACE_DETAIL(kSite, "dwErrorStatus = 0x%08x, acceptableStatus.dwErrorStatus = 0x%08x\n", errors,
                  acceptableErrorStatus_);
  QV_TRACE_DETAIL(kSite, "dwInfoStatus = 0x%08x, acceptableStatus.dwInfoStatus = 0x%08x\n", info,
                  acceptableInfoStatus_);
  // Only bits outside the mask fail, but the comparisons below take the whole word. With 0x40
  // acceptable, errors of 0x44 leave 0x04 (revoked) and fail, yet 0x44 is not exactly "revoked",
  // so the result is CERT_E_CHAINING.
  if (errors & ~acceptableErrorStatus_) {
    TraceSubject(kSite, context);
    if (errors == CERT_TRUST_IS_REVOKED)
      return Failure(kSite, CERT_E_REVOKED, "Unacceptable dwErrorStatus: CERT_TRUST_IS_REVOKED\n");
    if (errors == CERT_TRUST_IS_NOT_TIME_VALID)
      return Failure(kSite, CERT_E_EXPIRED, "Unacceptable dwErrorStatus: CERT_TRUST_IS_NOT_TIME_VALID\n");
    return Failure(kSite, CERT_E_CHAINING, "Unacceptable dwErrorStatus\n");
  }
  // Reached only when the error word is acceptable, so an error decides the result before an info
  // bit can.
  if (info & ~acceptableInfoStatus_) {
    TraceSubject(kSite, context);
    return Failure(kSite, CERT_E_CHAINING, "Unacceptable dwInfoStatus\n");
  }
  QV_TRACE(kSite, "#success#\n");
  return S_OK;
}

void CChainStageTracker::write(DWORD stage) const {
  // The process's pointer is read at each write, because validateChain attaches the word only
  // while it runs; a null pointer means that the caller wants no stage.
  if (DWORD* word = *stageWord_) *word = stage;
}

HRESULT CChainStageTracker::firstElement(PCERT_CHAIN_ELEMENT, PCERT_CHAIN_ELEMENT, DWORD, DWORD) {
  write(kChainStageEndCertificateRevocation);
  return S_OK;
}

HRESULT CChainStageTracker::middleElement(PCERT_CHAIN_ELEMENT, PCERT_CHAIN_ELEMENT, DWORD, DWORD) {
  write(kChainStageCaRevocation);
  return S_OK;
}

HRESULT CChainStageTracker::lastElement(PCERT_CHAIN_ELEMENT, DWORD, DWORD) {
  write(kChainStageCaRevocation);
  return S_OK;
}
