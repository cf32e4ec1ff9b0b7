/*
 * Turns OBJECT IDENTIFIER text into DER content octets and back, and keeps a sorted table of
 * common OIDs whose texts live as long as the process. Both directions hold arcs in 64-bit
 * integers and write to the caller's output only once the whole input has passed. The table is
 * built on the first lookup by running each listed text through both conversions, and is then
 * searched by content.
 */
#include "platform/core/oid.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include "platform/core/never_destroyed.h"

namespace tessarin::der {
namespace {

constexpr const char* kCommonOids[] = {
    // Extensions of certificates and CRLs.
    "2.5.29.14", "2.5.29.15", "2.5.29.16", "2.5.29.17", "2.5.29.18", "2.5.29.19", "2.5.29.20", "2.5.29.21",
    "2.5.29.27", "2.5.29.28", "2.5.29.31", "2.5.29.32", "2.5.29.35", "2.5.29.37", "2.5.29.46", "1.3.6.1.5.5.7.1.1",
    "1.3.6.1.5.5.7.48.1.5", "1.2.643.100.111", "1.2.643.100.112",
    // Key and signature algorithms.
    "1.2.643.2.2.3", "1.2.643.2.2.4", "1.2.643.2.2.19", "1.2.643.2.2.20", "1.2.643.7.1.1.1.1", "1.2.643.7.1.1.1.2",
    "1.2.643.7.1.1.3.2", "1.2.643.7.1.1.3.3", "1.2.840.113549.1.1.1", "1.2.840.113549.1.1.5",
    "1.2.840.113549.1.1.10", "1.2.840.113549.1.1.11", "1.2.840.113549.1.1.12", "1.2.840.113549.1.1.13",
    "1.2.840.10040.4.1", "1.2.840.10040.4.3", "1.2.840.10045.2.1", "1.2.840.10045.4.3.2", "1.2.840.10045.4.3.3",
    "1.2.840.10045.4.3.4"};

struct CommonOid {
  Bytes content;
  const char* text;
};

// The table sorted by content. Never destroyed: certificates may still be decoded while the process exits.
const std::vector<CommonOid>& CommonOids() {
  // The initialiser of a local static runs once, even with several threads, and the table is only
  // read afterwards, so lookups take no lock.
  static core::NeverDestroyed<std::vector<CommonOid>> table([] {
    std::vector<CommonOid> t;
    for (const char* text : kCommonOids) {
      Bytes content;
      std::string back;
      // Only texts the decoder gives back unchanged, so that the table never answers otherwise than OidToText.
      if (OidFromText(text, content) && OidToText(content, back) && back == text) t.push_back({content, text});
    }
    // This order must agree with the comparison in CommonOidText, or its binary search would miss
    // entries.
    std::sort(t.begin(), t.end(), [](const CommonOid& a, const CommonOid& b) { return a.content < b.content; });
    return t;
  }());
  return *table;
}

}  // namespace

bool OidFromText(std::string_view text, Bytes& content) {
  std::vector<uint64_t> arcs;
  size_t pos = 0;
  for (;;) {
    const size_t dot = text.find('.', pos);
    const size_t end = dot == std::string_view::npos ? text.size() : dot;
    const char* first = text.data() + pos;
    const char* last = text.data() + end;
    // An empty arc covers empty text and a leading, trailing or doubled dot. A lone "0" passes,
    // "01" does not.
    if (first == last || (last - first > 1 && *first == '0')) return false;
    uint64_t arc = 0;
    const auto [ptr, ec] = std::from_chars(first, last, arc);
    // from_chars stops at the first character that is no digit, so ptr catches "2x" and ec catches
    // overflow.
    if (ec != std::errc() || ptr != last) return false;
    arcs.push_back(arc);
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  // The limit on the second arc keeps arcs[0] * 40 + arcs[1] from wrapping, as the first term is
  // at most 80.
  if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40) || arcs[1] > ~0ULL - 80) return false;

  Bytes out;
  auto put = [&out](uint64_t value) {
    uint8_t digits[10];
    int count = 0;
    // Groups of seven bits are collected lowest first and written highest first, with the top bit
    // set on all but the last: 840 is 6 * 128 + 72 and becomes 86 48 in hex.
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
  // With the last byte known to end a sub-identifier, the inner loop below stops before the end of
  // content and needs no bounds check.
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
      // At most 57 bits are in use when this passes, so the shift by seven loses none.
      if (value >> 57) return false;  // beyond 64 bits
      const uint8_t b = content[i++];
      value = (value << 7) | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    if (firstArc) {
      // The first sub-identifier holds two arcs: 42 reads as 1.2 and 85 as 2.5. Everything from 80
      // up belongs to arc 2.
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

const char* CommonOidText(View content) {
  const std::vector<CommonOid>& table = CommonOids();
  const auto it = std::lower_bound(table.begin(), table.end(), content, [](const CommonOid& e, View c) {
    return std::lexicographical_compare(e.content.begin(), e.content.end(), c.begin(), c.end());
  });
  // lower_bound gives the first entry not below content, which may be a different OID, hence the
  // equality test.
  return it != table.end() && std::equal(it->content.begin(), it->content.end(), content.begin(), content.end())
             ? it->text
             : nullptr;
}

}  // namespace tessarin::der
