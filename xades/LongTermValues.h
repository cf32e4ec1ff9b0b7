// The XAdES-C and X-L properties of a signature being made (X Long type 1): the complete certificate and
// revocation references and the certificate and revocation values of the signer's chain, from the evidence that
// the chain validation collected.
#ifndef TESSARIN_XADES_LONG_TERM_VALUES_H
#define TESSARIN_XADES_LONG_TERM_VALUES_H

#include <libxml/tree.h>

#include "ades-core/InitialEvidence.h"
#include "tessarin/asn1/OtherCertID.h"

// Appends to unsignedSignPropNode, from the pool of sink: CompleteCertificateRefsV2 (every certificate but the
// signer's, when any is left), CompleteRevocationRefs (CRLRefs before OCSPRefs, as the XAdES schema orders them),
// CertificateValues (again without the signer's) and RevocationValues (when the pool holds a CRL or a response).
// Failures are thrown (E_INVALIDARG for a reference that cannot be written; E_UNEXPECTED when the signer is not in
// the pool); elements already appended stay.
void MakeXAdES_X_Long(xmlNodePtr unsignedSignPropNode, const CInitialEvidenceProxy& sink,
                      const Tessarin::ASN1::COtherCertID& signerId);

#endif
