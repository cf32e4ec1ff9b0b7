// Tessarin::ASN1::CName: a Name of RFC 5280, kept as its DER, and its text form.
#ifndef TESSARIN_ASN1_NAME_H
#define TESSARIN_ASN1_NAME_H

#include "tessarin/base/Blob.h"
#include "tessarin/base/StringProxy.h"

namespace Tessarin::ASN1 {

class CName {
 public:
  // The empty name (an empty RDNSequence).
  CName();

  CBlob encode() const { return der_; }
  // Any bytes that are not exactly one Name (RDNSequence of sets of type-and-value pairs) throw
  // CRYPT_E_ASN1_* and leave the object unchanged.
  void decode(const CBlob& der);

  // The RFC 4514 text of the name: the relative names from the last to the first, separated by ",", attribute
  // types by their short names (CN, O, C, ... or the dotted OID), special characters escaped, non-ASCII text kept
  // as characters, values of unknown string types as "#" and their DER in hexadecimal.
  CWStringProxy toString() const;

  friend bool operator==(const CName& a, const CName& b) { return a.der_ == b.der_; }
  friend bool operator!=(const CName& a, const CName& b) { return !(a == b); }

 private:
  CBlob der_;
};

}  // namespace Tessarin::ASN1

#endif
