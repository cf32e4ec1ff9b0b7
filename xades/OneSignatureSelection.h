// The one signature that a query is about: the XPath (NULL or empty: every ds:Signature) must select exactly one
// node of the caller's document.
#ifndef TESSARIN_XADES_ONE_SIGNATURE_SELECTION_H
#define TESSARIN_XADES_ONE_SIGNATURE_SELECTION_H

#include <windows.h>

#include <libxml/tree.h>

#include "support/CXMLDoc.h"

// The selected node, or NULL after the trace "nodes not found" or "more then one" under site; XPath errors throw.
xmlNodePtr SelectOneSignature(const char* site, const CXmlDoc& doc, LPCSTR pXPathString);

#endif
