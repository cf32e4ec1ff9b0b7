// The long-term evidence of a XAdES signature: its certificate and revocation references and values read from the
// unsigned signature properties into the CAdES types.
#ifndef TESSARIN_ADES_CORE_XADES_REFERENCED_DATA_H
#define TESSARIN_ADES_CORE_XADES_REFERENCED_DATA_H

#include <libxml/tree.h>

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

#endif
