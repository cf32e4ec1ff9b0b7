/*
 * Classifies a signature by the qualifying properties found in its tree, and checks its claimed
 * signing time against the signer's certificate. Classification works on presence alone: no
 * digest, token or certificate is verified on the way. The two functions do not call each other,
 * but both start from the SignedProperties node and both look up SigningTime.
 */
#include "xades/SignatureForm.h"

#include <xades.h>

#include "support/Trace.h"
#include "support/XadesAttributes.h"

// The unsigned properties are tested from the richest form down. That order matters, since a
// signature that meets the XADES_A condition also meets the two conditions after it.
DWORD EvaluateSignatureType(xmlNodePtr signature) {
  constexpr char kSite[] = "EvaluateSignatureType";
  QV_TRACE(kSite, "EvaluateSignatureType() evaluating signature type...\n");
  xmlNodePtr sp = GetSignatureProperties(signature, true);
  if (!sp) {
    QV_TRACE(kSite, "EvaluateSignatureType() node \"SignedProperties\" not found. Actual type: XMLDSIG.\n");
    return XADES_XMLDSIG;
  }
  if (!GetSignedAttributesSigningCertificateV2(signature) || !GetSignedAttributesSigningTime(sp)) {
    QV_TRACE(kSite, "EvaluateSignatureType() node \"SigningCertificateV2\" and \"SigningCertificate\" or "
                    "\"SigningTime\" not found. Actual type: XMLDSIG.\n");
    return XADES_XMLDSIG;
  }
  xmlNodePtr usp = GetSignatureProperties(signature, false);
  if (!usp) {
    QV_TRACE(kSite, "EvaluateSignatureType() node \"UnsignedProperties\" not found. Actual type: XADES_BES.\n");
    return XADES_BES;
  }
  CXmlNodeList stamps, sigAndRefs, archive, certRefs, revRefs, certValues, revValues;
  GetUnsignedAttributesSignatureTimestamps(usp, stamps);
  GetUnsignedAttributesSigAndRefsTimestamps(usp, sigAndRefs);
  GetUnsignedAttributesArchiveTimeStamps(usp, archive);
  GetUnsignedAttributesCertRefs(usp, certRefs);
  GetUnsignedAttributesRevRefs(usp, revRefs);
  GetUnsignedAttributesCertValues(usp, certValues);
  GetUnsignedAttributesRevValues(usp, revValues);
  // The four lists count together. A signature with a signature time-stamp, certificate references
  // and certificate values but no revocation references fails this test and is reported as
  // XADES_T.
  const bool all4 = !certRefs.empty() && !revRefs.empty() && !certValues.empty() && !revValues.empty();
  if (all4 && !stamps.empty() && !sigAndRefs.empty() && !archive.empty()) {
    QV_TRACE(kSite, "EvaluateSignatureType() actual type: XADES_A.\n");
    return XADES_A;
  }
  if (all4 && !stamps.empty() && !sigAndRefs.empty()) {
    QV_TRACE(kSite, "EvaluateSignatureType() actual type: XADES_X_LONG_TYPE_1.\n");
    return XADES_X_LONG_TYPE_1;
  }
  if (!stamps.empty()) {
    QV_TRACE(kSite, "EvaluateSignatureType() actual type: XADES_T.\n");
    return XADES_T;
  }
  // Reached when UnsignedProperties exists but holds no signature time-stamp, even if other
  // unsigned properties are there.
  QV_TRACE(kSite, "EvaluateSignatureType() actual type: XADES_BES.\n");
  return XADES_BES;
}

HRESULT VerifyXadesSigningTime(xmlNodePtr signature, PCCERT_CONTEXT signer, Tessarin::CDateTime& time) {
  constexpr char kSite[] = "VerifyXadesSigningTime";
  const auto fail = [&](const char* message) {
    QV_TRACE(kSite, "%s", message);
    return E_INVALIDARG;
  };
  QV_TRACE(kSite, "VerifyXadesSigningTime() validating signing time...\n");
  xmlNodePtr sp = GetSignatureProperties(signature, true);
  if (!sp) return fail("Error: VerifyXadesSigningTime() Incorrect SignedProperties param.\n");
  xmlNodePtr st = GetSignedAttributesSigningTime(sp);
  if (!st) return fail("Error: VerifyXadesSigningTime() SigningTime node not found.\n");
  // An element without content has a null children pointer, so this test must come before the text
  // is read.
  if (!st->children || !st->children->content) return fail("Error: VerifyXadesSigningTime() SigningTime not set.\n");
  const char* text = reinterpret_cast<const char*>(st->children->content);
  if (!*text) return fail("Error: VerifyXadesSigningTime() Incorrect SigningTime node content.\n");

  // The output is assigned before the range checks, so the caller holds the parsed time even when
  // E_INVALIDARG follows.
  time = Tessarin::fromXsdDateTimeString(text);
  const FILETIME signedAt = time.getFileTime();
  // CompareFileTime gives 1 for a later first time and 0 for equal ones, so a signing time equal
  // to NotAfter passes.
  if (CompareFileTime(&signedAt, &signer->pCertInfo->NotAfter) > 0)
    return fail("Error: VerifyXadesSigningTime() incorrect time. XAdES-BES was created later than cert valid time.\n");
  if (CompareFileTime(&signedAt, &signer->pCertInfo->NotBefore) < 0)
    return fail("Error: VerifyXadesSigningTime() incorrect time. XAdES-BES was created early than cert valid time.\n");
  QV_TRACE(kSite, "VerifyXadesSigningTime() signing time validated.\n");
  return S_OK;
}
