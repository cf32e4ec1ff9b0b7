/*
 * Holds an integer as minimal two's complement octets. The setter trims surplus lead octets, while
 * decoding rejects them, so equal numbers have equal bytes and comparison can work on the blobs.
 */
#include "tessarin/asn1/BigInteger.h"

#include "tessarin/asn1/DerCodec.h"
#include "tessarin/base/Error.h"

namespace Tessarin::ASN1 {

namespace {

// Whether the first octet only repeats the sign of the second.
bool RedundantLead(const BYTE* p, size_t n) {
  // 00 7F is redundant and shortens to 7F, but 00 80 must stay, because 80 alone would read as
  // -128.
  return n > 1 && ((p[0] == 0x00 && !(p[1] & 0x80)) || (p[0] == 0xFF && (p[1] & 0x80)));
}

}  // namespace

CBigInteger::CBigInteger() {
  const BYTE zero = 0;
  value_.assign(&zero, 1);
}

void CBigInteger::put_value(const CBlob& twosComplement) {
  const BYTE* p = twosComplement.pbData();
  size_t n = twosComplement.cbData();
  if (n == 0) ThrowHResult(E_INVALIDARG);
  while (RedundantLead(p, n)) ++p, --n;
  value_.assign(p, static_cast<DWORD>(n));
}

CBlob CBigInteger::encode() const { return CDerWriter().element(der::kInteger, value_).bytes(); }

void CBigInteger::decode(const CBlob& der) { Der::DecodeWhole(*this, der); }

void CBigInteger::decode(CDerReader& reader) {
  const CDerElement e = reader.read(der::kInteger);
  if (e.value.empty() || RedundantLead(e.value.data(), e.value.size())) ThrowHResult(CRYPT_E_ASN1_CORRUPT);
  value_ = e.value;
}

}  // namespace Tessarin::ASN1
