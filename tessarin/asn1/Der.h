// A small DER (and, on request, BER) toolkit under the ASN.1 value classes: a bounds-checked reader of
// tag-length-value elements and a writer of definite-length encodings.
//
// Every malformed input is a Tessarin::CHResultException, never a read outside the given bytes:
//   CRYPT_E_ASN1_EOD      the data ends inside an element (truncated, or a length beyond the data);
//   CRYPT_E_ASN1_BADTAG   an element other than the one expected;
//   CRYPT_E_ASN1_CORRUPT  a malformed encoding: non-minimal or reserved length forms, an indefinite length under DER
//                         rules or on a primitive element, bytes after the value, invalid content, nesting deeper
//                         than kMaxDepth;
//   CRYPT_E_ASN1_LARGE    a length of more than eight bytes or a tag number beyond 32 bits.
#ifndef TESSARIN_ASN1_DER_H
#define TESSARIN_ASN1_DER_H

#include <windows.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "tessarin/base/Blob.h"

namespace Tessarin::ASN1 {

// Identifier octets of the universal types used here, and the class and form bits.
enum : BYTE {
  kTagBoolean = 0x01,
  kTagInteger = 0x02,
  kTagBitString = 0x03,
  kTagOctetString = 0x04,
  kTagNull = 0x05,
  kTagOid = 0x06,
  kTagUtf8String = 0x0C,
  kTagPrintableString = 0x13,
  kTagIa5String = 0x16,
  kTagUtcTime = 0x17,
  kTagGeneralizedTime = 0x18,
  kTagSequence = 0x30,
  kTagSet = 0x31,
  kClassUniversal = 0x00,
  kClassApplication = 0x40,
  kClassContext = 0x80,
  kClassPrivate = 0xC0,
  kConstructed = 0x20,
};

// Context-specific tag [n] (n < 31), constructed or primitive.
constexpr BYTE ContextTag(BYTE n, bool constructed) {
  return static_cast<BYTE>(kClassContext | (constructed ? kConstructed : 0) | n);
}

// Nesting deeper than this is refused.
constexpr int kMaxDepth = 64;

// One element inside the reader's bytes.
struct CDerElement {
  BYTE tagClass = 0;  // kClassUniversal, kClassApplication, kClassContext or kClassPrivate
  bool constructed = false;
  DWORD tagNumber = 0;
  bool indefinite = false;          // BER indefinite length (the content excludes the end-of-contents octets)
  const BYTE* encoding = nullptr;   // the whole element, identifier to end
  size_t encodingLength = 0;
  const BYTE* content = nullptr;
  size_t contentLength = 0;

  // True when the element carries the single identifier octet `identifier` (tag numbers below 31).
  bool is(BYTE identifier) const;
  CBlob encoded() const { return CBlob(encoding, static_cast<DWORD>(encodingLength)); }
  CBlob contents() const { return CBlob(content, static_cast<DWORD>(contentLength)); }
};

class CDerReader {
 public:
  enum class Rules { Der, Ber };

  CDerReader(const BYTE* data, size_t length, Rules rules = Rules::Der);
  explicit CDerReader(const CBlob& data, Rules rules = Rules::Der);

  bool atEnd() const { return pos_ == length_; }
  // True when the next element carries `identifier` (false at the end or on a malformed header).
  bool peek(BYTE identifier) const;
  // The next element, whatever its tag.
  CDerElement read();
  // The next element, which must carry `identifier`: otherwise CRYPT_E_ASN1_BADTAG (CRYPT_E_ASN1_EOD at the end).
  CDerElement read(BYTE identifier);
  // A reader over the content of a constructed element read from this reader, one level deeper.
  CDerReader enter(const CDerElement& element) const;
  // The next element must carry `identifier`; returns a reader over its content.
  CDerReader enter(BYTE identifier) { return enter(read(identifier)); }
  // CRYPT_E_ASN1_CORRUPT unless every byte has been read.
  void expectEnd() const;

  Rules rules() const { return rules_; }

 private:
  CDerReader(const BYTE* data, size_t length, Rules rules, int depth);
  CDerElement readAt(size_t& pos) const;

  const BYTE* data_;
  size_t length_;
  size_t pos_ = 0;
  Rules rules_;
  int depth_ = 0;
};

// Checks that `data` is exactly one well-formed element (every nested constructed element walked, depth-bounded)
// that carries `identifier`; returns it.
CDerElement ParseSingle(const CBlob& data, BYTE identifier, CDerReader::Rules rules = CDerReader::Rules::Der);
// Walks every constructed element below `element` (their content must be a run of well-formed elements).
void ValidateNested(const CDerElement& element, CDerReader::Rules rules = CDerReader::Rules::Der);

class CDerWriter {
 public:
  // Appends a complete encoding as it stands.
  CDerWriter& raw(const BYTE* data, size_t length);
  CDerWriter& raw(const CBlob& encoding) { return raw(encoding.pbData(), encoding.cbData()); }
  CDerWriter& raw(const CDerWriter& other) { return raw(other.bytes_.data(), other.bytes_.size()); }
  // Appends identifier, definite length and content.
  CDerWriter& element(BYTE identifier, const BYTE* content, size_t length);
  CDerWriter& element(BYTE identifier, const CBlob& content) {
    return element(identifier, content.pbData(), content.cbData());
  }
  CDerWriter& element(BYTE identifier, const CDerWriter& content) {
    return element(identifier, content.bytes_.data(), content.bytes_.size());
  }
  CDerWriter& octetString(const CBlob& value) { return element(kTagOctetString, value); }
  // The OID in dotted text; invalid text throws E_INVALIDARG.
  CDerWriter& oid(const std::string& text);

  const std::vector<BYTE>& bytes() const { return bytes_; }
  CBlob blob() const { return CBlob(bytes_.data(), static_cast<DWORD>(bytes_.size())); }

 private:
  std::vector<BYTE> bytes_;
};

// OBJECT IDENTIFIER content octets and dotted text. Text: at least two arcs, the first 0, 1 or 2, the second below
// 40 under 0 and 1, every arc a decimal number without leading zeros that fits 64 bits; otherwise E_INVALIDARG.
std::vector<BYTE> EncodeOidContent(const std::string& text);
// Malformed content (empty, non-minimal or unterminated sub-identifiers, arcs beyond 64 bits): CRYPT_E_ASN1_CORRUPT.
std::string DecodeOidContent(const BYTE* content, size_t length);
// Decodes all of `der` as one T (through T::decode(CDerReader&)); `target` is assigned only when that succeeds
// and no byte follows.
template <class T>
void DecodeWhole(T& target, const CBlob& der) {
  CDerReader reader(der);
  T value;
  value.decode(reader);
  reader.expectEnd();
  target = std::move(value);
}

// CRYPT_E_ASN1_CORRUPT unless the primitive BIT STRING content is well formed (unused-bit count 0..7, 0 when empty).
void CheckBitString(const CDerElement& element);
// The OID of an element that must be an OBJECT IDENTIFIER.
std::string ReadOid(CDerReader& reader);

}  // namespace Tessarin::ASN1

#endif
