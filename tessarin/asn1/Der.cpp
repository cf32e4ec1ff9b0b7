/*
 * Reads and writes ASN.1 tag-length-value data. Reads go through readAt, which checks one element
 * against the bytes left and returns pointers into the caller's buffer, so that buffer must
 * outlive the elements. A nested reader is one level deeper than its parent, which bounds
 * recursion. A plain read does not look inside definite-length content, so ParseSingle and
 * ValidateNested add a recursive walk.
 */
#include "tessarin/asn1/Der.h"

#include <charconv>

#include "tessarin/base/Error.h"

namespace Tessarin::ASN1 {

namespace {

// Gives no result: a malformed child surfaces as an exception from read, and too deep a nesting as
// one from enter.
void Walk(const CDerReader& parent, const CDerElement& element) {
  if (!element.constructed) return;
  CDerReader inner = parent.enter(element);
  while (!inner.atEnd()) Walk(inner, inner.read());
}

void AppendLength(std::vector<BYTE>& out, size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<BYTE>(length));
    return;
  }
  // The digits are collected lowest first and written out in reverse. A length of 300 (0x012C)
  // gives digits 2C 01 and the output 82 01 2C.
  BYTE digits[sizeof(size_t)];
  int count = 0;
  for (size_t rest = length; rest != 0; rest >>= 8) digits[count++] = static_cast<BYTE>(rest & 0xFF);
  out.push_back(static_cast<BYTE>(0x80 | count));
  while (count > 0) out.push_back(digits[--count]);
}

}  // namespace

bool CDerElement::is(BYTE identifier) const {
  // The first test keeps multi-octet tags from matching. For identifier 0x30 the element needs tag
  // number 0x10, class 0 and the constructed form.
  return tagNumber < 0x1F && tagNumber == (identifier & 0x1Fu) && tagClass == (identifier & 0xC0) &&
         constructed == ((identifier & kConstructed) != 0);
}

CDerReader::CDerReader(const BYTE* data, size_t length, Rules rules) : CDerReader(data, length, rules, 0) {}

CDerReader::CDerReader(const CBlob& data, Rules rules) : CDerReader(data.pbData(), data.cbData(), rules, 0) {}

CDerReader::CDerReader(const BYTE* data, size_t length, Rules rules, int depth)
    : data_(data), length_(data ? length : 0), rules_(rules), depth_(depth) {
  // The outermost reader has depth 0, so depth 64 is still accepted and 65 throws.
  if (depth_ > kMaxDepth) ThrowHResult(CRYPT_E_ASN1_CORRUPT);
}

// Advances pos while parsing, so a throw can leave it inside the element. Callers that must keep
// their place pass a copy of pos_.
CDerElement CDerReader::readAt(size_t& pos) const {
  const size_t start = pos;
  auto next = [&]() -> BYTE {
    if (pos >= length_) ThrowHResult(CRYPT_E_ASN1_EOD);
    return data_[pos++];
  };

  CDerElement e;
  const BYTE id = next();
  e.tagClass = id & 0xC0;
  e.constructed = (id & kConstructed) != 0;
  e.tagNumber = id & 0x1F;
  if (e.tagNumber == 0x1F) {
    ULONGLONG number = 0;
    BYTE b = next();
    if (b == 0x80) ThrowHResult(CRYPT_E_ASN1_CORRUPT);  // leading zero digit
    for (;;) {
      number = (number << 7) | (b & 0x7F);
      // Checked after every digit, so the next 7-bit shift starts from at most 32 bits and cannot
      // overflow.
      if (number > 0xFFFFFFFFull) ThrowHResult(CRYPT_E_ASN1_LARGE);
      if (!(b & 0x80)) break;
      b = next();
    }
    if (number < 0x1F) ThrowHResult(CRYPT_E_ASN1_CORRUPT);  // must have used the one-octet form
    e.tagNumber = static_cast<DWORD>(number);
  }

  const BYTE first = next();
  size_t contentLength = 0;
  if (first < 0x80) {
    contentLength = first;
  } else if (first == 0x80) {
    // Finding the end means stepping over child elements, which a primitive element does not have.
    if (rules_ == Rules::Der || !e.constructed) ThrowHResult(CRYPT_E_ASN1_CORRUPT);
    e.indefinite = true;
  } else if (first == 0xFF) {
    ThrowHResult(CRYPT_E_ASN1_CORRUPT);
  } else {
    const int count = first & 0x7F;
    if (count > 8) ThrowHResult(CRYPT_E_ASN1_LARGE);
    ULONGLONG value = 0;
    for (int i = 0; i < count; ++i) {
      const BYTE b = next();
      // DER demands the shortest length form: 82 00 85 fails here for its leading zero, and 81 05
      // fails below because 05 alone would do. BER accepts both.
      if (i == 0 && b == 0 && rules_ == Rules::Der) ThrowHResult(CRYPT_E_ASN1_CORRUPT);
      value = (value << 8) | b;
    }
    if (rules_ == Rules::Der && value < 0x80) ThrowHResult(CRYPT_E_ASN1_CORRUPT);
    // Comparing with the bytes left avoids computing pos + value, which could wrap, and keeps the
    // cast to size_t lossless.
    if (value > length_ - pos) ThrowHResult(CRYPT_E_ASN1_EOD);
    contentLength = static_cast<size_t>(value);
  }

  e.content = data_ + pos;
  if (!e.indefinite) {
    if (contentLength > length_ - pos) ThrowHResult(CRYPT_E_ASN1_EOD);
    e.contentLength = contentLength;
    pos += contentLength;
  } else {
    // The content runs to the end-of-contents octets that close this element, past any nested elements.
    CDerReader inner(data_ + pos, length_ - pos, rules_, depth_ + 1);
    for (;;) {
      // Zero pairs count only at an element boundary, because read() steps over whole children,
      // including any zeros in their content.
      if (inner.length_ - inner.pos_ >= 2 && inner.data_[inner.pos_] == 0 && inner.data_[inner.pos_ + 1] == 0) break;
      if (inner.atEnd()) ThrowHResult(CRYPT_E_ASN1_EOD);
      inner.read();
    }
    // For 30 80 02 01 05 00 00 the inner reader stops at 3, so the content is 02 01 05 and pos
    // moves 5 further, past the two closing octets.
    e.contentLength = inner.pos_;
    pos += inner.pos_ + 2;
  }
  e.encoding = data_ + start;
  e.encodingLength = pos - start;
  return e;
}

// Parses the complete element on a copy of the position, so true means that read(identifier) will
// succeed from here.
bool CDerReader::peek(BYTE identifier) const {
  if (atEnd()) return false;
  try {
    size_t pos = pos_;
    return readAt(pos).is(identifier);
  } catch (const CHResultException&) {
    return false;
  }
}

CDerElement CDerReader::read() { return readAt(pos_); }

CDerElement CDerReader::read(BYTE identifier) {
  size_t pos = pos_;
  CDerElement e = readAt(pos);
  if (!e.is(identifier)) ThrowHResult(CRYPT_E_ASN1_BADTAG);
  // The position moves only after the tag matches, so a caller can try another identifier after a
  // mismatch.
  pos_ = pos;
  return e;
}

CDerReader CDerReader::enter(const CDerElement& element) const {
  if (!element.constructed) ThrowHResult(CRYPT_E_ASN1_CORRUPT);
  return CDerReader(element.content, element.contentLength, rules_, depth_ + 1);
}

void CDerReader::expectEnd() const {
  if (!atEnd()) ThrowHResult(CRYPT_E_ASN1_CORRUPT);
}

CDerElement ParseSingle(const CBlob& data, BYTE identifier, CDerReader::Rules rules) {
  CDerReader reader(data, rules);
  const CDerElement e = reader.read(identifier);
  reader.expectEnd();
  Walk(reader, e);
  return e;
}

void ValidateNested(const CDerElement& element, CDerReader::Rules rules) {
  CDerReader reader(element.encoding, element.encodingLength, rules);
  Walk(reader, reader.read());
}

CDerWriter& CDerWriter::raw(const BYTE* data, size_t length) {
  // Empty input is skipped, so data may be null when length is 0.
  if (length) bytes_.insert(bytes_.end(), data, data + length);
  return *this;
}

CDerWriter& CDerWriter::element(BYTE identifier, const BYTE* content, size_t length) {
  bytes_.push_back(identifier);
  AppendLength(bytes_, length);
  return raw(content, length);
}

CDerWriter& CDerWriter::oid(const std::string& text) {
  const std::vector<BYTE> content = EncodeOidContent(text);
  return element(kTagOid, content.data(), content.size());
}

std::vector<BYTE> EncodeOidContent(const std::string& text) {
  std::vector<ULONGLONG> arcs;
  size_t pos = 0;
  for (;;) {
    const size_t dot = text.find('.', pos);
    const size_t end = dot == std::string::npos ? text.size() : dot;
    const char* first = text.data() + pos;
    const char* last = text.data() + end;
    // Rejects empty arcs, as in "1..2" or after a trailing dot, and leading zeros such as "01"; a
    // lone "0" passes.
    if (first == last || (last - first > 1 && *first == '0')) ThrowHResult(E_INVALIDARG);
    ULONGLONG arc = 0;
    const auto [ptr, ec] = std::from_chars(first, last, arc);
    // The error code covers overflow and text without a leading digit; ptr stops short of last for
    // text such as "12a".
    if (ec != std::errc() || ptr != last) ThrowHResult(E_INVALIDARG);
    arcs.push_back(arc);
    if (dot == std::string::npos) break;
    pos = dot + 1;
  }
  // The first two arcs share one number, arcs[0] * 40 + arcs[1]. The limit of 40 keeps 0.x and 1.x
  // distinguishable, and the last test stops the sum from wrapping.
  if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40) || arcs[1] > ~0ULL - 80)
    ThrowHResult(E_INVALIDARG);

  std::vector<BYTE> out;
  auto put = [&out](ULONGLONG value) {
    // Ten 7-bit digits hold any 64-bit value. All but the last written carry the continuation bit:
    // 840 is 6 * 128 + 72 and becomes 86 48, so "1.2.840" encodes as 2A 86 48.
    BYTE digits[10];
    int count = 0;
    do {
      digits[count++] = static_cast<BYTE>(value & 0x7F);
      value >>= 7;
    } while (value != 0);
    while (count > 1) out.push_back(static_cast<BYTE>(digits[--count] | 0x80));
    out.push_back(digits[0]);
  };
  put(arcs[0] * 40 + arcs[1]);
  for (size_t i = 2; i < arcs.size(); ++i) put(arcs[i]);
  return out;
}

std::string DecodeOidContent(const BYTE* content, size_t length) {
  // A final octet without the continuation bit guarantees that the inner loop below stops inside
  // the content, which it does not check itself.
  if (length == 0 || (content[length - 1] & 0x80)) ThrowHResult(CRYPT_E_ASN1_CORRUPT);
  std::string text;
  bool firstArc = true;
  for (size_t i = 0; i < length;) {
    if (content[i] == 0x80) ThrowHResult(CRYPT_E_ASN1_CORRUPT);  // non-minimal sub-identifier
    ULONGLONG value = 0;
    for (;;) {
      if (value >> 57) ThrowHResult(CRYPT_E_ASN1_CORRUPT);  // beyond 64 bits
      const BYTE b = content[i++];
      value = (value << 7) | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    if (firstArc) {
      // Undoes the merging of the first two arcs: 42 becomes "1.2", and 1079 becomes "2.999"
      // because everything from 80 up belongs to 2.
      const ULONGLONG top = value < 40 ? 0 : value < 80 ? 1 : 2;
      text = std::to_string(top) + "." + std::to_string(value - top * 40);
      firstArc = false;
    } else {
      text += "." + std::to_string(value);
    }
  }
  return text;
}

void CheckBitString(const CDerElement& element) {
  // The length is tested before content[0] is read. That octet counts the unused bits of the last
  // one, so with no data octets it can only be 0.
  if (element.constructed || element.contentLength == 0 || element.content[0] > 7 ||
      (element.contentLength == 1 && element.content[0] != 0))
    ThrowHResult(CRYPT_E_ASN1_CORRUPT);
}

std::string ReadOid(CDerReader& reader) {
  const CDerElement e = reader.read(kTagOid);
  return DecodeOidContent(e.content, e.contentLength);
}

}  // namespace Tessarin::ASN1
