#include "xades/XadesIsTypeEncodedImpl.h"

#include <xades.h>

#include "support/CXMLXPathInternal.h"
#include "support/Trace.h"
#include "xades/CallerDocument.h"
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
  CXMLXPathInternal xpath;
  const xmlNodeSetPtr nodes = xpath.GetNodesFromDoc(
      caller.doc, CStringA(pXPathString && *pXPathString ? pXPathString : kDefaultSignatureXPath));
  const int count = nodes ? nodes->nodeNr : 0;
  if (count == 0) {
    QV_TRACE(kSite, "Error: <Signature> nodes not found.\n");
    return FALSE;
  }
  if (count > 1) {
    QV_TRACE(kSite, "Error: more then one <Signature> found.\n");
    return FALSE;
  }
  QV_TRACE(kSite, "%d <Signature> node found.\n", count);
  const DWORD actual = EvaluateSignatureType(nodes->nodeTab[0]);
  const DWORD requested = dwXadesType == XADES_DEFAULT ? XADES_X_LONG_TYPE_1 : dwXadesType;
  *pbResult = actual == XADES_XMLDSIG ? requested == XADES_XMLDSIG : requested == XADES_XMLDSIG || requested <= actual;
  return TRUE;
}
