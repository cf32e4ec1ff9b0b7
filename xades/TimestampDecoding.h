// Time-stamp tokens as signatures carry them: the token of one stamp element, and the certificates that a CMS
// signer's unsigned attributes carry, nested signature time-stamp tokens included.
#ifndef TESSARIN_XADES_TIMESTAMP_DECODING_H
#define TESSARIN_XADES_TIMESTAMP_DECODING_H

#include <xades.h>

#include <libxml/tree.h>

#include "tessarin/tsp/TspClient.h"

// Imports the Base64 token of the stamp element's EncapsulatedTimeStamp child into stamp. False (traced) when the
// element has no such child or its text is no Base64; a token that does not import is thrown by the client.
bool DecodeTimestamp(xmlNodePtr stampNode, Tessarin::PKI::TSP::Client::CStamp& stamp);

// A new array (released with XadesFreeBlobArray) of the DER certificates in the CertificateValues attributes of
// the attributes and, before them where their attribute comes first, of the signature time-stamp tokens among
// them, recursively. Returns TRUE; failures are thrown.
BOOL CadesMsgGetCertificateValuesImplEx(const CRYPT_ATTRIBUTES* attributes, XADES_BLOB_ARRAY** certificates);

#endif
