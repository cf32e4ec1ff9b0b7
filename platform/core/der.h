// The one DER reader and writer of every layer: a bounds-checked reader of tag-length-value elements and a writer of
// definite-length encodings. The reader follows DER unless told otherwise (Rules::Ber: indefinite lengths on
// constructed elements and non-minimal definite lengths).
//
// Every malformed input is a failure with the CryptoAPI error a Windows caller would see, never a read outside the
// given bytes:
//   CRYPT_E_ASN1_EOD      the data ends inside an element (truncated, or a length beyond the data);
//   CRYPT_E_ASN1_BADTAG   an element other than the one expected;
//   CRYPT_E_ASN1_CORRUPT  a malformed encoding: non-minimal or reserved length or tag forms, an indefinite length under
//                         DER or on a primitive element, bytes after the value, nesting deeper than kMaxDepth;
//   CRYPT_E_ASN1_LARGE    a length of more than eight octets or a tag number beyond 32 bits.
// The layers that report by exception use the adapter of der_throwing.h.
#ifndef TESSARIN_PLATFORM_CORE_DER_H
#define TESSARIN_PLATFORM_CORE_DER_H

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessarin::der {

using Bytes = std::vector<uint8_t>;
using View = std::span<const uint8_t>;

// Identifier octets of the universal types, and the class and form bits.
inline constexpr uint8_t kBoolean = 0x01, kInteger = 0x02, kBitString = 0x03, kOctetString = 0x04, kNull = 0x05,
                         kOid = 0x06, kEnumerated = 0x0A, kUtf8String = 0x0C, kSequence = 0x30, kSet = 0x31,
                         kNumericString = 0x12, kPrintableString = 0x13, kT61String = 0x14, kVideotexString = 0x15,
                         kIa5String = 0x16, kUtcTime = 0x17, kGeneralizedTime = 0x18, kGraphicString = 0x19,
                         kVisibleString = 0x1A, kGeneralString = 0x1B, kUniversalString = 0x1C, kBmpString = 0x1E;
inline constexpr uint8_t kClassUniversal = 0x00, kClassApplication = 0x40, kClassContext = 0x80,
                         kClassPrivate = 0xC0, kConstructed = 0x20;
// Context-specific tag [n] (n < 31), constructed or primitive.
constexpr uint8_t ContextTag(unsigned n, bool constructed) {
  return static_cast<uint8_t>(kClassContext | (constructed ? kConstructed : 0) | n);
}
inline constexpr uint8_t kContext0 = ContextTag(0, true), kContext1 = ContextTag(1, true),
                         kImplicit0 = ContextTag(0, false);

// Nesting deeper than this is refused.
inline constexpr int kMaxDepth = 64;

enum class Rules { Der, Ber };

// One element inside the reader's bytes.
struct Tlv {
  uint8_t tag = 0;        // the first identifier octet: the whole identifier for tag numbers below 31
  uint32_t number = 0;    // the tag number
  bool indefinite = false;  // BER indefinite length (value excludes the end-of-contents octets)
  View whole;             // identifier, length and value
  View value;

  uint8_t tagClass() const { return tag & 0xC0; }
  bool constructed() const { return (tag & kConstructed) != 0; }
  // True when the element carries the single identifier octet `identifier` (tag numbers below 31).
  bool Is(uint8_t identifier) const { return number < 0x1F && tag == identifier; }
};

// Reads the elements of one level. After a failure every call fails and error() tells why.
class Reader {
 public:
  explicit Reader(View data, Rules rules = Rules::Der) : Reader(data, rules, 0) {}

  bool AtEnd() const { return pos_ == data_.size(); }
  // The next element, any tag.
  bool Next(Tlv& out);
  // The next element, which must carry `identifier` (CRYPT_E_ASN1_BADTAG otherwise).
  bool Expect(uint8_t identifier, Tlv& out);
  // The next element if its first octet is `identifier`; false (and no error) otherwise.
  bool Optional(uint8_t identifier, Tlv& out);
  // True when the next element is well formed and carries `identifier`; never fails the reader.
  bool Peek(uint8_t identifier) const;
  // A reader over the value of a constructed element, one level deeper (CRYPT_E_ASN1_CORRUPT for a primitive one
  // or beyond kMaxDepth). A failed reader gives a failed reader.
  Reader Enter(const Tlv& element) const;
  // CRYPT_E_ASN1_CORRUPT unless every byte has been read.
  bool ExpectEnd();

  bool Fail(HRESULT error);
  bool ok() const { return error_ == 0; }
  HRESULT error() const { return error_; }
  Rules rules() const { return rules_; }

 private:
  Reader(View data, Rules rules, int depth);
  // Reads the element at `pos` and advances it; the error code on failure, 0 on success.
  HRESULT ReadAt(size_t& pos, Tlv& out) const;

  View data_;
  size_t pos_ = 0;
  Rules rules_;
  int depth_;
  HRESULT error_ = 0;
};

// Parses `data` as exactly one element with `identifier` (nothing may follow it).
bool ParseSingle(View data, uint8_t identifier, Tlv& out, HRESULT& error);
// `in` as exactly one element of any tag (nothing may follow).
bool ReadOne(View in, Tlv& out);
// All elements of a constructed element's value, in order; false when any is malformed.
bool ReadAll(View content, std::vector<Tlv>& out);
// Checks that every constructed element below `element` (read by a reader with `rules`) holds a run of well-formed
// elements, to kMaxDepth; the error code on failure, 0 when all is well formed.
HRESULT ValidateNested(const Tlv& element, Rules rules = Rules::Der);

Bytes EncodeLength(size_t length);
// Identifier, definite length and content.
Bytes Encode(uint8_t identifier, View content);
// Appends identifier, definite length and content to `out`.
void AppendElement(Bytes& out, uint8_t identifier, View content);
void Append(Bytes& to, View what);
// Minimal DER INTEGER content for a big-endian two's-complement value (leading redundant bytes removed).
Bytes MinimalInteger(View bigEndian);
inline Bytes Copy(View v) { return Bytes(v.begin(), v.end()); }

}  // namespace tessarin::der

#endif
