// Reference searches: the candidate that a certificate, CRL or OCSP reference names, found by recomputing each
// candidate's identifier under the reference's own hash algorithm. Hash algorithms are compared by OID: a reference
// whose AlgorithmIdentifier carries parameters (NULL ones, as other producers write) names the same hash as one
// without.
#ifndef TESSARIN_ADES_CORE_FIND_BY_ID_H
#define TESSARIN_ADES_CORE_FIND_BY_ID_H

#include "ades-core/CachedIds.h"

// The first candidate whose identifier equals the reference (hash and issuer-serial), or, with allowHashOnly, whose
// hash equals it while one of the two has no issuer-serial: a new context the caller frees; NULL when none. A
// reference whose hash is not in the algorithm-and-value form is E_INVALIDARG.
PCCERT_CONTEXT FindCertById(const CCachedCertIdList& list, const Tessarin::ASN1::COtherCertID& certId,
                            bool allowHashOnly);

// The first candidate with the reference's hash and, when both carry an identifier, its issue time, its issuer
// (unless the reference's ignoreName is set) and, when both carry one, its CRL number: a duplicate context the
// caller frees; NULL when none. A hash not in the algorithm-and-value form is E_INVALIDARG.
PCCRL_CONTEXT FindCRLById(const CCachedCrlIdList& list, const Tessarin::PKI::CAdES::CCrlValidatedID& crlId);

// The DER of the first candidate with the reference's hash, producedAt and responder (by key: the same key hash;
// by name: the same name unless the reference's ignoreName is set); empty when none. A reference without a hash in
// the algorithm-and-value form is E_INVALIDARG.
Tessarin::CBlob FindOCSPById(const CCachedOcspIdList& list, const Tessarin::PKI::CAdES::COcspResponsesID& ocspId);

#endif
