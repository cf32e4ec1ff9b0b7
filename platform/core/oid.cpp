#include "platform/core/oid.h"

#include <charconv>
#include <utility>

namespace tessarin::der {

bool OidFromText(std::string_view text, Bytes& content) {
  std::vector<uint64_t> arcs;
  size_t pos = 0;
  for (;;) {
    const size_t dot = text.find('.', pos);
    const size_t end = dot == std::string_view::npos ? text.size() : dot;
    const char* first = text.data() + pos;
    const char* last = text.data() + end;
    if (first == last || (last - first > 1 && *first == '0')) return false;
    uint64_t arc = 0;
    const auto [ptr, ec] = std::from_chars(first, last, arc);
    if (ec != std::errc() || ptr != last) return false;
    arcs.push_back(arc);
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40) || arcs[1] > ~0ULL - 80) return false;

  Bytes out;
  auto put = [&out](uint64_t value) {
    uint8_t digits[10];
    int count = 0;
    do {
      digits[count++] = static_cast<uint8_t>(value & 0x7F);
      value >>= 7;
    } while (value != 0);
    while (count > 1) out.push_back(static_cast<uint8_t>(digits[--count] | 0x80));
    out.push_back(digits[0]);
  };
  put(arcs[0] * 40 + arcs[1]);
  for (size_t i = 2; i < arcs.size(); ++i) put(arcs[i]);
  content = std::move(out);
  return true;
}

bool AppendOid(Bytes& out, std::string_view text) {
  Bytes content;
  if (!OidFromText(text, content)) return false;
  AppendElement(out, kOid, content);
  return true;
}

bool OidToText(View content, std::string& out) {
  if (content.empty() || (content.back() & 0x80)) return false;
  // Digits are written straight into the text: OIDs are decoded for every certificate and CRL made.
  auto append = [](std::string& text, uint64_t value) {
    char digits[20];
    char* p = digits + sizeof digits;
    do *--p = char('0' + value % 10);
    while (value /= 10);
    text.append(p, digits + sizeof digits);
  };
  std::string text;
  text.reserve(content.size() * 3 + 2);
  bool firstArc = true;
  for (size_t i = 0; i < content.size();) {
    if (content[i] == 0x80) return false;  // non-minimal sub-identifier
    uint64_t value = 0;
    for (;;) {
      if (value >> 57) return false;  // beyond 64 bits
      const uint8_t b = content[i++];
      value = (value << 7) | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    if (firstArc) {
      const uint64_t top = value < 40 ? 0 : value < 80 ? 1 : 2;
      append(text, top);
      text += '.';
      append(text, value - top * 40);
      firstArc = false;
    } else {
      text += '.';
      append(text, value);
    }
  }
  out = std::move(text);
  return true;
}

}  // namespace tessarin::der
