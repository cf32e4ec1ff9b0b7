// Every certificate that one signature carries: its KeyInfo certificate, the certificates in the evidence of its
// signature time-stamp tokens, and its CertificateValues.
#ifndef TESSARIN_XADES_CERTIFICATE_VALUES_QUERY_H
#define TESSARIN_XADES_CERTIFICATE_VALUES_QUERY_H

#include <windows.h>
#include <xades.h>

#include <libxml/tree.h>

#include "support/CXMLDoc.h"

// A new array (released with XadesFreeBlobArray) of DER certificates, in this order: the KeyInfo certificate, per
// SignatureTimeStamp in document order the certificates its token's certificate-values attribute carries (nested
// tokens included; a token without unsigned attributes carries none), then the run of EncapsulatedX509Certificate
// elements of CertificateValues (up to the first element of another kind). Duplicates are kept; a stamp or value
// that does not decode is passed over. Never throws: a failure is returned (always a failure code), and *out is
// then not written; a previous value of *out is overwritten on success.
HRESULT GetCertificateValuesFromOneSignatureImpl(xmlNode* signature, CXmlDoc* doc, XADES_BLOB_ARRAY** out);

// The body of XadesGetCertificateValues: FALSE without last error when the XPath does not select exactly one
// signature; other failures are thrown.
BOOL XadesGetCertificateValuesImpl(LPCSTR pXPathString, const BYTE* pbSignedBlob, DWORD cbSignedBlob,
                                   XADES_BLOB_ARRAY** ppCertificates);

#endif
