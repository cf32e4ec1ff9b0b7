// DER helpers.
#include "platform/csp/der.h"

#include <openssl/objects.h>

namespace tessarin::csp::der {

// Writes and reads DER elements and converts object identifiers between dotted text and content
// octets. Put appends a finished element, so nested structures are built from the inside out.
// Reader moves its position only once an element has been accepted whole, so after a failed Next
// the caller can try another tag at the same place.
void Put(std::vector<BYTE>& out, BYTE tag, const BYTE* content, size_t len) {
  out.push_back(tag);
  if (len < 0x80) {
    out.push_back(static_cast<BYTE>(len));
  } else {
    BYTE bytes[sizeof(size_t)];
    int n = 0;
    // The length octets are collected lowest first and then written in reverse: 300 becomes 82 01
    // 2C.
    for (size_t v = len; v; v >>= 8) bytes[n++] = static_cast<BYTE>(v);
    out.push_back(static_cast<BYTE>(0x80 | n));
    while (n) out.push_back(bytes[--n]);
  }
  out.insert(out.end(), content, content + len);
}

std::vector<BYTE> OidContent(const char* dotted) {
  ASN1_OBJECT* obj = OBJ_txt2obj(dotted, 1);
  std::vector<BYTE> out;
  if (obj) {
    const BYTE* data = OBJ_get0_data(obj);
    out.assign(data, data + OBJ_length(obj));
  }
  ASN1_OBJECT_free(obj);
  return out;
}

std::optional<std::string> OidText(const BYTE* content, size_t len) {
  // A set high bit means that more octets follow, so on the last octet it marks a cut-off number.
  if (len == 0 || len > 64 || (content[len - 1] & 0x80)) return std::nullopt;
  std::string text;
  unsigned long long value = 0;
  bool first = true;
  for (size_t i = 0; i < len; ++i) {
    // Checked before each shift by 7 bits: 2^56 becomes 2^63, which still fits in 64 bits.
    if (value > (1ull << 56)) return std::nullopt;
    value = (value << 7) | (content[i] & 0x7F);
    if (content[i] & 0x80) continue;
    if (first) {
      // The first number packs two arcs as 40 * arc1 + arc2, and only arc 2 may be followed by 40
      // or more. So 42 reads as 1.2 and 120 as 2.40.
      unsigned long long arc1 = value < 80 ? value / 40 : 2;
      text = std::to_string(arc1) + "." + std::to_string(value - 40 * arc1);
      first = false;
    } else {
      text += "." + std::to_string(value);
    }
    value = 0;
  }
  return text;
}

bool Reader::Next(BYTE tag, const BYTE** content, size_t* len) {
  if (n_ - pos_ < 2 || p_[pos_] != tag) return false;
  size_t at = pos_ + 1;
  size_t length = p_[at++];
  if (length & 0x80) {
    size_t count = length & 0x7F;
    // A count of zero is the indefinite form, which DER forbids.
    if (count == 0 || count > 4 || n_ - at < count) return false;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | p_[at++];
    if (length < 0x80) return false;  // not the shortest form
  }
  // Compared by subtraction, since at + length could wrap around where size_t has 32 bits.
  if (n_ - at < length) return false;
  *content = p_ + at;
  *len = length;
  pos_ = at + length;
  return true;
}

}  // namespace tessarin::csp::der
