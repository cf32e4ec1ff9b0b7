#include "tessarin/asn1/Attribute.h"

#include <algorithm>
#include <vector>

#include "tessarin/asn1/Der.h"
#include "tessarin/base/Error.h"

namespace Tessarin::ASN1 {

CAttribute::CAttribute(const char* oid) {
  if (!oid) ThrowHResult(E_INVALIDARG);
  EncodeOidContent(oid);
  type_ = oid;
}

void CAttribute::add(const CBlob& value) {
  try {
    CDerReader reader(value);
    ValidateNested(reader.read());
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
  for (const CBlob& value : values_) sorted.push_back(&value);
  std::sort(sorted.begin(), sorted.end(), [](const CBlob* a, const CBlob* b) { return *a < *b; });
  CDerWriter set;
  for (const CBlob* value : sorted) set.raw(*value);
  CDerWriter content;
  content.oid(type_).element(kTagSet, set);
  return CDerWriter().element(kTagSequence, content).blob();
}

void CAttribute::decode(const CBlob& der) {
  CDerReader reader(der);
  CDerReader fields = reader.enter(kTagSequence);
  reader.expectEnd();
  std::string type = ReadOid(fields);
  CDerReader items = fields.enter(kTagSet);
  fields.expectEnd();
  CBlobList values;
  while (!items.atEnd()) {
    const CDerElement e = items.read();
    ValidateNested(e);
    values.push_back(e.encoded());
  }
  if (values.empty()) ThrowHResult(CRYPT_E_ASN1_CONSTRAINT);
  type_ = std::move(type);
  values_ = std::move(values);
}

}  // namespace Tessarin::ASN1
