// Candidate certificates, CRLs and OCSP responses of a reference search, each remembering its identifier per hash
// algorithm, so that a candidate is hashed at most once per algorithm however many references are tried on it.
#ifndef TESSARIN_ADES_CORE_CACHED_IDS_H
#define TESSARIN_ADES_CORE_CACHED_IDS_H

#include <windows.h>
#include <wincrypt.h>

#include <iterator>
#include <list>
#include <map>

#include "cades/CadesReferences.h"
#include "tessarin/asn1/OtherCertID.h"
#include "tessarin/ocsp/OcspClient.h"
#include "tessarin/ocsp/OcspTypes.h"

// Orders algorithm identifiers by their OID text (byte by byte, unsigned), then by their parameter blobs.
struct AlgorithmIdentifierLess {
  bool operator()(const Tessarin::ASN1::CAlgorithmIdentifier& a, const Tessarin::ASN1::CAlgorithmIdentifier& b) const;
};

// A candidate certificate, held as its DER.
class CCachedCertId {
 public:
  explicit CCachedCertId(const Tessarin::CBlob& certificate) : certificate_(certificate) {}

  // The certificate's identifier under alg: its hash under alg (parameters kept as given) with its issuer and serial.
  const Tessarin::ASN1::COtherCertID& otherCertId(const Tessarin::ASN1::CAlgorithmIdentifier& alg) const;
  const Tessarin::CBlob& certificate() const { return certificate_; }

 private:
  mutable std::map<Tessarin::ASN1::CAlgorithmIdentifier, Tessarin::ASN1::COtherCertID, AlgorithmIdentifierLess> cache_;
  Tessarin::CBlob certificate_;
};

// A candidate CRL: its DER and the CRL context made from it.
class CCachedCrlId {
 public:
  // A DER that CryptoAPI cannot decode throws the HRESULT of the last error.
  explicit CCachedCrlId(const Tessarin::CBlob& crl);
  CCachedCrlId(const CCachedCrlId& other);
  CCachedCrlId& operator=(const CCachedCrlId&) = delete;
  ~CCachedCrlId();

  // The CRL's reference under alg's OID (see BuildCrlRef).
  const Tessarin::PKI::CAdES::CCrlValidatedID& crlId(const Tessarin::ASN1::CAlgorithmIdentifier& alg) const;
  PCCRL_CONTEXT context() const { return context_; }

 private:
  mutable std::map<Tessarin::ASN1::CAlgorithmIdentifier, Tessarin::PKI::CAdES::CCrlValidatedID, AlgorithmIdentifierLess>
      cache_;
  Tessarin::CBlob crl_;
  PCCRL_CONTEXT context_ = nullptr;
};

// A candidate OCSP response: the BasicOCSPResponse DER, decoded, and imported into a client response for status
// queries. Decoding and import failures of the OCSP libraries are thrown.
class CCachedOcspId {
 public:
  explicit CCachedOcspId(const Tessarin::CBlob& basicResponse);

  // The response's reference under alg's OID (see BuildOcspRefFromBasicResponse).
  const Tessarin::PKI::CAdES::COcspResponsesID& ocspId(const Tessarin::ASN1::CAlgorithmIdentifier& alg) const;
  const Tessarin::CBlob& response() const { return response_; }
  const Tessarin::PKI::OCSP::Client::CResponse& clientResponse() const { return clientResponse_; }

 private:
  mutable std::map<Tessarin::ASN1::CAlgorithmIdentifier, Tessarin::PKI::CAdES::COcspResponsesID,
                   AlgorithmIdentifierLess>
      cache_;
  Tessarin::CBlob response_;
  Tessarin::PKI::OCSP::CBasicResponse decoded_;
  Tessarin::PKI::OCSP::Client::CResponse clientResponse_;
};

using CCachedCertIdList = std::list<CCachedCertId>;
using CCachedCrlIdList = std::list<CCachedCrlId>;
using CCachedOcspIdList = std::list<CCachedOcspId>;

// Appends one candidate per CRL DER of [first, last) to list.
std::back_insert_iterator<CCachedCrlIdList> BuildCachedCrlIdList(Tessarin::CBlobList::const_iterator first,
                                                                 Tessarin::CBlobList::const_iterator last,
                                                                 CCachedCrlIdList& list);

// The reference of a BasicOCSPResponse: its responder id and producedAt, and the hash of its DER under alg's OID
// (the algorithm given by the OID alone). ignoreName is false.
Tessarin::PKI::CAdES::COcspResponsesID BuildOcspRefFromBasicResponse(
    const Tessarin::PKI::OCSP::CBasicResponse& response, const Tessarin::CBlob& der,
    const Tessarin::ASN1::CAlgorithmIdentifier& alg);

#endif
