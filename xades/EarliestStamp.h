// The earliest valid time-stamp among a signature's stamps of one kind: the stamp's token decodes, its imprint is
// the hash of the canonical elements it covers, its authority's chain validates and its signature verifies.
#ifndef TESSARIN_XADES_EARLIEST_STAMP_H
#define TESSARIN_XADES_EARLIEST_STAMP_H

#include <xades.h>

#include <libxml/tree.h>

#include <memory>

#include "ades-core/ReferencedValidationData.h"
#include "cades/CadesReferences.h"
#include "cades/ChainValidationBuilders.h"
#include "support/CXMLDoc.h"
#include "support/XadesAttributes.h"
#include "tessarin/asn1/CertificateValues.h"
#include "tessarin/asn1/OtherCertID.h"
#include "tessarin/base/DateTime.h"
#include "tessarin/tsp/TspClient.h"

class SignaturePolicy;

inline constexpr BYTE kSignatureStamps = 0;
inline constexpr BYTE kSigAndRefsStamps = 1;

// Tries every stamp element in order and keeps the valid one with the earliest time (the first met on equal
// times) in out. The authority's chain is validated at time by a process of the builder, against the token's own
// referenced data when the signature has referenced data (data), else on line with the policy's TSA trust points
// as the only roots. A stamp that does not decode, does not match its imprint, has no findable authority, fails
// its chain or does not verify is traced and the next one is tried. S_OK; an empty list is E_INVALIDARG; when no
// stamp is valid the first chain failure is returned, or else E_INVALIDARG thrown. Failures of a token's
// referenced data are thrown.
HRESULT GetEarliestStamp(CXmlDoc* doc, xmlNodePtr signature, BYTE kind, const CXmlNodeList& stamps,
                         const CXmlNodeList& covered, const Tessarin::CDateTime* time,
                         CStampValidationBuilderBase& builder, const XADES_ENDPOINT_PARA* ocspProxyPara,
                         ReferencedValidationData* data, std::shared_ptr<const SignaturePolicy> policy,
                         const Tessarin::ASN1::COtherCertIDList& certRefs,
                         const Tessarin::PKI::CAdES::CCompleteRevocationRefs& revRefs,
                         const Tessarin::ASN1::CCertificateValues& certValues,
                         const Tessarin::PKI::CAdES::CRevocationValues& revValues,
                         Tessarin::PKI::TSP::Client::CStamp& out, BYTE requestFlag, DWORD flags);

#endif
