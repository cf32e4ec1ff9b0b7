// Fixtures of the DER tests: hex text (spaces optional) as bytes and back, and deeply nested encodings.
#ifndef TESSARIN_TESTS_PLATFORM_CORE_DER_FIXTURES_H
#define TESSARIN_TESTS_PLATFORM_CORE_DER_FIXTURES_H

#include <string>
#include <vector>

#include "platform/core/der.h"

namespace coretest {

inline tessarin::der::Bytes FromHex(const std::string& hex) {
  tessarin::der::Bytes out;
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ToHex(tessarin::der::View bytes) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// `depth` SEQUENCEs nested in definite form, the innermost empty; built from the inside out in linear time.
inline tessarin::der::Bytes NestedSequences(int depth) {
  namespace der = tessarin::der;
  std::vector<der::Bytes> headers;
  size_t inside = 0;
  for (int i = 0; i < depth; ++i) {
    headers.push_back({der::kSequence});
    der::Append(headers.back(), der::EncodeLength(inside));
    inside += headers.back().size();
  }
  der::Bytes bytes;
  for (auto h = headers.rbegin(); h != headers.rend(); ++h) der::Append(bytes, *h);
  return bytes;
}

}  // namespace coretest

#endif
