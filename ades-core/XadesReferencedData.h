// The long-term evidence of a XAdES signature: its certificate and revocation references and values read from the
// unsigned signature properties into the CAdES types.
#ifndef TESSARIN_ADES_CORE_XADES_REFERENCED_DATA_H
#define TESSARIN_ADES_CORE_XADES_REFERENCED_DATA_H

#include <windows.h>
#include <wincrypt.h>

#include <libxml/tree.h>

#include <memory>

#include "ades-core/ReferencedValidationData.h"
#include "cades/CadesReferences.h"
#include "support/XadesAttributes.h"
#include "tessarin/asn1/CertificateValues.h"
#include "tessarin/asn1/OtherCertID.h"

// Reads CompleteCertificateRefs (or V2), CompleteRevocationRefs, CertificateValues and RevocationValues (each list
// holds at most one element; an empty list is an absent property) and appends what they hold to the four outputs:
// one identifier per Cert, one CCrlOcspRef per call, one certificate value per EncapsulatedX509Certificate, the CRL
// and OCSP values as DER. All or nothing: on a failure (thrown) the outputs are as they were.
void ExtractAttributesXades(xmlNodePtr unsignedSignatureProperties, const CXmlNodeList& certRefElements,
                            const CXmlNodeList& revRefElements, const CXmlNodeList& certValueElements,
                            const CXmlNodeList& revValueElements, Tessarin::ASN1::COtherCertIDList& certRefs,
                            Tessarin::PKI::CAdES::CCompleteRevocationRefs& revRefs,
                            Tessarin::ASN1::CCertificateValues& certValues,
                            Tessarin::PKI::CAdES::CRevocationValues& revValues);

class SignaturePolicy;

// Reads the evidence as ExtractAttributesXades does and fills a new record from it: the signer store holds the
// KeyInfo certificate (*keyInfoCertificate may be NULL), the signer is the candidate that the signing-certificate
// reference names, and the CRLs of every available store follow the CRL values. *status is 1 while the properties
// are read, then as the fill sets it. A missing signing-certificate reference is CRYPT_E_NO_SIGNER unless the
// policy is the caller's; a signer that is not found is HRESULT_FROM_WIN32(ERROR_NOT_FOUND). Failures are thrown
// and leave *record untouched.
void ExtractReferencedValidationDataXades(std::unique_ptr<ReferencedValidationData>& record,
                                          const Tessarin::ASN1::COtherCertID& signingCertificateRef,
                                          const PCCERT_CONTEXT* keyInfoCertificate,
                                          xmlNodePtr unsignedSignatureProperties,
                                          const CXmlNodeList& certRefElements, const CXmlNodeList& revRefElements,
                                          const CXmlNodeList& certValueElements,
                                          const CXmlNodeList& revValueElements, DWORD* status,
                                          HCERTSTORE extraStore, const SignaturePolicy* policy,
                                          Tessarin::ASN1::COtherCertIDList& certRefs,
                                          Tessarin::PKI::CAdES::CCompleteRevocationRefs& revRefs,
                                          Tessarin::ASN1::CCertificateValues& certValues,
                                          Tessarin::PKI::CAdES::CRevocationValues& revValues);

#endif
