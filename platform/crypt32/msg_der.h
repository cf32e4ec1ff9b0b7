// A small DER reader and writer for the CMS message editor and the chain engine: definite lengths only, so that
// what is read can be written back byte for byte.
#ifndef TESSARIN_PLATFORM_CRYPT32_MSG_DER_H
#define TESSARIN_PLATFORM_CRYPT32_MSG_DER_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tessarin::platform::der {

using Bytes = std::vector<uint8_t>;
using View = std::span<const uint8_t>;

namespace tag {
inline constexpr uint8_t kInteger = 0x02;
inline constexpr uint8_t kBitString = 0x03;
inline constexpr uint8_t kOctetString = 0x04;
inline constexpr uint8_t kNull = 0x05;
inline constexpr uint8_t kOid = 0x06;
inline constexpr uint8_t kSequence = 0x30;
inline constexpr uint8_t kSet = 0x31;
inline constexpr uint8_t kContext0 = 0xA0;  // [0] constructed
inline constexpr uint8_t kContext1 = 0xA1;  // [1] constructed
inline constexpr uint8_t kImplicit0 = 0x80;  // [0] primitive
}  // namespace tag

// One element: its single-byte tag, the whole encoding and the contents.
struct Tlv {
  uint8_t tag = 0;
  View whole;
  View content;
};

// Reads the element at the front of `in` and advances `in` past it. False on a truncated or malformed element,
// a multi-byte tag, an indefinite length or a length beyond 2^32.
bool Read(View& in, Tlv& out);
// Reads `in` as exactly one element (nothing may follow).
bool ReadOne(View in, Tlv& out);
// All elements of a constructed element's contents, in order; false when any is malformed.
bool ReadAll(View content, std::vector<Tlv>& out);

Bytes Encode(uint8_t tag, View content);
void AppendEncoded(Bytes& out, uint8_t tag, View content);

// Object identifiers: dotted text <-> contents octets.
bool OidToText(View content, std::string& text);
bool OidFromText(const std::string& text, Bytes& content);

inline View ViewOf(const Bytes& b) { return View(b.data(), b.size()); }
inline Bytes Copy(View v) { return Bytes(v.begin(), v.end()); }

}  // namespace tessarin::platform::der

#endif
