// The unsigned qualifying properties that a signature's form asks for, added right after xmlsec signed it.
#ifndef TESSARIN_XADES_UNSIGNED_ATTRIBUTES_H
#define TESSARIN_XADES_UNSIGNED_ATTRIBUTES_H

#include <windows.h>

#include <libxml/tree.h>

#include "support/CXMLDoc.h"

struct XadesSignContext;

// XMLDSig and BES signatures get none: S_OK. The time-stamped forms (T, X Long type 1) are not made yet: E_NOTIMPL
// before anything is added.
HRESULT AddUnsignedAttributes(CXmlDoc& document, xmlNodePtr signature, XadesSignContext* context,
                              xmlNodePtr qualifyingProperties);

#endif
