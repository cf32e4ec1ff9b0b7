// A small DER reader and writer: exactly what the certificate, CRL and name code needs (single-byte tags, definite
// lengths). Every failure carries the CryptoAPI error a Windows caller would see.
#ifndef TESSARIN_PLATFORM_CRYPT32_CERTS_DER_H
#define TESSARIN_PLATFORM_CRYPT32_CERTS_DER_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "windows.h"

namespace tessarin::crypt32::der {

using Bytes = std::vector<uint8_t>;
using View = std::span<const uint8_t>;

inline constexpr uint8_t kBoolean = 0x01, kInteger = 0x02, kBitString = 0x03, kOctetString = 0x04, kNull = 0x05,
                         kOid = 0x06, kEnumerated = 0x0A, kUtf8String = 0x0C, kSequence = 0x30, kSet = 0x31,
                         kNumericString = 0x12, kPrintableString = 0x13, kT61String = 0x14, kVideotexString = 0x15,
                         kIa5String = 0x16, kUtcTime = 0x17, kGeneralizedTime = 0x18, kGraphicString = 0x19,
                         kVisibleString = 0x1A, kGeneralString = 0x1B, kUniversalString = 0x1C, kBmpString = 0x1E;
inline constexpr uint8_t ContextTag(unsigned n, bool constructed) { return uint8_t(0x80 | (constructed ? 0x20 : 0) | n); }

struct Tlv {
  uint8_t tag = 0;
  View whole;  // tag, length and value
  View value;
};

// Reads the TLVs of one level. After a failure every call fails and error() tells why.
class Reader {
 public:
  explicit Reader(View data) : rest_(data) {}
  bool AtEnd() const { return rest_.empty(); }
  // The next TLV, any tag.
  bool Next(Tlv& out);
  // The next TLV, which must carry `tag`.
  bool Expect(uint8_t tag, Tlv& out);
  // The next TLV if it carries `tag`; false (and no error) otherwise.
  bool Optional(uint8_t tag, Tlv& out);
  bool Fail(HRESULT error);
  bool ok() const { return error_ == 0; }
  HRESULT error() const { return error_; }

 private:
  View rest_;
  HRESULT error_ = 0;
};

// Parses `data` as exactly one TLV with `tag` (nothing may follow it).
bool ParseSingle(View data, uint8_t tag, Tlv& out, HRESULT& error);

// Dotted text of an OID's content octets; empty when they are malformed.
std::string OidToText(View content);
// Content octets of a dotted OID; false when the text is not an OID.
bool TextToOid(const std::string& text, Bytes& out);

// Whole-time conversions: UTCTime / GeneralizedTime content to a FILETIME value (100 ns since 1601).
bool TimeToFileTime(const Tlv& time, FILETIME& out);
// DER time for a FILETIME: UTCTime for 1950-2049, else GeneralizedTime.
Bytes EncodeTime(const FILETIME& time);

Bytes EncodeLength(size_t length);
Bytes Encode(uint8_t tag, View content);
inline Bytes Encode(uint8_t tag, const Bytes& content) { return Encode(tag, View(content)); }
// Concatenation helper for building constructed values.
void Append(Bytes& to, View what);
// Minimal DER INTEGER content for a big-endian two's-complement value (leading redundant bytes removed).
Bytes MinimalInteger(View bigEndian);

}  // namespace tessarin::crypt32::der

#endif
