// DER reading and writing (definite lengths, single-byte tags).
#include "platform/crypt32/msg_der.h"

#include <cstdlib>

namespace tessarin::platform::der {

// Checks the tag and length before touching its outputs, so on failure `in` and `out` keep their
// values. The views in `out` point into the caller's bytes, which must outlive them.
bool Read(View& in, Tlv& out) {
  if (in.size() < 2) return false;
  const uint8_t tagByte = in[0];
  if ((tagByte & 0x1F) == 0x1F) return false;
  size_t pos = 1;
  size_t len = in[pos++];
  // Long form: the low seven bits count the length octets that follow, so 82 01 00 gives n = 2 and
  // len = 256.
  if (len & 0x80) {
    const size_t n = len & 0x7F;
    if (n == 0 || n > 4 || in.size() < pos + n) return false;
    len = 0;
    for (size_t i = 0; i < n; ++i) len = (len << 8) | in[pos++];
    // For example 81 7F fails because 127 fits the short form, and 82 00 90 fails because its
    // leading length octet is zero.
    if (len < 0x80 || (n > 1 && (len >> (8 * (n - 1))) == 0)) return false;  // not the shortest form
  }
  // Subtracting avoids an overflow that pos + len could have; pos never exceeds in.size() here.
  if (in.size() - pos < len) return false;
  out.tag = tagByte;
  out.whole = in.subspan(0, pos + len);
  out.content = in.subspan(pos, len);
  in = in.subspan(pos + len);
  return true;
}

bool ReadOne(View in, Tlv& out) { return Read(in, out) && in.empty(); }

bool ReadAll(View content, std::vector<Tlv>& out) {
  out.clear();
  while (!content.empty()) {
    Tlv t;
    // A failure leaves the elements read so far in `out`.
    if (!Read(content, t)) return false;
    out.push_back(t);
  }
  return true;
}

void AppendEncoded(Bytes& out, uint8_t tagByte, View content) {
  out.push_back(tagByte);
  const size_t len = content.size();
  if (len < 0x80) {
    out.push_back(static_cast<uint8_t>(len));
  } else {
    int n = 0;
    // A length of 300 needs n = 2 octets and is written as 82 01 2C.
    for (size_t v = len; v; v >>= 8) ++n;
    out.push_back(static_cast<uint8_t>(0x80 | n));
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(len >> (8 * i)));
  }
  out.insert(out.end(), content.begin(), content.end());
}

Bytes Encode(uint8_t tagByte, View content) {
  Bytes out;
  AppendEncoded(out, tagByte, content);
  return out;
}

bool OidToText(View content, std::string& text) {
  // A set top bit on the last octet would mean an unfinished sub-identifier.
  if (content.empty() || (content.back() & 0x80)) return false;
  text.clear();
  uint64_t value = 0;
  bool first = true;
  for (size_t i = 0; i < content.size(); ++i) {
    if (value == 0 && content[i] == 0x80) return false;  // non-minimal sub-identifier
    // Tested before the shift, which would otherwise push high bits out of the 64-bit value.
    if (value > (UINT64_MAX >> 7)) return false;
    value = (value << 7) | (content[i] & 0x7F);
    if (content[i] & 0x80) continue;
    if (first) {
      // The first sub-identifier packs two arcs as 40 * arc0 + arc1: 42 becomes 1.2, and 1079
      // becomes 2.999, since only arc 2 may have a second arc above 39.
      const uint64_t arc0 = value < 40 ? 0 : (value < 80 ? 1 : 2);
      text = std::to_string(arc0) + "." + std::to_string(value - 40 * arc0);
      first = false;
    } else {
      text += "." + std::to_string(value);
    }
    value = 0;
  }
  return true;
}

bool OidFromText(const std::string& text, Bytes& content) {
  std::vector<uint64_t> arcs;
  size_t pos = 0;
  // The <= lets a trailing dot produce one more, empty part, which is then refused.
  while (pos <= text.size()) {
    const size_t dot = text.find('.', pos);
    const std::string part = text.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
    // Nineteen digits always fit in 64 bits, so strtoull cannot overflow.
    if (part.empty() || part.size() > 19 || part.find_first_not_of("0123456789") != std::string::npos) return false;
    arcs.push_back(std::strtoull(part.c_str(), nullptr, 10));
    if (dot == std::string::npos) break;
    pos = dot + 1;
  }
  if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39)) return false;
  content.clear();
  auto put = [&](uint64_t v) {
    uint8_t buf[10];
    int n = 0;
    // Collects 7-bit groups lowest first, then writes them reversed with the top bit on all but
    // the last: 840 becomes 86 48. The do-while gives zero its one octet.
    do {
      buf[n++] = static_cast<uint8_t>(v & 0x7F);
      v >>= 7;
    } while (v);
    for (int i = n - 1; i >= 0; --i) content.push_back(static_cast<uint8_t>(buf[i] | (i ? 0x80 : 0)));
  };
  put(arcs[0] * 40 + arcs[1]);
  for (size_t i = 2; i < arcs.size(); ++i) put(arcs[i]);
  return true;
}

}  // namespace tessarin::platform::der
