// The signer, time-stamp authority and OCSP responder chain-policy providers.
// OpenSSL first: wincrypt.h defines names (X509_NAME, ...) that OpenSSL's headers use for their own types.
#include <openssl/x509v3.h>

#include "platform/crypt32/chain/policy_providers.h"

#include <algorithm>

#include "platform/crypt32/chain/cert.h"
#include "platform/crypt32/chain/policy_base.h"
#include "platform/core/ocsp_responder.h"

namespace tessarin::platform::policy {
namespace {

using chain::CertPtr;
using chain::ChainCert;

// Judges an already built chain for three uses: signing, time stamping and answering OCSP
// requests. Each verifier takes the first simple chain, applies the base policy with expiry
// waived, then checks validity at its own chosen time and the end certificate's usage. FALSE means
// the input could not be judged and sets E_INVALIDARG; TRUE means the verdict is in the status,
// which may still hold an error. The base policy resets that status, so it has to run before the
// later checks write to it.
BOOL Malformed() {
  SetLastError(static_cast<DWORD>(E_INVALIDARG));
  return FALSE;
}

const CERT_SIMPLE_CHAIN* FirstChain(PCCERT_CHAIN_CONTEXT chain) {
  // The count is tested before rgpChain[0] is read. A chain without elements counts as none, so
  // callers can use rgpElement[0] directly.
  return chain->cChain && chain->rgpChain[0]->cElement ? chain->rgpChain[0] : nullptr;
}

// The chain's own errors except time validity, which the providers judge at their own time; an unknown root is
// accepted when the caller pins roots itself.
bool ChainAcceptable(PCCERT_CHAIN_CONTEXT chain, DWORD flags, PCERT_CHAIN_POLICY_STATUS status) {
  DWORD baseFlags = CERT_CHAIN_POLICY_IGNORE_NOT_TIME_VALID_FLAG;
  if (flags & TESSARIN_POLICY_TRUST_POINTS_FLAG) baseFlags |= CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG;
  // On success the status is left at error 0 with both indexes -1. On failure it already holds the
  // base error, and the verifiers return it unchanged.
  JudgeBase(chain, baseFlags, status);
  return status->dwError == 0;
}

// The time of a TESSARIN_CHAIN_POLICY_TIME_PARA, or now.
FILETIME TimeOf(const CERT_CHAIN_POLICY_PARA* para, DWORD useNowFlag) {
  if (para && !(para->dwFlags & useNowFlag) && para->pvExtraPolicyPara) {
    auto* extra = static_cast<const TESSARIN_CHAIN_POLICY_TIME_PARA*>(para->pvExtraPolicyPara);
    // The size is tested before pTime is read, so a record that is too short, or has no time,
    // falls through to the current time.
    if (extra->cbSize >= sizeof *extra && extra->pTime) return *extra->pTime;
  }
  return chain::Now();
}

// The index of the first element not time-valid at t, or -1.
LONG FirstNotTimeValid(const CERT_SIMPLE_CHAIN& simple, const FILETIME& t) {
  // CertVerifyTimeValidity gives -1 before the period and 1 after it, so both count as not valid.
  // The scan starts at the end certificate, so the failing element nearest to it is reported.
  for (DWORD e = 0; e < simple.cElement; ++e)
    if (CertVerifyTimeValidity(const_cast<FILETIME*>(&t), simple.rgpElement[e]->pCertContext->pCertInfo) != 0)
      return static_cast<LONG>(e);
  return -1;
}

void SetError(PCERT_CHAIN_POLICY_STATUS status, HRESULT error, LONG element) {
  status->dwError = static_cast<DWORD>(error);
  // The verifiers look only at the first simple chain, so its index is always 0.
  status->lChainIndex = 0;
  status->lElementIndex = element;
}

bool HasEku(const ChainCert& c, const char* oid) {
  const auto eku = c.ExtendedKeyUsage();
  // A certificate without the extension fails here, although that means no restriction elsewhere:
  // the usage has to be named.
  return eku && std::find(eku->begin(), eku->end(), oid) != eku->end();
}

}  // namespace

BOOL VerifySigner(PCCERT_CHAIN_CONTEXT chain, const CERT_CHAIN_POLICY_PARA* para, PCERT_CHAIN_POLICY_STATUS status) {
  const CERT_SIMPLE_CHAIN* simple = FirstChain(chain);
  if (!simple) return Malformed();
  // para may be null, which means no flags and judgement at the current time.
  const DWORD flags = para ? para->dwFlags : 0;
  if (!ChainAcceptable(chain, flags, status)) return TRUE;
  const FILETIME t = TimeOf(para, TESSARIN_POLICY_USE_CURRENT_TIME_FLAG);
  // The whole chain has to be valid at t, not only the signer's certificate.
  if (const LONG e = FirstNotTimeValid(*simple, t); e >= 0) {
    SetError(status, CERT_E_EXPIRED, e);
    return TRUE;
  }
  const CertPtr end = ChainCert::From(simple->rgpElement[0]->pCertContext);
  if (!end) return Malformed();
  uint32_t bits = 0;
  // The extension may be absent. If present, one of the two bits is enough: non-repudiation alone
  // passes, key encipherment alone is a wrong usage.
  if (end->KeyUsage(bits) && !(bits & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)))
    SetError(status, CERT_E_WRONG_USAGE, 0);
  return TRUE;
}

BOOL VerifyTimeStampAuthority(PCCERT_CHAIN_CONTEXT chain, const CERT_CHAIN_POLICY_PARA* para,
                              PCERT_CHAIN_POLICY_STATUS status) {
  const CERT_SIMPLE_CHAIN* simple = FirstChain(chain);
  if (!simple) return Malformed();
  const DWORD flags = para ? para->dwFlags : 0;
  if (!ChainAcceptable(chain, flags, status)) return TRUE;
  // Without the stamp-time flag the record is not read: the authority is judged now.
  const FILETIME t = (flags & TESSARIN_POLICY_STAMP_TIME_FLAG) ? TimeOf(para, TESSARIN_POLICY_USE_CURRENT_TIME_FLAG)
                                                              : chain::Now();
  if (const LONG e = FirstNotTimeValid(*simple, t); e >= 0) {
    SetError(status, CERT_E_EXPIRED, e);
    return TRUE;
  }
  const CertPtr end = ChainCert::From(simple->rgpElement[0]->pCertContext);
  if (!end) return Malformed();
  const auto eku = end->ExtendedKeyUsage();
  // Time stamping must be the sole extended usage, and the extension must be critical. A
  // certificate that also lists code signing has size 2 and is refused. The size test also guards
  // the [0] access.
  if (!eku || eku->size() != 1 || (*eku)[0] != szOID_PKIX_KP_TIMESTAMP_SIGNING ||
      !end->ExtensionCritical(szOID_ENHANCED_KEY_USAGE))
    SetError(status, CERT_E_WRONG_USAGE, 0);
  return TRUE;
}

BOOL VerifyOcspResponder(PCCERT_CHAIN_CONTEXT chain, const CERT_CHAIN_POLICY_PARA* para,
                         PCERT_CHAIN_POLICY_STATUS status) {
  const CERT_SIMPLE_CHAIN* simple = FirstChain(chain);
  // Unlike the other two verifiers, this one needs both extra structures: one brings the
  // certificate ids, the other receives an answer for each.
  if (!simple || !para || !para->pvExtraPolicyPara || !status->pvExtraPolicyStatus) return Malformed();
  auto* extra = static_cast<const TESSARIN_OCSP_POLICY_PARA*>(para->pvExtraPolicyPara);
  auto* out = static_cast<TESSARIN_OCSP_POLICY_STATUS*>(status->pvExtraPolicyStatus);
  if (extra->cbSize < sizeof *extra || out->cbSize < sizeof *out || (extra->cCertId && !extra->rgCertId) ||
      (extra->cCertId && !out->rgdwAuthorized))
    return Malformed();
  out->dwExtraError = 0;
  out->fNoCheck = FALSE;
  // Cleared before the chain is judged, so a chain that fails the base policy leaves every id
  // unauthorised instead of holding the caller's old values.
  for (DWORD i = 0; i < extra->cCertId; ++i) out->rgdwAuthorized[i] = 0;
  if (!ChainAcceptable(chain, para->dwFlags, status)) return TRUE;

  const CertPtr responder = ChainCert::From(simple->rgpElement[0]->pCertContext);
  if (!responder) return Malformed();
  // Only recorded for the caller; it has no effect on the authorisation below.
  out->fNoCheck = responder->HasExtension(szOID_PKIX_OCSP_NOCHECK);
  const FILETIME t = extra->pTime ? *extra->pTime : chain::Now();
  // Only the responder's own validity is checked here, and the finding goes to dwExtraError, so
  // dwError stays 0. An expired responder is reported as such even if it also lacks the signing
  // usage.
  if (!responder->TimeValidAt(t))
    out->dwExtraError = TESSARIN_OCSP_POLICY_KEY_NOT_TIME_VALID;
  else if (!HasEku(*responder, szOID_PKIX_KP_OCSP_SIGNING))
    out->dwExtraError = TESSARIN_OCSP_POLICY_OCSP_SIGNING_MISSING;

  // A delegated responder must also carry its own usage and be valid; the issuing CA answers for itself.
  for (DWORD i = 0; i < extra->cCertId; ++i) {
    const OCSP_CERT_ID& id = extra->rgCertId[i];
    const core::ResponderAuthority authority = core::AuthorityForCertId(*simple, id);
    // With an expired responder, an id it answers as issuing CA can still get 1, while an id it
    // answers as a delegate gets 0.
    bool authorised = authority == core::ResponderAuthority::IssuingCa ||
                      (authority == core::ResponderAuthority::Delegated && out->dwExtraError == 0);
    // The callback can only withdraw an authorisation: it is not asked about ids already refused.
    if (authorised && extra->pfnIsOcspAuthorized) authorised = extra->pfnIsOcspAuthorized(chain, &id) != FALSE;
    out->rgdwAuthorized[i] = authorised ? 1 : 0;
  }
  return TRUE;
}

}  // namespace tessarin::platform::policy
