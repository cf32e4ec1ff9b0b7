// Tessarin::ASN1::CBigInteger: an INTEGER of any size (serial numbers, CRL numbers).
#ifndef TESSARIN_ASN1_BIG_INTEGER_H
#define TESSARIN_ASN1_BIG_INTEGER_H

#include "tessarin/asn1/DerCodec.h"
#include "tessarin/base/Blob.h"

namespace Tessarin::ASN1 {

class CBigInteger {
 public:
  // Zero.
  CBigInteger();

  // The value as big-endian two's complement octets, minimal (the INTEGER's content octets).
  const CBlob& get_value() const { return value_; }
  // Big-endian two's complement octets; redundant leading octets are dropped. Empty: E_INVALIDARG.
  void put_value(const CBlob& twosComplement);

  CBlob encode() const;
  // DER INTEGER; empty or non-minimal content is CRYPT_E_ASN1_CORRUPT.
  void decode(const CBlob& der);
  void decode(CDerReader& reader);

  friend bool operator==(const CBigInteger& a, const CBigInteger& b) { return a.value_ == b.value_; }
  friend bool operator!=(const CBigInteger& a, const CBigInteger& b) { return !(a == b); }

 private:
  CBlob value_;
};

}  // namespace Tessarin::ASN1

#endif
