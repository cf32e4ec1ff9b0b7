// Tessarin::ASN1::CGeneralName and CGeneralNames: GeneralName and GeneralNames of RFC 5280.
#ifndef TESSARIN_ASN1_GENERAL_NAME_H
#define TESSARIN_ASN1_GENERAL_NAME_H

#include <windows.h>

#include "tessarin/asn1/DerCodec.h"
#include "tessarin/base/Blob.h"
#include "tessarin/base/DllList.h"

namespace Tessarin::ASN1 {

class CGeneralName {
 public:
  // The choices, by their context tag numbers.
  enum Choice : int {
    none = -1,
    otherName = 0,
    rfc822Name = 1,
    dNSName = 2,
    x400Address = 3,
    directoryName = 4,
    ediPartyName = 5,
    uniformResourceIdentifier = 6,
    iPAddress = 7,
    registeredID = 8,
  };

  // No choice yet; encoding it throws CRYPT_E_ASN1_BADARGS.
  CGeneralName() = default;

  int get_type() const { return type_; }
  // The DER Name of a directoryName; NULL for every other choice.
  const CBlob* get_directoryName() const { return type_ == directoryName ? &value_ : nullptr; }
  // Makes this a directoryName holding the DER Name `nameDer`; anything but one well-formed SEQUENCE: E_INVALIDARG.
  void put_directoryName(const CBlob& nameDer);

  CBlob encode() const;
  void decode(const CBlob& der);
  void decode(CDerReader& reader);

  friend bool operator==(const CGeneralName& a, const CGeneralName& b) {
    return a.type_ == b.type_ && a.value_ == b.value_;
  }
  friend bool operator!=(const CGeneralName& a, const CGeneralName& b) { return !(a == b); }

 private:
  int type_ = none;
  CBlob value_;  // directoryName: the DER Name; the other choices: the whole element's DER
};

// GeneralNames ::= SEQUENCE SIZE (1..MAX) OF GeneralName; an empty list neither encodes nor decodes
// (CRYPT_E_ASN1_CONSTRAINT).
class CGeneralNames : public CDllList<CGeneralName> {
 public:
  CGeneralNames() = default;
  explicit CGeneralNames(const CGeneralName& name) { push_back(name); }

  CBlob encode() const;
  void decode(const CBlob& der);
  void decode(CDerReader& reader);
};

}  // namespace Tessarin::ASN1

#endif
