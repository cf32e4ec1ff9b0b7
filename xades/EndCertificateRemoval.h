// The end certificate (the signer, or a time-stamp authority) taken out of the references and values collected for
// its chain: the long-term properties reference and carry every other certificate of the chain.
#ifndef TESSARIN_XADES_END_CERTIFICATE_REMOVAL_H
#define TESSARIN_XADES_END_CERTIFICATE_REMOVAL_H

#include "tessarin/asn1/CertificateValues.h"
#include "tessarin/asn1/OtherCertID.h"
#include "tessarin/base/DllList.h"

// Erases the first reference equal to endId when the hash algorithms' parameters are ignored; E_UNEXPECTED (thrown)
// when there is none.
void RemoveEndCertificateFromRefs(const Tessarin::ASN1::COtherCertID& endId,
                                  Tessarin::CDllList<Tessarin::ASN1::COtherCertID>& refs);

// Erases the first certificate value that endId identifies; a value that is no certificate is thrown, and
// E_UNEXPECTED (thrown) when no value matches.
void RemoveEndCertificateFromCertValues(const Tessarin::ASN1::COtherCertID& endId,
                                        Tessarin::ASN1::CCertificateValues& values);

#endif
