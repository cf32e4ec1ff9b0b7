#include "xades/XadesGetSignerCountImpl.h"

#include "support/CXMLXPathInternal.h"
#include "support/Trace.h"
#include "xades/CallerDocument.h"

DWORD XadesGetSignerCountImpl(LPCSTR pXPathString, const BYTE* pbSignedBlob, DWORD cbSignedBlob) {
  constexpr const char* kSite = "XadesGetSignerCountImpl";
  QV_ASSERT(kSite, pbSignedBlob);
  QV_TRACE(kSite, "Input parameters checked.\n");
  CCallerDocument caller(kSite, pbSignedBlob, cbSignedBlob);
  const CXmlDoc& doc = caller.doc;

  // The default selection was counted while the document was parsed: on a large document a second pass over the
  // tree would cost a third of the parse again.
  if (!pXPathString || !*pXPathString) return doc.signatureCount;
  CXMLXPathInternal xpath;
  const xmlNodeSetPtr nodes = xpath.GetNodesFromDoc(doc, CStringA(pXPathString));
  return nodes ? static_cast<DWORD>(nodes->nodeNr) : 0;
}
