/*
 * Collects the values of one attribute type and converts them to and from DER. Values are checked
 * as they enter, by adding or decoding, so encoding can copy them in raw.
 */
#include "tessarin/asn1/Attribute.h"

#include <algorithm>
#include <vector>

#include "tessarin/asn1/DerCodec.h"
#include "tessarin/base/Error.h"

namespace Tessarin::ASN1 {

CAttribute::CAttribute(const char* oid) {
  if (!oid) ThrowHResult(E_INVALIDARG);
  Der::OidContent(oid);
  type_ = oid;
}

void CAttribute::add(const CBlob& value) {
  try {
    CDerReader reader(value);
    Der::ValidateNested(reader.read());
    reader.expectEnd();
  } catch (const CHResultException&) {
    ThrowHResult(E_INVALIDARG);
  }
  values_.push_back(value);
}

CBlob CAttribute::encode() const {
  if (type_.empty() || values_.empty()) ThrowHResult(CRYPT_E_ASN1_BADARGS);
  // SET OF: the encodings in ascending order, a shorter one first when it is a prefix of a longer one.
  std::vector<const CBlob*> sorted;
  // Pointers are sorted rather than the values, so the order seen through get_values is untouched
  // and no blobs are copied.
  for (const CBlob& value : values_) sorted.push_back(&value);
  std::sort(sorted.begin(), sorted.end(), [](const CBlob* a, const CBlob* b) { return *a < *b; });
  CDerWriter set;
  for (const CBlob* value : sorted) set.raw(*value);
  CDerWriter content;
  content.oid(type_).element(der::kSet, set);
  return CDerWriter().element(der::kSequence, content).bytes();
}

void CAttribute::decode(const CBlob& der) {
  CDerReader reader(der);
  CDerReader fields = reader.enter(der::kSequence);
  // Bytes after the outer SEQUENCE are rejected before its content is looked at.
  reader.expectEnd();
  std::string type = Der::ReadOid(fields);
  CDerReader items = fields.enter(der::kSet);
  fields.expectEnd();
  CBlobList values;
  while (!items.atEnd()) {
    const CDerElement e = items.read();
    Der::ValidateNested(e);
    values.push_back(e.whole);
  }
  // An empty SET is refused, matching encode, which will not write one. The members are replaced
  // only after this last check.
  if (values.empty()) ThrowHResult(CRYPT_E_ASN1_CONSTRAINT);
  type_ = std::move(type);
  values_ = std::move(values);
}

}  // namespace Tessarin::ASN1
