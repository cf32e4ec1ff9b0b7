#include "support/CXMLXPathInternal.h"

#include "support/Trace.h"

const char kDefaultSignatureXPath[] =
    "//*[local-name()='Signature' and namespace-uri()='http://www.w3.org/2000/09/xmldsig#']";

CXMLXPathInternal::~CXMLXPathInternal() {
  if (result) xmlXPathFreeObject(result);
  if (context) xmlXPathFreeContext(context);
}

xmlNodeSetPtr CXMLXPathInternal::GetNodesFromDoc(const CXmlDoc& doc, const CStringA& expression) {
  if (context) xmlXPathFreeContext(context);
  context = xmlXPathNewContext(doc.document);
  if (!context) {
    QV_TRACE("CXMLXPathInternal::GetNodesFromDoc", "Error: unable to create new XPath context\n");
    AtlThrow(kXmlParseError);
  }
  if (result) {
    xmlXPathFreeObject(result);
    result = nullptr;
  }
  result = xmlXPathEval(reinterpret_cast<const xmlChar*>(expression.GetString()), context);
  if (!result) {
    QV_TRACE("CXMLXPathInternal::GetNodesFromDoc", "Error: unable to evaluate xpath expression \"%s\"\n",
             expression.GetString());
    AtlThrow(kXmlParseError);
  }
  return result->nodesetval;
}
