// One walk of a document to be verified, in document order: the elements that carry a wsu:Id, the attributes named
// Id (in any namespace) and the ds:Signature elements. On a large document a walk of the tree costs a good part of
// what its canonicalisation costs, so the verification walks it once instead of once for each of the three.
#ifndef TESSARIN_XADES_DOCUMENT_SCAN_H
#define TESSARIN_XADES_DOCUMENT_SCAN_H

#include <libxml/tree.h>

#include <vector>

struct DocumentScan {
  // The elements of the document (those an XPath "//*" selects) looked at once; nothing is registered yet.
  explicit DocumentScan(xmlDocPtr doc);

  std::vector<xmlNodePtr> wsuElements;
  std::vector<xmlAttrPtr> idAttributes;
  std::vector<xmlNodePtr> signatures;
};

// Registers the attributes named Id as xmlSecAddIDs does from the root element with the one name "Id": in document
// order, a value that is no ID yet becomes one; a value that is already the ID of another attribute is reported and
// left as it is.
void RegisterIdAttributes(xmlDocPtr doc, const std::vector<xmlAttrPtr>& attributes);

#endif
