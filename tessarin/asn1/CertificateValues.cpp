/*
 * Checks the outer shape of certificates and keeps their DER unparsed, so encoding returns the
 * bytes that were read. The list class reads certificates one after another from a shared reader
 * and joins them again in list order.
 */
#include "tessarin/asn1/CertificateValues.h"

#include "tessarin/asn1/DerCodec.h"
#include "tessarin/base/Error.h"

namespace Tessarin::ASN1 {

void CCertificateValue::decode(const CBlob& der) { Der::DecodeWhole(*this, der); }

void CCertificateValue::decode(CDerReader& reader) {
  const CDerElement certificate = reader.read(der::kSequence);
  CDerReader fields = reader.enter(certificate);
  fields.read(der::kSequence);
  fields.read(der::kSequence);
  Der::CheckBitString(fields.read(der::kBitString));
  fields.expectEnd();
  Der::ValidateNested(certificate, reader.rules());
  der_ = certificate.whole;
}

CBlob CCertificateValues::encode() const {
  CDerWriter content;
  for (const CCertificateValue& value : *this) {
    // A default-constructed value has no DER and would vanish silently from the SEQUENCE.
    if (value.encode().cbData() == 0) ThrowHResult(CRYPT_E_ASN1_BADARGS);
    content.raw(value.encode());
  }
  return CDerWriter().element(der::kSequence, content).bytes();
}

void CCertificateValues::decode(const CBlob& der) {
  CDerReader reader(der);
  CDerReader items = reader.enter(der::kSequence);
  reader.expectEnd();
  CDllList<CCertificateValue> values;
  while (!items.atEnd()) {
    CCertificateValue value;
    value.decode(items);
    values.push_back(value);
  }
  // The cast selects the base list's assignment, as the source is a plain list. It runs last, so a
  // bad certificate leaves the old list in place.
  static_cast<CDllList<CCertificateValue>&>(*this) = std::move(values);
}

}  // namespace Tessarin::ASN1
