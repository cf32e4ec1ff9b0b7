// Tessarin::ASN1::CIssuerSerial: IssuerSerial of RFC 5035 (issuer general names, serial number, optional
// issuerUID).
#ifndef TESSARIN_ASN1_ISSUER_SERIAL_H
#define TESSARIN_ASN1_ISSUER_SERIAL_H

#include "tessarin/asn1/BigInteger.h"
#include "tessarin/asn1/GeneralName.h"

namespace Tessarin::ASN1 {

class CIssuerSerial {
 public:
  CIssuerSerial() = default;
  CIssuerSerial(const CGeneralNames& issuer, const CBigInteger& serialNumber)
      : issuer_(issuer), serialNumber_(serialNumber) {}

  const CGeneralNames& get_issuer() const { return issuer_; }
  void put_issuer(const CGeneralNames& issuer) { issuer_ = issuer; }
  const CBigInteger& get_serialNumber() const { return serialNumber_; }
  void put_serialNumber(const CBigInteger& serialNumber) { serialNumber_ = serialNumber; }

  CBlob encode() const;
  void decode(const CBlob& der);
  void decode(CDerReader& reader);

  friend bool operator==(const CIssuerSerial& a, const CIssuerSerial& b) {
    return a.issuer_ == b.issuer_ && a.serialNumber_ == b.serialNumber_ && a.issuerUID_ == b.issuerUID_;
  }
  friend bool operator!=(const CIssuerSerial& a, const CIssuerSerial& b) { return !(a == b); }

 private:
  CGeneralNames issuer_;
  CBigInteger serialNumber_;
  CBlob issuerUID_;  // the DER BIT STRING when present, kept so that a decoded value encodes back unchanged
};

}  // namespace Tessarin::ASN1

#endif
