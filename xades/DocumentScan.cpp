/*
 * Collects in a single pass the nodes that verification needs later, and registers Id attributes
 * from such a list. The lists hold bare pointers into the tree, so the document must outlive them.
 */
#include "xades/DocumentScan.h"

#include <libxml/valid.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/errors.h>

#include <cstring>

#include "support/CXMLXPathInternal.h"
#include "xades/CXMLDocPtrEx.h"

DocumentScan::DocumentScan(xmlDocPtr doc) {
  // Passing nullptr asks for the first element; one element may enter several lists.
  for (xmlNodePtr node = NextElementInDocumentOrder(doc, nullptr); node; node = NextElementInDocumentOrder(doc, node)) {
    if (CXMLDocPtrEx::HasWsuId(node)) wsuElements.push_back(node);
    for (xmlAttrPtr attribute = node->properties; attribute; attribute = attribute->next)
      if (std::strcmp(reinterpret_cast<const char*>(attribute->name), "Id") == 0) idAttributes.push_back(attribute);
    if (IsDsSignature(node)) signatures.push_back(node);
  }
}

void RegisterIdAttributes(xmlDocPtr doc, const std::vector<xmlAttrPtr>& attributes) {
  for (xmlAttrPtr attribute : attributes) {
    // The string is a copy owned here; an attribute without text can give null and is skipped.
    xmlChar* value = xmlNodeListGetString(doc, attribute->children, 1);
    if (!value) continue;
    xmlAttrPtr registered = xmlGetID(doc, value);
    if (!registered)
      xmlAddID(nullptr, doc, value, attribute);
    else if (registered != attribute)
      xmlSecError(XMLSEC_ERRORS_HERE, nullptr, nullptr, XMLSEC_ERRORS_R_INVALID_DATA,
                  "invalid data for 'id': actual='%s' and expected unique id (id already defined)",
                  reinterpret_cast<const char*>(value));
    // xmlAddID keeps its own copy of the value.
    xmlFree(value);
  }
}
