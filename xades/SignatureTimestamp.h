// The signature time-stamp of a signature being made (the T and X Long type 1 forms): a token over the canonical
// SignatureValue, its authority's chain validated at the token's time, and the token rewritten to carry that
// chain's evidence as CAdES attributes instead of its own certificates and CRLs.
#ifndef TESSARIN_XADES_SIGNATURE_TIMESTAMP_H
#define TESSARIN_XADES_SIGNATURE_TIMESTAMP_H

#include <windows.h>
#include <wincrypt.h>
#include <xades.h>

#include <libxml/tree.h>

#include "ades-core/InitialEvidence.h"
#include "support/CXMLDoc.h"
#include "support/XadesAttributes.h"
#include "tessarin/tsp/TspClient.h"

// Appends SignatureTimeStamp (ds:CanonicalizationMethod, then EncapsulatedTimeStamp) to unsignedSignPropNode, the
// token being over the canonical forms of nodes under hashOid. certReq 1 asks for the authority's certificate;
// without it in the token, the certificate is looked up in the caller's store and the certificates the signature
// carries. The authority's chain is validated at the token's time (OCSP, then CRL, for the authority itself) into
// sink, whose pool then goes into the token. *stamp receives the token as the authority returned it. S_OK; every
// failure is thrown, and elements already appended stay.
HRESULT MakeXAdES_T(xmlNodePtr sgNode, xmlNodePtr unsignedSignPropNode, CXmlDoc* doc, const CXmlNodeList& nodes,
                    LPCSTR szHashAlgorithm, const XADES_ENDPOINT_PARA* tsa, const XADES_ENDPOINT_PARA* tsaProxy,
                    HCERTSTORE store, const XADES_ENDPOINT_PARA* ocspProxy, CInitialEvidenceProxy* sink,
                    Tessarin::PKI::TSP::Client::CStamp* stamp, DWORD certReq, BYTE requestFlag, DWORD flags);

#endif
