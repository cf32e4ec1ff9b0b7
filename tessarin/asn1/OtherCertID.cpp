/*
 * Converts a certificate hash and an optional issuer-serial to and from one SEQUENCE, and offers a
 * comparison that is looser about the hash algorithm.
 */
#include "tessarin/asn1/OtherCertID.h"

#include "tessarin/asn1/DerCodec.h"

namespace Tessarin::ASN1 {

void COtherCertID::put_issuerSerial(const CIssuerSerial* issuerSerial) {
  if (issuerSerial)
    issuerSerial_ = *issuerSerial;
  else
    issuerSerial_.reset();
}

CBlob COtherCertID::encode() const {
  CDerWriter content;
  content.raw(otherCertHash_.encode());
  if (issuerSerial_) content.raw(issuerSerial_->encode());
  return CDerWriter().element(der::kSequence, content).bytes();
}

void COtherCertID::decode(const CBlob& der) { Der::DecodeWhole(*this, der); }

void COtherCertID::decode(CDerReader& reader) {
  CDerReader fields = reader.enter(der::kSequence);
  COtherCertID value;
  value.otherCertHash_.decode(fields);
  // Leftover bytes alone signal the optional field, so whatever follows the hash must decode as an
  // issuer-serial.
  if (!fields.atEnd()) {
    CIssuerSerial issuerSerial;
    issuerSerial.decode(fields);
    value.issuerSerial_ = std::move(issuerSerial);
  }
  fields.expectEnd();
  *this = std::move(value);
}

bool COtherCertID::compare_noHashParam(const COtherCertID& other) const {
  // Only the hash comparison is relaxed: an identifier with an issuer-serial never matches one
  // without.
  return otherCertHash_.equalsIgnoringParameters(other.otherCertHash_) && issuerSerial_ == other.issuerSerial_;
}

}  // namespace Tessarin::ASN1
