// The CAdES reference and value types of RFC 5126 that carry the evidence of long-term signatures: OCSP and CRL
// identifiers, their lists, the complete certificate and revocation references, and the revocation values. Plain
// values: a copy is deep, and optional members are owned copies that are NULL when absent.
#ifndef TESSARIN_CADES_CADES_REFERENCES_H
#define TESSARIN_CADES_CADES_REFERENCES_H

#include "tessarin/asn1/BigInteger.h"
#include "tessarin/asn1/OtherCertID.h"
#include "tessarin/asn1/OtherHash.h"
#include "tessarin/base/Blob.h"
#include "tessarin/base/DateTime.h"
#include "tessarin/base/DllList.h"
#include "tessarin/base/OwnedCopy.h"
#include "tessarin/ocsp/OcspTypes.h"

namespace Tessarin::PKI::CAdES {

// OcspIdentifier: the responder and the time its response was produced.
class COcspIdentifier {
 public:
  OCSP::CResponderID ocspResponderID;
  CDateTime producedAt;
};

// OcspResponsesID. ignoreName is not part of the encoding: when set, a search for the response does not compare
// the responder name.
class COcspResponsesID {
 public:
  COcspIdentifier ocspIdentifier;
  bool ignoreName = false;

  const ASN1::COtherHash* get_ocspRepHash() const { return ocspRepHash_.get(); }
  void put_ocspRepHash(const ASN1::COtherHash* hash) { ocspRepHash_.put(hash); }

 private:
  COwnedCopy<ASN1::COtherHash> ocspRepHash_;
};

// CrlIdentifier: the issuer's DER Name, the issue time and the optional CRL number.
class CCrlIdentifier {
 public:
  CBlob crlissuer;
  CDateTime crlIssuedTime;

  const ASN1::CBigInteger* get_crlNumber() const { return crlNumber_.get(); }
  void put_crlNumber(const ASN1::CBigInteger* number) { crlNumber_.put(number); }

 private:
  COwnedCopy<ASN1::CBigInteger> crlNumber_;
};

// CrlValidatedID. ignoreName is not part of the encoding: when set, a search for the CRL does not compare the
// issuer name.
class CCrlValidatedID {
 public:
  ASN1::COtherHash crlHash;
  bool ignoreName = false;

  const CCrlIdentifier* get_crlIdentifier() const { return crlIdentifier_.get(); }
  void put_crlIdentifier(const CCrlIdentifier* identifier) { crlIdentifier_.put(identifier); }

 private:
  COwnedCopy<CCrlIdentifier> crlIdentifier_;
};

// OcspListID and CRLListID.
class COcspListID : public CDllList<COcspResponsesID> {};
class CCRLListID : public CDllList<CCrlValidatedID> {};

// CrlOcspRef: the CRL and OCSP references of one certificate (otherRev is not represented).
class CCrlOcspRef {
 public:
  const CCRLListID* get_crlids() const { return crlids_.get(); }
  void put_crlids(const CCRLListID* ids) { crlids_.put(ids); }
  const COcspListID* get_ocspids() const { return ocspids_.get(); }
  void put_ocspids(const COcspListID* ids) { ocspids_.put(ids); }

 private:
  COwnedCopy<CCRLListID> crlids_;
  COwnedCopy<COcspListID> ocspids_;
};

// CompleteRevocationRefs and CompleteCertificateRefs.
class CCompleteRevocationRefs : public CDllList<CCrlOcspRef> {};
class CCompleteCertificateRefs : public ASN1::COtherCertIDList {};

// RevocationValues: DER CertificateList and BasicOCSPResponse values (otherRevVals is not represented).
class CRevocationValues {
 public:
  const CBlobList* get_crlVals() const { return crlVals_.get(); }
  void put_crlVals(const CBlobList* values) { crlVals_.put(values); }
  const CBlobList* get_ocspVals() const { return ocspVals_.get(); }
  void put_ocspVals(const CBlobList* values) { ocspVals_.put(values); }

 private:
  COwnedCopy<CBlobList> crlVals_;
  COwnedCopy<CBlobList> ocspVals_;
};

}  // namespace Tessarin::PKI::CAdES

// The list instances are compiled once, into libtessarin-xades.so, which exports them.
extern template class Tessarin::CDllList<Tessarin::PKI::CAdES::COcspResponsesID>;
extern template class Tessarin::CDllList<Tessarin::PKI::CAdES::CCrlValidatedID>;
extern template class Tessarin::CDllList<Tessarin::PKI::CAdES::CCrlOcspRef>;

#endif
