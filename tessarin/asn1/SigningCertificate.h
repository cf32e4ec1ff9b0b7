// The ESS signing-certificate attributes: ESSCertID and SigningCertificate (RFC 2634), ESSCertIDv2 and
// SigningCertificateV2 (RFC 5035), and OtherSigningCertificate (RFC 3126), each decoded from the attribute value.
#ifndef TESSARIN_ASN1_SIGNING_CERTIFICATE_H
#define TESSARIN_ASN1_SIGNING_CERTIFICATE_H

#include <optional>
#include <utility>

#include "tessarin/asn1/DerCodec.h"
#include "tessarin/asn1/OtherCertID.h"

namespace Tessarin::ASN1 {

// The fields that end ESSCertID and ESSCertIDv2 alike: certHash OCTET STRING, issuerSerial IssuerSerial OPTIONAL.
class CESSCertHashAndIssuer {
 public:
  const CBlob& get_certHash() const { return certHash_; }
  void put_certHash(const CBlob& hash) { certHash_ = hash; }
  const CIssuerSerial* get_issuerSerial() const { return issuerSerial_ ? &*issuerSerial_ : nullptr; }
  // A copy of `issuerSerial`, or none for NULL.
  void put_issuerSerial(const CIssuerSerial* issuerSerial);

 protected:
  // Writes certHash, then issuerSerial when present.
  void encodeFields(CDerWriter& content) const;
  // Reads the two fields, which must end the sequence; a failure throws and leaves the object unchanged.
  void decodeFields(CDerReader& fields);

 private:
  CBlob certHash_;
  std::optional<CIssuerSerial> issuerSerial_;
};

// ESSCertID ::= SEQUENCE { certHash OCTET STRING (SHA-1), issuerSerial IssuerSerial OPTIONAL }.
class CESSCertID : public CESSCertHashAndIssuer {
 public:
  CESSCertID() = default;

  CBlob encode() const;
  void decode(CDerReader& reader);
};

// ESSCertIDv2 ::= SEQUENCE { hashAlgorithm AlgorithmIdentifier DEFAULT {id-sha256}, certHash OCTET STRING,
// issuerSerial IssuerSerial OPTIONAL }. SHA-256 without parameters is left out on encoding, as DER requires, and
// stands for an absent hashAlgorithm on decoding.
class CESSCertIDv2 : public CESSCertHashAndIssuer {
 public:
  CESSCertIDv2() : hashAlgorithm_(kOidSha256) {}

  const CAlgorithmIdentifier& get_hashAlgorithm() const { return hashAlgorithm_; }
  void put_hashAlgorithm(const CAlgorithmIdentifier& algorithm) { hashAlgorithm_ = algorithm; }

  CBlob encode() const;
  void decode(CDerReader& reader);

 private:
  CAlgorithmIdentifier hashAlgorithm_;
};

// SEQUENCE { certs SEQUENCE OF Entry, policies SEQUENCE OF PolicyInformation OPTIONAL }, the shape shared by the
// three attribute values. The list of certs may be empty; the policies are kept as their DER.
template <class Entry>
class TSigningCertificateAttr {
 public:
  TSigningCertificateAttr() = default;
  // Decodes the DER attribute value.
  explicit TSigningCertificateAttr(const CBlob& der) { decode(der); }

  const CDllList<Entry>& get_certs() const { return certs_; }
  CDllList<Entry>& get_certs() { return certs_; }
  // The DER of the policies; empty when absent.
  const CBlob& get_policies() const { return policies_; }

  CBlob encode() const {
    CDerWriter certs;
    for (const Entry& entry : certs_) certs.raw(entry.encode());
    CDerWriter content;
    content.element(der::kSequence, certs).raw(policies_);
    return CDerWriter().element(der::kSequence, content).bytes();
  }

  // Malformed values throw CRYPT_E_ASN1_* and leave the object unchanged.
  void decode(const CBlob& der) {
    CDerReader reader(der);
    CDerReader fields = reader.enter(der::kSequence);
    reader.expectEnd();
    CDerReader items = fields.enter(der::kSequence);
    CDllList<Entry> certs;
    while (!items.atEnd()) {
      Entry entry;
      entry.decode(items);
      certs.push_back(entry);
    }
    CBlob policies;
    if (!fields.atEnd()) {
      const CDerElement e = fields.read(der::kSequence);
      Der::ValidateNested(e);
      policies = e.whole;
    }
    fields.expectEnd();
    certs_ = std::move(certs);
    policies_ = std::move(policies);
  }

 private:
  CDllList<Entry> certs_;
  CBlob policies_;
};

// The value of "1.2.840.113549.1.9.16.2.12".
class CAttrSigningCertificate : public TSigningCertificateAttr<CESSCertID> {
 public:
  using TSigningCertificateAttr::TSigningCertificateAttr;
};

// The value of "1.2.840.113549.1.9.16.2.47".
class CAttrSigningCertificateV2 : public TSigningCertificateAttr<CESSCertIDv2> {
 public:
  using TSigningCertificateAttr::TSigningCertificateAttr;
};

// The value of "1.2.840.113549.1.9.16.2.19".
class CAttrOtherSigningCertificate : public TSigningCertificateAttr<COtherCertID> {
 public:
  using TSigningCertificateAttr::TSigningCertificateAttr;
};

}  // namespace Tessarin::ASN1

#endif
