// DER encoding and BER decoding of the CAdES reference and value types (RFC 5126, explicit tags). Names, hashes,
// responder identifiers, certificate identifiers and the revocation values are open types: complete DER values
// that their own classes encode and decode. Decoding accepts definite and indefinite lengths; a malformed value
// throws CRYPT_E_ASN1_INTERNAL, and a CRL issue time outside 1950-2049 throws HRESULT_FROM_WIN32(ERROR_INVALID_TIME).
#ifndef TESSARIN_CADES_CADES_ENCODING_H
#define TESSARIN_CADES_CADES_ENCODING_H

#include "cades/CadesReferences.h"

namespace Tessarin::PKI::CAdES {

// The value of the attribute 1.2.840.113549.1.9.16.2.22.
CBlob EncodeCompleteRevocationRefs(const CCompleteRevocationRefs& refs);
void DecodeCompleteRevocationRefs(const CBlob& der, CCompleteRevocationRefs& refs);

// The value of the attribute 1.2.840.113549.1.9.16.2.21.
CBlob EncodeCompleteCertificateRefs(const CCompleteCertificateRefs& refs);
void DecodeCompleteCertificateRefs(const CBlob& der, CCompleteCertificateRefs& refs);

// The value of the attribute 1.2.840.113549.1.9.16.2.24.
CBlob EncodeRevocationValues(const CRevocationValues& values);
void DecodeRevocationValues(const CBlob& der, CRevocationValues& values);

// A SEQUENCE OF complete DER values, in list order; decoding clears the list first.
CBlob EncodeBlobSeqOf(const CBlobList& values);
void DecodeBlobSeqOf(const CBlob& der, CBlobList& values);

// CRLListID and OcspListID alone, for the readers and writers of the evidence; decoding clears the list first.
CBlob EncodeCrlListID(const CCRLListID& ids);
void DecodeCrlListID(const CBlob& der, CCRLListID& ids);
CBlob EncodeOcspListID(const COcspListID& ids);
void DecodeOcspListID(const CBlob& der, COcspListID& ids);

}  // namespace Tessarin::PKI::CAdES

#endif
