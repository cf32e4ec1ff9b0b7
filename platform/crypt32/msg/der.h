// The DER vocabulary of the CMS message code: crypt32's DER reader and writer, plus the few shapes the message
// editor reads and writes all the time (exactly one element, all elements of a constructed value).
#ifndef TESSARIN_PLATFORM_CRYPT32_MSG_DER_H
#define TESSARIN_PLATFORM_CRYPT32_MSG_DER_H

#include <string>
#include <vector>

#include "platform/crypt32/certs/der.h"

namespace tessarin::platform::der {

using crypt32::der::Bytes;
using crypt32::der::Encode;
using crypt32::der::Tlv;  // tag, whole encoding, contents (value)
using crypt32::der::View;

namespace tag {
inline constexpr uint8_t kInteger = crypt32::der::kInteger;
inline constexpr uint8_t kBitString = crypt32::der::kBitString;
inline constexpr uint8_t kOctetString = crypt32::der::kOctetString;
inline constexpr uint8_t kOid = crypt32::der::kOid;
inline constexpr uint8_t kSequence = crypt32::der::kSequence;
inline constexpr uint8_t kSet = crypt32::der::kSet;
inline constexpr uint8_t kContext0 = crypt32::der::ContextTag(0, true);   // [0] constructed
inline constexpr uint8_t kContext1 = crypt32::der::ContextTag(1, true);   // [1] constructed
inline constexpr uint8_t kImplicit0 = crypt32::der::ContextTag(0, false);  // [0] primitive
}  // namespace tag

// `in` as exactly one element of any tag (nothing may follow).
bool ReadOne(View in, Tlv& out);
// All elements of a constructed element's contents, in order; false when any is malformed.
bool ReadAll(View content, std::vector<Tlv>& out);

inline void AppendEncoded(Bytes& out, uint8_t tagByte, View content) {
  crypt32::der::Append(out, Encode(tagByte, content));
}
inline bool OidToText(View content, std::string& text) {
  text = crypt32::der::OidToText(content);
  return !text.empty();
}
inline bool OidFromText(const std::string& text, Bytes& content) { return crypt32::der::TextToOid(text, content); }
inline View ViewOf(const Bytes& b) { return View(b.data(), b.size()); }
inline Bytes Copy(View v) { return Bytes(v.begin(), v.end()); }

}  // namespace tessarin::platform::der

#endif
