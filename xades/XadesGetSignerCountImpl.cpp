#include "xades/XadesGetSignerCountImpl.h"

#include "support/CXMLXPathInternal.h"
#include "support/Trace.h"
#include "xades/CallerDocument.h"

DWORD XadesGetSignerCountImpl(LPCSTR pXPathString, const BYTE* pbSignedBlob, DWORD cbSignedBlob) {
  constexpr const char* kSite = "XadesGetSignerCountImpl";
  QV_ASSERT(kSite, pbSignedBlob);
  QV_TRACE(kSite, "Input parameters checked.\n");
  // The default selection is counted while the document is parsed, and needs no tree: on a large document
  // building and freeing the tree would cost more than the parse itself.
  const bool defaultSelection = !pXPathString || !*pXPathString;
  CCallerDocument caller(kSite, pbSignedBlob, cbSignedBlob,
                         defaultSelection ? CXmlDoc::Content::CountOnly : CXmlDoc::Content::Tree);
  const CXmlDoc& doc = caller.doc;
  if (defaultSelection) return doc.signatureCount;
  CXMLXPathInternal xpath;
  const xmlNodeSetPtr nodes = xpath.GetNodesFromDoc(doc, CStringA(pXPathString));
  return nodes ? static_cast<DWORD>(nodes->nodeNr) : 0;
}
