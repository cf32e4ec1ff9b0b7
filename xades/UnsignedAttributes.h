// The unsigned qualifying properties that a signature's form asks for, added right after xmlsec signed it.
#ifndef TESSARIN_XADES_UNSIGNED_ATTRIBUTES_H
#define TESSARIN_XADES_UNSIGNED_ATTRIBUTES_H

#include <windows.h>

#include <libxml/tree.h>

#include "support/CXMLDoc.h"

struct XadesSignContext;

// XMLDSig and BES signatures get none. T gets UnsignedProperties with the signature time-stamp; X Long type 1 then
// the signer's chain validated at the stamp's time (its end certificate by OCSP only), the references and values of
// that chain and the SigAndRefs time-stamp over SignatureValue, the signature time-stamps and the references.
// S_OK; E_INVALIDARG for a missing element (a signature without SignatureTimeStamp never gets a SigAndRefs
// time-stamp); MakeXAdES_T's HRESULT; other failures are thrown. The partly extended document is the caller's to
// discard.
HRESULT AddUnsignedAttributes(CXmlDoc& document, xmlNodePtr signature, XadesSignContext* context,
                              xmlNodePtr qualifyingProperties);

#endif
