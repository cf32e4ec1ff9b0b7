#include "tessarin/asn1/IssuerSerial.h"

#include "tessarin/asn1/Der.h"

namespace Tessarin::ASN1 {

CBlob CIssuerSerial::encode() const {
  CDerWriter content;
  content.raw(issuer_.encode()).raw(serialNumber_.encode()).raw(issuerUID_);
  return CDerWriter().element(kTagSequence, content).blob();
}

void CIssuerSerial::decode(const CBlob& der) { DecodeWhole(*this, der); }

void CIssuerSerial::decode(CDerReader& reader) {
  CDerReader fields = reader.enter(kTagSequence);
  CIssuerSerial value;
  value.issuer_.decode(fields);
  value.serialNumber_.decode(fields);
  if (!fields.atEnd()) {
    const CDerElement uid = fields.read(kTagBitString);
    CheckBitString(uid);
    value.issuerUID_ = uid.encoded();
  }
  fields.expectEnd();
  *this = std::move(value);
}

}  // namespace Tessarin::ASN1
