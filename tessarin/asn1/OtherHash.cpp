/*
 * Models a hash that is either a bare SHA-1 value or a value with its algorithm, and converts both
 * forms to and from DER. The put methods switch the choice and reset the other side, and decode
 * goes through them. Comparisons can match across the two choices.
 */
#include "tessarin/asn1/OtherHash.h"

#include <cstring>

#include "tessarin/asn1/DerCodec.h"

namespace Tessarin::ASN1 {

namespace {

// SHA-1 with absent or NULL parameters: the algorithm that a sha1Hash stands for.
bool IsPlainSha1(const CAlgorithmIdentifier& algorithm) {
  static const BYTE kNull[] = {der::kNull, 0x00};
  const CBlob& p = algorithm.get_parameters();
  // Empty parameters and the exact two bytes of kNull both qualify; anything else does not.
  return std::strcmp(algorithm.get_algorithm(), kOidSha1) == 0 &&
         (p.cbData() == 0 || p == CBlob(kNull, sizeof kNull));
}

}  // namespace

CBlob COtherHashAlgAndValue::encode() const {
  CDerWriter content;
  content.raw(hashAlgorithm_.encode()).octetString(hashValue_);
  return CDerWriter().element(der::kSequence, content).bytes();
}

void COtherHashAlgAndValue::decode(const CBlob& der) { Der::DecodeWhole(*this, der); }

void COtherHashAlgAndValue::decode(CDerReader& reader) {
  CDerReader fields = reader.enter(der::kSequence);
  COtherHashAlgAndValue value;
  value.hashAlgorithm_.decode(fields);
  value.hashValue_ = fields.read(der::kOctetString).value;
  fields.expectEnd();
  *this = std::move(value);
}

void COtherHash::put_sha1Hash(const CBlob& sha1) {
  type_ = sha1Hash;
  sha1_ = sha1;
  // Reset after the assignment above, because sha1 may refer to the value held inside other_.
  other_ = COtherHashAlgAndValue();
}

void COtherHash::put_otherHash(const COtherHashAlgAndValue& value) {
  type_ = otherHash;
  other_ = value;
  sha1_ = CBlob();
}

bool COtherHash::equalsIgnoringParameters(const COtherHash& other) const {
  // Both accessors hide the choice, so a sha1Hash can match an otherHash. Unlike operator==, this
  // accepts differing parameters.
  return std::strcmp(hashAlgorithmOid(), other.hashAlgorithmOid()) == 0 && hashValue() == other.hashValue();
}

bool operator==(const COtherHash& a, const COtherHash& b) {
  if (a.type_ == b.type_) return a.type_ == COtherHash::sha1Hash ? a.sha1_ == b.sha1_ : a.other_ == b.other_;
  // The choices differ from here on, so exactly one operand is a sha1Hash; sorting them out makes
  // the result independent of operand order.
  const COtherHash& sha1 = a.type_ == COtherHash::sha1Hash ? a : b;
  const COtherHash& other = a.type_ == COtherHash::sha1Hash ? b : a;
  return IsPlainSha1(other.other_.get_hashAlgorithm()) && other.other_.get_hashValue() == sha1.sha1_;
}

CBlob COtherHash::encode() const {
  if (type_ == sha1Hash) return CDerWriter().octetString(sha1_).bytes();
  return other_.encode();
}

void COtherHash::decode(const CBlob& der) { Der::DecodeWhole(*this, der); }

void COtherHash::decode(CDerReader& reader) {
  // The tag alone selects the choice, and peek consumes nothing. Any other element goes to the
  // SEQUENCE decoder, which reports a wrong tag.
  if (reader.peek(der::kOctetString)) {
    put_sha1Hash(reader.read(der::kOctetString).value);
    return;
  }
  COtherHashAlgAndValue value;
  value.decode(reader);
  put_otherHash(value);
}

}  // namespace Tessarin::ASN1
