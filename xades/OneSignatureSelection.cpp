/*
 * Runs the caller's XPath, or the default signature query when that text is null or empty, and
 * accepts the result when it holds exactly one node.
 */
#include "xades/OneSignatureSelection.h"

#include "support/CXMLXPathInternal.h"
#include "support/Trace.h"

xmlNodePtr SelectOneSignature(const char* site, const CXmlDoc& doc, LPCSTR pXPathString) {
  CXMLXPathInternal xpath;
  const xmlNodeSetPtr nodes =
      xpath.GetNodesFromDoc(doc, CStringA(pXPathString && *pXPathString ? pXPathString : kDefaultSignatureXPath));
  // A null node set counts as zero matches.
  const int count = nodes ? nodes->nodeNr : 0;
  if (count == 0) {
    QV_TRACE(site, "Error: <Signature> nodes not found.\n");
    return nullptr;
  }
  if (count > 1) {
    QV_TRACE(site, "Error: more then one <Signature> found.\n");
    return nullptr;
  }
  QV_TRACE(site, "%d <Signature> node found.\n", count);
  return nodes->nodeTab[0];
}
