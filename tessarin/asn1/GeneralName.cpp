/*
 * Converts a tagged name choice, and a non-empty list of them, to and from DER. The stored bytes
 * have two shapes: a directoryName keeps only the inner SEQUENCE, so encode wraps it again, while
 * the other choices keep their whole element and are returned as they stand. The list is decoded
 * into a temporary that replaces the items only after every one has succeeded.
 */
#include "tessarin/asn1/GeneralName.h"

#include "tessarin/asn1/DerCodec.h"
#include "tessarin/base/Error.h"

namespace Tessarin::ASN1 {

namespace {

// The choices whose (implicitly tagged) types are constructed.
bool IsConstructedChoice(DWORD tag) {
  return tag == CGeneralName::otherName || tag == CGeneralName::x400Address || tag == CGeneralName::directoryName ||
         tag == CGeneralName::ediPartyName;
}

}  // namespace

void CGeneralName::put_directoryName(const CBlob& nameDer) {
  try {
    // Called only for its checks. It runs before the fields are set, so a refused name leaves the
    // object unchanged.
    Der::ParseSingle(nameDer, der::kSequence);
  } catch (const CHResultException&) {
    ThrowHResult(E_INVALIDARG);
  }
  type_ = directoryName;
  value_ = nameDer;
}

CBlob CGeneralName::encode() const {
  if (type_ == none) ThrowHResult(CRYPT_E_ASN1_BADARGS);
  if (type_ == directoryName) return CDerWriter().element(der::ContextTag(directoryName, true), value_).bytes();
  return value_;
}

void CGeneralName::decode(const CBlob& der) { Der::DecodeWhole(*this, der); }

void CGeneralName::decode(CDerReader& reader) {
  const CDerElement e = reader.read();
  if (e.tagClass() != der::kClassContext || e.number > registeredID) ThrowHResult(CRYPT_E_ASN1_BADTAG);
  // BER lets string types be split into constructed segments, so a normally primitive choice may
  // be constructed there. A primitive form of a constructed choice fails under both rule sets.
  if (e.constructed() != IsConstructedChoice(e.number) && !(reader.rules() == der::Rules::Ber && e.constructed()))
    ThrowHResult(CRYPT_E_ASN1_CORRUPT);
  Der::ValidateNested(e, reader.rules());
  if (e.number == directoryName) {
    // [4] is explicit: the content is one complete Name.
    CDerReader inner = reader.enter(e);
    const CDerElement name = inner.read(der::kSequence);
    inner.expectEnd();
    value_ = name.whole;
  } else {
    value_ = e.whole;
  }
  type_ = static_cast<int>(e.number);
}

CBlob CGeneralNames::encode() const {
  if (empty()) ThrowHResult(CRYPT_E_ASN1_CONSTRAINT);
  CDerWriter content;
  for (const CGeneralName& name : *this) content.raw(name.encode());
  return CDerWriter().element(der::kSequence, content).bytes();
}

void CGeneralNames::decode(const CBlob& der) { Der::DecodeWhole(*this, der); }

void CGeneralNames::decode(CDerReader& reader) {
  CDerReader items = reader.enter(der::kSequence);
  CDllList<CGeneralName> names;
  while (!items.atEnd()) {
    CGeneralName name;
    name.decode(items);
    names.push_back(name);
  }
  if (names.empty()) ThrowHResult(CRYPT_E_ASN1_CONSTRAINT);
  static_cast<CDllList<CGeneralName>&>(*this) = std::move(names);
}

}  // namespace Tessarin::ASN1
