/*
 * Reads DER or BER elements out of a byte view without copying, and writes definite-length
 * encodings. A Reader is a cursor over one nesting level whose first error sticks and ends that
 * level. Descending makes another Reader one level deeper over an element's value. The Tlv views
 * point into the caller's bytes, which must outlive them.
 */
#include "platform/core/der.h"

#include "winerror.h"

namespace tessarin::der {

Reader::Reader(View data, Rules rules, int depth) : data_(data), rules_(rules), depth_(depth) {
  if (depth_ > kMaxDepth) Fail(CRYPT_E_ASN1_CORRUPT);
}

// The first error is kept, so a later failure cannot mask the cause. Moving to the end makes
// AtEnd() true and stops loops that wait for it; they must check the error separately.
bool Reader::Fail(HRESULT error) {
  if (error_ == 0) error_ = error;
  pos_ = data_.size();
  return false;
}

HRESULT Reader::ReadAt(size_t& pos, Tlv& out) const {
  const size_t start = pos;
  auto next = [&](uint8_t& b) {
    if (pos >= data_.size()) return false;
    b = data_[pos++];
    return true;
  };

  Tlv e;
  if (!next(e.tag)) return CRYPT_E_ASN1_EOD;
  e.number = e.tag & 0x1Fu;
  if (e.number == 0x1F) {
    uint64_t number = 0;
    uint8_t b = 0;
    if (!next(b)) return CRYPT_E_ASN1_EOD;
    if (b == 0x80) return CRYPT_E_ASN1_CORRUPT;  // leading zero digit
    for (;;) {
      number = (number << 7) | (b & 0x7Fu);
      if (number > 0xFFFFFFFFull) return CRYPT_E_ASN1_LARGE;
      if (!(b & 0x80)) break;
      if (!next(b)) return CRYPT_E_ASN1_EOD;
    }
    if (number < 0x1F) return CRYPT_E_ASN1_CORRUPT;  // must have used the one-octet form
    e.number = static_cast<uint32_t>(number);
  }

  uint8_t first = 0;
  if (!next(first)) return CRYPT_E_ASN1_EOD;
  size_t length = 0;
  if (first < 0x80) {
    length = first;
  } else if (first == 0x80) {
    if (rules_ == Rules::Der || !e.constructed()) return CRYPT_E_ASN1_CORRUPT;
    e.indefinite = true;
  } else if (first == 0xFF) {
    return CRYPT_E_ASN1_CORRUPT;
  } else {
    const int count = first & 0x7F;
    if (count > 8) return CRYPT_E_ASN1_LARGE;
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
      uint8_t b = 0;
      if (!next(b)) return CRYPT_E_ASN1_EOD;
      if (i == 0 && b == 0 && rules_ == Rules::Der) return CRYPT_E_ASN1_CORRUPT;
      value = (value << 8) | b;
    }
    if (rules_ == Rules::Der && value < 0x80) return CRYPT_E_ASN1_CORRUPT;
    // Compared with the bytes that remain, because pos + value could wrap for an eight-octet
    // length.
    if (value > data_.size() - pos) return CRYPT_E_ASN1_EOD;
    length = static_cast<size_t>(value);
  }

  if (!e.indefinite) {
    if (length > data_.size() - pos) return CRYPT_E_ASN1_EOD;
    e.value = data_.subspan(pos, length);
    pos += length;
  } else {
    // The value runs to the end-of-contents octets that close this element, past any nested elements.
    Reader inner(data_.subspan(pos), rules_, depth_ + 1);
    if (!inner.ok()) return inner.error();
    for (;;) {
      const View rest = inner.data_.subspan(inner.pos_);
      // Tested before Next, which would take 00 00 for an empty element with tag 0.
      // Definite-length children are skipped whole, so zeros inside them do not end the value.
      if (rest.size() >= 2 && rest[0] == 0 && rest[1] == 0) break;
      if (inner.AtEnd()) return CRYPT_E_ASN1_EOD;
      Tlv skipped;
      if (!inner.Next(skipped)) return inner.error();
    }
    // For 30 80 02 01 05 00 00, pos is 2 and inner.pos_ is 3: the value is 02 01 05 and pos
    // becomes 7.
    e.value = data_.subspan(pos, inner.pos_);
    pos += inner.pos_ + 2;
  }
  e.whole = data_.subspan(start, pos - start);
  out = e;
  return 0;
}

bool Reader::Next(Tlv& out) {
  if (error_ != 0) return false;
  const HRESULT hr = ReadAt(pos_, out);
  return hr == 0 || Fail(hr);
}

bool Reader::Expect(uint8_t identifier, Tlv& out) {
  if (error_ != 0) return false;
  size_t pos = pos_;
  Tlv e;
  const HRESULT hr = ReadAt(pos, e);
  if (hr != 0) return Fail(hr);
  if (!e.Is(identifier)) return Fail(CRYPT_E_ASN1_BADTAG);
  pos_ = pos;
  out = e;
  return true;
}

// A matching but malformed element also gives false, yet it fails the reader; ok() tells that case
// from an absent element.
bool Reader::Optional(uint8_t identifier, Tlv& out) {
  if (error_ != 0 || AtEnd() || data_[pos_] != identifier) return false;
  return Next(out);
}

bool Reader::Peek(uint8_t identifier) const {
  if (error_ != 0 || AtEnd()) return false;
  size_t pos = pos_;
  Tlv e;
  return ReadAt(pos, e) == 0 && e.Is(identifier);
}

Reader Reader::Enter(const Tlv& element) const {
  Reader inner(element.value, rules_, depth_ + 1);
  if (error_ != 0) inner.Fail(error_);
  if (!element.constructed()) inner.Fail(CRYPT_E_ASN1_CORRUPT);
  return inner;
}

bool Reader::ExpectEnd() {
  if (error_ != 0) return false;
  return AtEnd() || Fail(CRYPT_E_ASN1_CORRUPT);
}

bool ParseSingle(View data, uint8_t identifier, Tlv& out, HRESULT& error) {
  Reader r(data);
  if (!r.Expect(identifier, out) || !r.ExpectEnd()) {
    error = r.error();
    return false;
  }
  return true;
}

bool ReadOne(View in, Tlv& out) {
  Reader r(in);
  return r.Next(out) && r.ExpectEnd();
}

// Empty content succeeds with an empty list. After a failure `out` still holds the elements before
// the malformed one.
bool ReadAll(View content, std::vector<Tlv>& out) {
  out.clear();
  Reader r(content);
  while (!r.AtEnd()) {
    Tlv t;
    if (!r.Next(t)) return false;
    out.push_back(t);
  }
  return true;
}

namespace {

// Enter bounds the recursion: beyond kMaxDepth its reader starts out failed, so the loop is
// skipped and that error returned.
HRESULT Walk(const Reader& parent, const Tlv& element) {
  if (!element.constructed()) return 0;
  Reader inner = parent.Enter(element);
  while (inner.ok() && !inner.AtEnd()) {
    Tlv child;
    if (!inner.Next(child)) break;
    if (const HRESULT hr = Walk(inner, child); hr != 0) return hr;
  }
  return inner.error();
}

}  // namespace

HRESULT ValidateNested(const Tlv& element, Rules rules) {
  Reader reader(element.whole, rules);
  Tlv top;
  if (!reader.Next(top)) return reader.error();
  return Walk(reader, top);
}

Bytes EncodeLength(size_t length) {
  Bytes out;
  if (length < 0x80) {
    out.push_back(static_cast<uint8_t>(length));
    return out;
  }
  uint8_t digits[sizeof(size_t)];
  int count = 0;
  // Collected lowest octet first and emitted backwards: 256 is stored as 00, 01 and written as 82
  // 01 00.
  for (size_t rest = length; rest != 0; rest >>= 8) digits[count++] = static_cast<uint8_t>(rest & 0xFF);
  out.push_back(static_cast<uint8_t>(0x80 | count));
  while (count > 0) out.push_back(digits[--count]);
  return out;
}

// `content` must not view `out` itself, since growing the vector can move its bytes.
void AppendElement(Bytes& out, uint8_t identifier, View content) {
  out.push_back(identifier);
  Append(out, EncodeLength(content.size()));
  Append(out, content);
}

Bytes Encode(uint8_t identifier, View content) {
  Bytes out;
  out.reserve(content.size() + 6);
  AppendElement(out, identifier, content);
  return out;
}

void Append(Bytes& to, View what) { to.insert(to.end(), what.begin(), what.end()); }

// A leading 00 or FF goes only if the next octet keeps the sign: 00 7F becomes 7F and FF 80
// becomes 80, but 00 80 stays. The last octet is kept, and empty input yields a single 00.
Bytes MinimalInteger(View be) {
  size_t i = 0;
  while (i + 1 < be.size() && ((be[i] == 0x00 && !(be[i + 1] & 0x80)) || (be[i] == 0xFF && (be[i + 1] & 0x80)))) ++i;
  Bytes out(be.begin() + static_cast<ptrdiff_t>(i), be.end());
  if (out.empty()) out.push_back(0);
  return out;
}

}  // namespace tessarin::der
