// Hex text with optional spaces to bytes, for readable fixtures.
#ifndef TESSARIN_TESTS_PLATFORM_CORE_HEX_H
#define TESSARIN_TESTS_PLATFORM_CORE_HEX_H

#include <string>

#include "platform/core/der.h"

namespace coretest {

// Turns pairs of hex digits into bytes and bytes into uppercase hex without spaces, so a round
// trip drops the spacing: 2A 80 01 becomes three bytes and comes back as 2A8001.
inline tessarin::der::Bytes FromHex(const std::string& hex) {
  tessarin::der::Bytes out;
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ToHex(tessarin::der::View bytes) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    // High nibble first: 0x2A gives 2, then A.
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace coretest

#endif
