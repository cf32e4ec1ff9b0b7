// The SigAndRefs time-stamp of an X Long type 1 signature being made: a token over the canonical SignatureValue,
// signature time-stamps and complete references, its authority's chain validated now.
#ifndef TESSARIN_XADES_SIG_AND_REFS_TIMESTAMP_H
#define TESSARIN_XADES_SIG_AND_REFS_TIMESTAMP_H

#include <windows.h>
#include <wincrypt.h>
#include <xades.h>

#include <libxml/tree.h>

#include "support/CXMLDoc.h"
#include "support/XadesAttributes.h"

// Appends SigAndRefsTimeStampV2 (ds:CanonicalizationMethod, then EncapsulatedTimeStamp) to unsignedSignPropNode,
// the token being over the canonical forms of nodes, in their order, under szHashAlgorithm; the request always asks
// for the authority's certificate. The authority's chain is validated at the current time without a revocation
// check of the authority's own certificate, and its evidence is not kept; the token is written as received.
// Failures are thrown; elements already appended stay.
void MakeXAdES_X_Long_Type_1(xmlNodePtr sgNode, xmlNodePtr unsignedSignPropNode, CXmlDoc* doc,
                             const CXmlNodeList& nodes, LPCSTR szHashAlgorithm, const XADES_ENDPOINT_PARA* tsa,
                             const XADES_ENDPOINT_PARA* tsaProxy, HCERTSTORE store,
                             const XADES_ENDPOINT_PARA* ocspProxy, BYTE requestFlag, DWORD flags);

#endif
