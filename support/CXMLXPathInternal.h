// CXMLXPathInternal: one XPath 1.0 evaluation over a document; the node set it returns lives as long as the object.
#ifndef TESSARIN_SUPPORT_CXMLXPATHINTERNAL_H
#define TESSARIN_SUPPORT_CXMLXPATHINTERNAL_H

#include <libxml/xpath.h>

#include <initializer_list>

#include "platform/atl/CStringA.h"
#include "support/CXMLDoc.h"

// Every element named Signature in the XMLDSig namespace, at any depth: the selection used when the caller gives
// no expression (NULL or empty).
extern const char kDefaultSignatureXPath[];

// Whether the node is an element named Signature in the XMLDSig namespace (what the default selection selects).
bool IsDsSignature(xmlNodePtr node);

// The element after `element` in document order (the first of the document for NULL), NULL after the last: the
// elements the XPath descendant axis visits, which enters neither the DTD nor entity references.
xmlNodePtr NextElementInDocumentOrder(xmlDocPtr doc, xmlNodePtr element);

// A string bound to $name for one evaluation: how a value taken from a document enters an expression, so that no
// document text ever becomes part of the expression itself.
struct XPathVariable {
  const char* name;
  const char* value;
};

class CXMLXPathInternal {
 public:
  CXMLXPathInternal() = default;
  ~CXMLXPathInternal();
  CXMLXPathInternal(const CXMLXPathInternal&) = delete;
  CXMLXPathInternal& operator=(const CXMLXPathInternal&) = delete;

  // Evaluates expression over the document (no namespaces registered) and returns the result's node set, NULL when
  // the result holds none. Throws kXmlParseError when the context cannot be made or the evaluation fails.
  xmlNodeSetPtr GetNodesFromDoc(const CXmlDoc& doc, const CStringA& expression);
  // The same with string variables bound in the context; a variable that cannot be bound throws kXmlParseError.
  xmlNodeSetPtr GetNodesFromDoc(const CXmlDoc& doc, const CStringA& expression,
                                std::initializer_list<XPathVariable> variables);

  xmlXPathObjectPtr result = nullptr;
  xmlXPathContextPtr context = nullptr;
};

#endif
