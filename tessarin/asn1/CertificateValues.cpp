#include "tessarin/asn1/CertificateValues.h"

#include "tessarin/asn1/Der.h"
#include "tessarin/base/Error.h"

namespace Tessarin::ASN1 {

void CCertificateValue::decode(const CBlob& der) { DecodeWhole(*this, der); }

void CCertificateValue::decode(CDerReader& reader) {
  const CDerElement certificate = reader.read(kTagSequence);
  CDerReader fields = reader.enter(certificate);
  fields.read(kTagSequence);
  fields.read(kTagSequence);
  CheckBitString(fields.read(kTagBitString));
  fields.expectEnd();
  ValidateNested(certificate, reader.rules());
  der_ = certificate.encoded();
}

CBlob CCertificateValues::encode() const {
  CDerWriter content;
  for (const CCertificateValue& value : *this) {
    if (value.encode().cbData() == 0) ThrowHResult(CRYPT_E_ASN1_BADARGS);
    content.raw(value.encode());
  }
  return CDerWriter().element(kTagSequence, content).blob();
}

void CCertificateValues::decode(const CBlob& der) {
  CDerReader reader(der);
  CDerReader items = reader.enter(kTagSequence);
  reader.expectEnd();
  CDllList<CCertificateValue> values;
  while (!items.atEnd()) {
    CCertificateValue value;
    value.decode(items);
    values.push_back(value);
  }
  static_cast<CDllList<CCertificateValue>&>(*this) = std::move(values);
}

}  // namespace Tessarin::ASN1
