/*
 * Computes the identifiers of candidate certificates, CRLs and OCSP responses on first request and
 * keeps them per algorithm. Each lookup searches its map, and on a miss builds the identifier from
 * the stored data and returns a reference to the new entry. That reference stays valid as long as
 * the object lives, because std::map does not move its nodes. The maps change inside const methods
 * without a lock, so threads that share an object must synchronise outside it.
 */
#include "ades-core/CachedIds.h"

#include <cstring>

#include "ades-core/CadesMsgGetSigningCertId.h"
#include "ades-core/CrlRef.h"
#include "support/HashBlobByOid.h"
#include "support/LastErrorResult.h"
#include "support/Trace.h"

using Tessarin::CBlob;
using Tessarin::ASN1::CAlgorithmIdentifier;
using namespace Tessarin::PKI;

bool AlgorithmIdentifierLess::operator()(const CAlgorithmIdentifier& a, const CAlgorithmIdentifier& b) const {
  const int oid = std::strcmp(a.get_algorithm(), b.get_algorithm());
  // Parameters count only between equal OIDs, so one OID with two different parameter blobs takes
  // two cache entries.
  return oid != 0 ? oid < 0 : a.get_parameters() < b.get_parameters();
}

const Tessarin::ASN1::COtherCertID& CCachedCertId::otherCertId(const CAlgorithmIdentifier& alg) const {
  auto found = cache_.find(alg);
  if (found != cache_.end()) return found->second;
  Tessarin::ASN1::COtherCertID id;
  // The last argument asks for issuer and serial number too, so a miss decodes the certificate as
  // well as hashing it.
  GetOtherCertID(id, certificate_, alg, true);
  return cache_.emplace(alg, id).first->second;
}

CCachedCrlId::CCachedCrlId(const CBlob& crl) : crl_(crl) {
  context_ = CertCreateCRLContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, crl_.pbData(), crl_.cbData());
  if (!context_) {
    // Taken straight after the failed call, before another call can replace the thread's last
    // error.
    const HRESULT hr = LastErrorResult();
    QV_THROW_HR("CCachedCrlId::CCachedCrlId", hr);
  }
}

// CertDuplicateCRLContext adds a reference to the same context, so each copy's destructor releases
// exactly one. Copying the bare pointer would free the context too often.
CCachedCrlId::CCachedCrlId(const CCachedCrlId& other)
    : cache_(other.cache_), crl_(other.crl_), context_(CertDuplicateCRLContext(other.context_)) {}

CCachedCrlId::~CCachedCrlId() { CertFreeCRLContext(context_); }

const CAdES::CCrlValidatedID& CCachedCrlId::crlId(const CAlgorithmIdentifier& alg) const {
  auto found = cache_.find(alg);
  if (found != cache_.end()) return found->second;
  // Only the OID reaches BuildCrlRef, so algorithms that differ just in their parameters get
  // separate entries with equal content.
  return cache_.emplace(alg, BuildCrlRef(context_, alg.get_algorithm())).first->second;
}

CCachedOcspId::CCachedOcspId(const CBlob& basicResponse) : response_(basicResponse) {
  decoded_.decode(response_);
  // Import takes a whole OCSP response message, so the basic response is first wrapped in one with
  // a successful status.
  OCSP::CResponseMessage message;
  message.put_responseStatus(OCSP::ResponseStatus_successful);
  message.put_responseType(OCSP::kBasicResponseType);
  message.put_response(response_);
  const CBlob encoded = message.encode();
  clientResponse_.Import(encoded.pbData(), encoded.cbData());
}

const CAdES::COcspResponsesID& CCachedOcspId::ocspId(const CAlgorithmIdentifier& alg) const {
  auto found = cache_.find(alg);
  if (found != cache_.end()) return found->second;
  return cache_.emplace(alg, BuildOcspRefFromBasicResponse(decoded_, response_, alg)).first->second;
}

std::back_insert_iterator<CCachedCrlIdList> BuildCachedCrlIdList(Tessarin::CBlobList::const_iterator first,
                                                                 Tessarin::CBlobList::const_iterator last,
                                                                 CCachedCrlIdList& list) {
  // If a DER cannot be decoded, the constructor's exception leaves this loop and the candidates
  // appended before it stay in list.
  for (; first != last; ++first) list.emplace_back(*first);
  return std::back_inserter(list);
}

CAdES::COcspResponsesID BuildOcspRefFromBasicResponse(const OCSP::CBasicResponse& response, const CBlob& der,
                                                      const CAlgorithmIdentifier& alg) {
  CAdES::COcspResponsesID ref;
  ref.ocspIdentifier.ocspResponderID = response.get_responderID();
  ref.ocspIdentifier.producedAt = response.get_producedAt();
  // The hash covers der as passed in, not a new encoding of response, so der must be the bytes
  // response was decoded from.
  const Tessarin::ASN1::COtherHash hash(Tessarin::ASN1::COtherHashAlgAndValue(
      HashBlobByOid(der, alg.get_algorithm()), CAlgorithmIdentifier(alg.get_algorithm())));
  ref.put_ocspRepHash(&hash);
  return ref;
}
