// The long-term evidence carried by time-stamp tokens: the four CAdES unsigned attributes of a token's signer
// (certificate and revocation references and values), and the referenced validation data of the tokens of one
// stamp, whose signer is the time-stamp authority.
#ifndef TESSARIN_ADES_CORE_STAMP_REFERENCED_DATA_H
#define TESSARIN_ADES_CORE_STAMP_REFERENCED_DATA_H

#include <windows.h>
#include <wincrypt.h>

#include <memory>
#include <vector>

#include "ades-core/ReferencedValidationData.h"
#include "cades/CadesReferences.h"
#include "tessarin/asn1/CertificateValues.h"
#include "tessarin/asn1/OtherCertID.h"

class SignaturePolicy;

// Appends what signer 0's id-aa-ets-certificateRefs, -revocationRefs, -certValues and -revocationValues attributes
// carry to the four outputs, only once every attribute has been read. A token without unsigned attributes adds
// nothing. An attribute without exactly one value, or present twice, is CRYPT_E_BAD_MSG; undecodable reference
// lists CRYPT_E_ASN1_INTERNAL; the ASN.1 classes' failures pass through. Failures are thrown.
void ExtractAttributes(HCRYPTMSG token, DWORD unused, Tessarin::ASN1::COtherCertIDList& certRefs,
                       Tessarin::PKI::CAdES::CCompleteRevocationRefs& revRefs,
                       Tessarin::ASN1::CCertificateValues& certValues,
                       Tessarin::PKI::CAdES::CRevocationValues& revValues);

// A new record over the tokens' evidence followed by the signature's (which is read only). The signer is the first
// token's: named by its signing-certificate attribute, or without one (allowed only when the policy requires no
// reference, or is the caller's) found by its signer info among the available certificates; it must match every
// signing-certificate attribute of the token (CRYPT_E_SIGNER_NOT_FOUND otherwise). *status is 1 while the
// attributes are read, then 2 and 4 as the record is filled. Failures are thrown and leave record untouched.
void ExtractReferencedValidationTimeStamp(std::unique_ptr<ReferencedValidationData>& record,
                                          const std::vector<HCRYPTMSG>& tokens, DWORD unused, DWORD* status,
                                          HCERTSTORE extraStore, const SignaturePolicy* policy,
                                          const Tessarin::ASN1::COtherCertIDList& certRefs,
                                          const Tessarin::PKI::CAdES::CCompleteRevocationRefs& revRefs,
                                          const Tessarin::ASN1::CCertificateValues& certValues,
                                          const Tessarin::PKI::CAdES::CRevocationValues& revValues);

#endif
