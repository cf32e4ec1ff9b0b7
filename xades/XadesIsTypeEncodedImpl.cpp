/*
 * Answers whether the one selected signature reaches a requested form: the type word is validated,
 * the document parsed, one signature selected and its actual form compared with the request.
 */
#include "xades/XadesIsTypeEncodedImpl.h"

#include <xades.h>

#include "support/Trace.h"
#include "xades/CallerDocument.h"
#include "xades/OneSignatureSelection.h"
#include "xades/SignatureForm.h"

BOOL XadesIsTypeEncodedImpl(LPCSTR pXPathString, const BYTE* pbSignedBlob, DWORD cbSignedBlob, DWORD dwXadesType,
                            BOOL* pbResult) {
  constexpr char kSite[] = "XadesIsTypeEncodedImpl";
  QV_ASSERT(kSite, pbSignedBlob);
  QV_ASSERT(kSite, pbResult);
  QV_TRACE(kSite, "Input parameters checked.\n");
  const DWORD dwRealXadesType = dwXadesType & 0xFFF0u;
  const DWORD dwSignatureType = dwXadesType & 0xFu;
  QV_ASSERT(kSite, (XADES_XMLDSIG == dwRealXadesType) || (XADES_DEFAULT == dwRealXadesType) ||
                       (XADES_A == dwRealXadesType) || (XADES_X_LONG_TYPE_1 == dwRealXadesType) ||
                       (XADES_BES == dwRealXadesType) || (XADES_T == dwRealXadesType));
  QV_ASSERT(kSite, (0 == HIWORD(dwXadesType)) && (0 == dwSignatureType));

  CCallerDocument caller(kSite, pbSignedBlob, cbSignedBlob);
  const xmlNodePtr signature = SelectOneSignature(kSite, caller.doc, pXPathString);
  if (!signature) return FALSE;
  const DWORD actual = EvaluateSignatureType(signature);
  // The comparison relies on the form constants rising from weaker to stronger forms, so the
  // default is replaced by a concrete form first. Plain XMLDSig is handled apart: a plain
  // signature satisfies only a plain request, while a XAdES signature satisfies a plain request
  // too.
  const DWORD requested = dwXadesType == XADES_DEFAULT ? XADES_X_LONG_TYPE_1 : dwXadesType;
  *pbResult = actual == XADES_XMLDSIG ? requested == XADES_XMLDSIG : requested == XADES_XMLDSIG || requested <= actual;
  return TRUE;
}
