#include "support/CXMLXPathInternal.h"

#include <libxml/xpathInternals.h>

#include <cstring>

#include "support/Trace.h"
#include "support/XmlNamespaces.h"

bool IsDsSignature(xmlNodePtr node) {
  return node->ns && node->ns->href && std::strcmp(reinterpret_cast<const char*>(node->name), "Signature") == 0 &&
         std::strcmp(reinterpret_cast<const char*>(node->ns->href), kDsNamespace) == 0;
}

namespace {

// The node set of the default selection, found by walking the elements in document order: what the XPath engine
// returns for the expression, at a fraction of the cost on large documents.
xmlXPathObjectPtr SelectDsSignatures(xmlDocPtr doc) {
  xmlXPathObjectPtr set = xmlXPathNewNodeSet(nullptr);
  if (!set) return nullptr;
  for (xmlNodePtr node = NextElementInDocumentOrder(doc, nullptr); node; node = NextElementInDocumentOrder(doc, node))
    if (IsDsSignature(node) && xmlXPathNodeSetAddUnique(set->nodesetval, node) < 0) {
      xmlXPathFreeObject(set);
      return nullptr;
    }
  return set;
}

}  // namespace

xmlNodePtr NextElementInDocumentOrder(xmlDocPtr doc, xmlNodePtr element) {
  // The node after `node` once its subtree is done: its next sibling, else that of the nearest element ancestor.
  auto after = [](xmlNodePtr node) -> xmlNodePtr {
    while (node && !node->next) {
      node = node->parent;
      if (node && node->type != XML_ELEMENT_NODE) return nullptr;
    }
    return node ? node->next : nullptr;
  };
  xmlNodePtr node = !element ? (doc ? doc->children : nullptr) : element->children ? element->children : after(element);
  while (node && node->type != XML_ELEMENT_NODE) node = after(node);  // only elements are entered
  return node;
}

const char kDefaultSignatureXPath[] =
    "//*[local-name()='Signature' and namespace-uri()='http://www.w3.org/2000/09/xmldsig#']";

CXMLXPathInternal::~CXMLXPathInternal() {
  if (result) xmlXPathFreeObject(result);
  if (context) xmlXPathFreeContext(context);
}

xmlNodeSetPtr CXMLXPathInternal::GetNodesFromDoc(const CXmlDoc& doc, const CStringA& expression) {
  return GetNodesFromDoc(doc, expression, {});
}

xmlNodeSetPtr CXMLXPathInternal::GetNodesFromDoc(const CXmlDoc& doc, const CStringA& expression,
                                                 std::initializer_list<XPathVariable> variables) {
  if (context) xmlXPathFreeContext(context);
  context = xmlXPathNewContext(doc.document);
  if (!context) {
    QV_TRACE("CXMLXPathInternal::GetNodesFromDoc", "Error: unable to create new XPath context\n");
    AtlThrow(kXmlParseError);
  }
  for (const XPathVariable& variable : variables) {
    // A registered value belongs to the context; one that could not be registered is still ours.
    xmlXPathObjectPtr value = xmlXPathNewCString(variable.value);
    if (!value || xmlXPathRegisterVariable(context, reinterpret_cast<const xmlChar*>(variable.name), value) != 0) {
      xmlXPathFreeObject(value);
      QV_TRACE("CXMLXPathInternal::GetNodesFromDoc", "Error: unable to bind xpath variable $%s\n", variable.name);
      AtlThrow(kXmlParseError);
    }
  }
  if (result) {
    xmlXPathFreeObject(result);
    result = nullptr;
  }
  result = expression == kDefaultSignatureXPath
               ? SelectDsSignatures(doc.document)
               : xmlXPathEval(reinterpret_cast<const xmlChar*>(expression.GetString()), context);
  if (!result) {
    QV_TRACE("CXMLXPathInternal::GetNodesFromDoc", "Error: unable to evaluate xpath expression \"%s\"\n",
             expression.GetString());
    AtlThrow(kXmlParseError);
  }
  return result->nodesetval;
}
