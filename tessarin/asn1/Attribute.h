// Tessarin::ASN1::CAttribute: Attribute ::= SEQUENCE { attrType OBJECT IDENTIFIER, attrValues SET OF ANY }.
#ifndef TESSARIN_ASN1_ATTRIBUTE_H
#define TESSARIN_ASN1_ATTRIBUTE_H

#include <string>

#include "tessarin/base/DllList.h"

namespace Tessarin::ASN1 {

class CAttribute {
 public:
  CAttribute() = default;
  // An attribute of type `oid` without values; invalid OID text throws E_INVALIDARG.
  explicit CAttribute(const char* oid);

  const char* get_type() const { return type_.c_str(); }
  // The values' DER, in the order added or decoded.
  const CBlobList& get_values() const { return values_; }
  // Adds one value: exactly one DER element, otherwise E_INVALIDARG.
  void add(const CBlob& value);

  // The values are written in DER's SET OF order; an attribute without type or without values throws
  // CRYPT_E_ASN1_BADARGS.
  CBlob encode() const;
  void decode(const CBlob& der);

 private:
  std::string type_;
  CBlobList values_;
};

}  // namespace Tessarin::ASN1

#endif
