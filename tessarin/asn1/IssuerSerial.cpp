/*
 * Converts an issuer, a serial number and an optional bit string to and from one SEQUENCE; decode
 * fills a temporary, so a failure leaves the object unchanged.
 */
#include "tessarin/asn1/IssuerSerial.h"

#include "tessarin/asn1/DerCodec.h"

namespace Tessarin::ASN1 {

CBlob CIssuerSerial::encode() const {
  CDerWriter content;
  content.raw(issuer_.encode()).raw(serialNumber_.encode()).raw(issuerUID_);
  return CDerWriter().element(der::kSequence, content).bytes();
}

void CIssuerSerial::decode(const CBlob& der) { Der::DecodeWhole(*this, der); }

void CIssuerSerial::decode(CDerReader& reader) {
  CDerReader fields = reader.enter(der::kSequence);
  CIssuerSerial value;
  value.issuer_.decode(fields);
  value.serialNumber_.decode(fields);
  if (!fields.atEnd()) {
    const CDerElement uid = fields.read(der::kBitString);
    Der::CheckBitString(uid);
    // Kept with its header, because encode appends these bytes raw.
    value.issuerUID_ = uid.whole;
  }
  fields.expectEnd();
  *this = std::move(value);
}

}  // namespace Tessarin::ASN1
