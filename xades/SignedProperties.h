// The signed XAdES qualifying properties of a new signature (SigningTime and SigningCertificateV2, with the
// SignedInfo Reference that covers them), and the reader of an existing signature's signing-certificate reference.
#ifndef TESSARIN_XADES_SIGNED_PROPERTIES_H
#define TESSARIN_XADES_SIGNED_PROPERTIES_H

#include <windows.h>
#include <wincrypt.h>

#include <libxml/tree.h>

#include "platform/atl/CStringA.h"
#include "tessarin/asn1/OtherCertID.h"

struct XadesSignContext;

// Appends ds:Object/QualifyingProperties/SignedProperties/SignedSignatureProperties to the Signature (giving the
// Signature an Id when it has none) and the SignedProperties Reference to its SignedInfo. S_OK with the
// QualifyingProperties element, or E_INVALIDARG after the trace of the step that failed.
HRESULT AddSignedAttributes(xmlNodePtr signature, XadesSignContext* context, xmlNodePtr& qualifyingProperties);

BOOL MakeSigningTimeNode(xmlNodePtr signedSignatureProperties);
BOOL MakeSigningCertV2Node(xmlNodePtr signedSignatureProperties, const char* signedPropertiesId,
                           xmlNodePtr signature, XadesSignContext* context);
// Base64 (without blanks or line breaks) of the certificate's hash under the hash OID; a failing hash throws.
BOOL GetCertificateDigest(PCCERT_CONTEXT certificate, const char* hashOid, CStringA& base64);
// Base64 (without blanks or line breaks) of the DER IssuerSerial of the certificate.
BOOL GetIssuerSerialNumber(PCCERT_CONTEXT certificate, CStringA& base64);

// The signature's SigningCertificateV2 (else SigningCertificate) as an identifier: the certificate hash under the
// GOST hash OID of its digest method (none for a URI outside the table), with the issuer and serial of
// IssuerSerialV2 (never of a version 1 IssuerSerial). kXmlDsigError for missing elements, a decoding failure's
// HRESULT for undecodable digest text.
HRESULT ExtractSigningCertificateReference(xmlNodePtr signature, Tessarin::ASN1::COtherCertID& reference);

#endif
