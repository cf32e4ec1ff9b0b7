#include "xades/XadesGetSignerCountImpl.h"

#include "support/CXMLDoc.h"
#include "support/CXMLXPathInternal.h"
#include "support/Trace.h"
#include "xades/XmlInit.h"

DWORD XadesGetSignerCountImpl(LPCSTR pXPathString, const BYTE* pbSignedBlob, DWORD cbSignedBlob) {
  constexpr const char* kSite = "XadesGetSignerCountImpl";
  QV_ASSERT(kSite, pbSignedBlob);
  QV_TRACE(kSite, "Input parameters checked.\n");
  HRESULT _hr = libxml2_init();
  QV_CHECK_HR(kSite, _hr);
  CXmlErrorsHandlerScope errorsHandler;

  // The caller's bytes are parsed where they lie: a copy would double the memory a large document needs.
  CXmlDoc doc;
  _hr = doc.Import(reinterpret_cast<const char*>(pbSignedBlob), cbSignedBlob);
  QV_CHECK_HR(kSite, _hr);

  // The default selection was counted while the document was parsed: on a large document a second pass over the
  // tree would cost a third of the parse again.
  if (!pXPathString || !*pXPathString) return doc.signatureCount;
  CXMLXPathInternal xpath;
  const xmlNodeSetPtr nodes = xpath.GetNodesFromDoc(doc, CStringA(pXPathString));
  return nodes ? static_cast<DWORD>(nodes->nodeNr) : 0;
}
