/*
 * Supplies memory that lives as long as its context, and converts blobs, dates and big integers to
 * plain forms stored there. Integer text passes through an OpenSSL BIGNUM, which keeps sign and
 * magnitude apart, so two helpers translate to and from two's complement. Returned pointers must
 * not outlive the context.
 */
#include "tessarin/asn1/Context.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "platform/bridge/internal_bridge.h"
#include "platform/core/openssl_ptr.h"
#include "tessarin/base/Error.h"

namespace Tessarin::ASN1 {

namespace {

// Counted without sign and radix prefix. It bounds the parsing loop, whose multiplications grow
// costlier as the number grows.
constexpr size_t kMaxIntegerDigits = 10000;

// The signed big-endian two's complement octets of `bn`.
CBlob ToTwosComplement(const BIGNUM* bn) {
  const int size = BN_num_bytes(bn);
  // The spare octet keeps the top bit clear for positive values: 128 becomes 00 80, not 80, which
  // would mean -128.
  std::vector<BYTE> magnitude(static_cast<size_t>(size) + 1, 0);  // one spare octet for the sign
  BN_bn2binpad(bn, magnitude.data() + 1, size);
  if (BN_is_negative(bn)) {
    // Two's complement: invert and add one.
    bool carry = true;
    for (size_t i = magnitude.size(); i-- > 0;) {
      magnitude[i] = static_cast<BYTE>(~magnitude[i]);
      // The carry moves on only while an octet wraps to zero. For -128, 00 80 turns into FF 80,
      // and put_value then trims it to 80.
      if (carry) carry = ++magnitude[i] == 0;
    }
  }
  CBigInteger normal;
  normal.put_value(CBlob(magnitude.data(), static_cast<DWORD>(magnitude.size())));
  return normal.get_value();
}

tessarin::core::BnPtr FromTwosComplement(const CBlob& value) {
  std::vector<BYTE> bytes(value.pbData(), value.pbData() + value.cbData());
  const bool negative = !bytes.empty() && (bytes[0] & 0x80);
  if (negative) {
    // Magnitude of a negative value: subtract one and invert.
    bool borrow = true;
    for (size_t i = bytes.size(); i-- > 0;) {
      // The comparison sees the octet before the decrement, so a borrow continues only through
      // zero octets. FF 7F becomes FF 7E, then 00 81 once inverted: magnitude 129, value -129.
      if (borrow) borrow = bytes[i]-- == 0;
      bytes[i] = static_cast<BYTE>(~bytes[i]);
    }
  }
  tessarin::core::BnPtr bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
  if (!bn) ThrowHResult(E_OUTOFMEMORY);
  BN_set_negative(bn.get(), negative ? 1 : 0);
  return bn;
}

}  // namespace

BYTE* CContext::allocate(size_t size) {
  try {
    // A zero size still yields a distinct valid pointer. Growing the vector moves the owners, not
    // the blocks, so earlier pointers stay valid.
    blocks_.push_back(std::make_unique<BYTE[]>(size ? size : 1));
  } catch (const std::bad_alloc&) {
    ThrowHResult(CRYPT_E_ASN1_MEMORY);
  }
  return blocks_.back().get();
}

const char* CContext::copyString(const char* text, size_t length) {
  BYTE* block;
  try {
    // The extra byte is already zero and serves as the terminator. The catch below swaps the ASN.1
    // memory code for the general one.
    block = allocate(length + 1);
  } catch (const CHResultException&) {
    ThrowHResult(E_OUTOFMEMORY);
  }
  if (length) std::memcpy(block, text, length);
  return reinterpret_cast<const char*>(block);
}

void ASN1TOpenType_traits::set(CContext& context, ASN1TOpenType& open, const CBlob& value) {
  BYTE* data = context.allocate(value.cbData());
  if (value.cbData()) std::memcpy(data, value.pbData(), value.cbData());
  open.numocts = value.cbData();
  open.data = data;
}

void ASN1TOpenType_traits::get(const ASN1TOpenType& open, CBlob& value) {
  // A null pointer counts as empty whatever numocts says.
  value.assign(open.data, open.data ? open.numocts : 0);
}

void ASN1TOpenType_traits::copy(CContext& context, const ASN1TOpenType& from, ASN1TOpenType& to) {
  // Going through a separate blob lets both arguments be the same open type.
  CBlob bytes;
  get(from, bytes);
  set(context, to, bytes);
}

const char* DateToASN1GeneralizedTime(CContext& context, const CDateTime& time, bool wholeSeconds) {
  const CDateTime value =
      wholeSeconds ? CDateTime(time.year(), time.month(), time.day(), time.hour(), time.minute(), time.second(), 0, 0)
                   : time;
  const CStringProxy text = value.getGeneralizedTime();
  // The text belongs to a local object, so it has to be copied into the context before returning.
  return context.copyString(text.c_str(), text.str().size());
}

const char* BigIntegerToASN1String(CContext& context, const CBigInteger& value) {
  tessarin_internal_gost_engine();
  const tessarin::core::BnPtr bn = FromTwosComplement(value.get_value());
  char* text = BN_bn2dec(bn.get());
  if (!text) ThrowHResult(E_OUTOFMEMORY);
  // Copied so that OpenSSL's buffer is released before copyString, which can throw.
  const std::string copy(text);
  OPENSSL_free(text);
  return context.copyString(copy.c_str(), copy.size());
}

void ASN1StringToBigInteger(const char* text, CBigInteger& value) {
  if (!text) ThrowHResult(E_INVALIDARG);
  tessarin_internal_gost_engine();
  std::string_view digits(text);
  const bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  unsigned radix = 10;
  // A prefix needs at least one digit after it. A bare "0x" stays decimal and fails at the x, and
  // "012" is decimal 12.
  if (digits.size() > 2 && digits[0] == '0') {
    const char prefix = static_cast<char>(std::tolower(static_cast<unsigned char>(digits[1])));
    radix = prefix == 'x' ? 16 : prefix == 'o' ? 8 : prefix == 'b' ? 2 : 10;
    if (radix != 10) digits.remove_prefix(2);
  }
  if (digits.empty() || digits.size() > kMaxIntegerDigits) ThrowHResult(E_INVALIDARG);
  tessarin::core::BnPtr bn(BN_new());
  if (!bn) ThrowHResult(E_OUTOFMEMORY);
  for (const char c : digits) {
    const int lower = std::tolower(static_cast<unsigned char>(c));
    // Characters that are no digit at all map to the radix itself, so the single check below
    // rejects them along with digits too large, such as 8 in octal.
    const unsigned digit = std::isdigit(lower) ? static_cast<unsigned>(lower - '0')
                           : lower >= 'a' && lower <= 'f' ? static_cast<unsigned>(lower - 'a' + 10)
                                                          : radix;
    if (digit >= radix) ThrowHResult(E_INVALIDARG);
    // Builds the number from the left: "0x1F" gives 1, then 1 * 16 + 15 = 31.
    if (!BN_mul_word(bn.get(), radix) || !BN_add_word(bn.get(), digit)) ThrowHResult(E_OUTOFMEMORY);
  }
  BN_set_negative(bn.get(), negative ? 1 : 0);
  CBigInteger result;
  result.put_value(ToTwosComplement(bn.get()));
  // Reached only when the whole text has parsed, so the caller's value survives a failure.
  value = result;
}

}  // namespace Tessarin::ASN1
