// Tessarin::ASN1::COtherCertID: OtherCertID of RFC 5126 (a certificate hash and an optional IssuerSerial).
#ifndef TESSARIN_ASN1_OTHER_CERT_ID_H
#define TESSARIN_ASN1_OTHER_CERT_ID_H

#include <optional>

#include "tessarin/asn1/IssuerSerial.h"
#include "tessarin/asn1/OtherHash.h"
#include "tessarin/base/DllList.h"

namespace Tessarin::ASN1 {

class COtherCertID {
 public:
  COtherCertID() = default;
  // The identifier whose certificate hash is `hashValue` under `hashAlgorithm` (the otherHash form), without
  // issuer and serial.
  COtherCertID(const CBlob& hashValue, const CAlgorithmIdentifier& hashAlgorithm)
      : otherCertHash_(COtherHashAlgAndValue(hashValue, hashAlgorithm)) {}

  const COtherHash& get_otherCertHash() const { return otherCertHash_; }
  void put_otherCertHash(const COtherHash& hash) { otherCertHash_ = hash; }
  // NULL when the identifier has no issuer and serial.
  const CIssuerSerial* get_issuerSerial() const { return issuerSerial_ ? &*issuerSerial_ : nullptr; }
  // A copy of `issuerSerial`, or none for NULL.
  void put_issuerSerial(const CIssuerSerial* issuerSerial);

  CBlob encode() const;
  void decode(const CBlob& der);
  void decode(CDerReader& reader);

  // Equality with the hash algorithms compared by OID only (their parameters ignored).
  bool compare_noHashParam(const COtherCertID& other) const;

  // Hashes equal (see COtherHash) and issuer-serials both absent or equal.
  friend bool operator==(const COtherCertID& a, const COtherCertID& b) {
    return a.otherCertHash_ == b.otherCertHash_ && a.issuerSerial_ == b.issuerSerial_;
  }
  friend bool operator!=(const COtherCertID& a, const COtherCertID& b) { return !(a == b); }

 private:
  COtherHash otherCertHash_;
  std::optional<CIssuerSerial> issuerSerial_;
};

// The list of certificate identifiers (CompleteCertificateRefs holds one).
using COtherCertIDList = CDllList<COtherCertID>;

}  // namespace Tessarin::ASN1

#endif
