// Minimal DER writing and strict reading for the key-transport structures: definite lengths only, every length
// checked against what remains, no trailing bytes where a caller asks for the end.
#ifndef TESSARIN_PLATFORM_CSP_DER_H
#define TESSARIN_PLATFORM_CSP_DER_H

#include <optional>
#include <string>
#include <vector>

#include "wincrypt_prov.h"

namespace tessarin::csp::der {

constexpr BYTE kOctetString = 0x04;
constexpr BYTE kBitString = 0x03;
constexpr BYTE kOid = 0x06;
constexpr BYTE kSequence = 0x30;
constexpr BYTE kContext0 = 0xA0;  // [0] constructed

// Appends tag, length and content.
void Put(std::vector<BYTE>& out, BYTE tag, const BYTE* content, size_t len);
inline void Put(std::vector<BYTE>& out, BYTE tag, const std::vector<BYTE>& content) {
  Put(out, tag, content.data(), content.size());
}
// The DER content octets of a dotted OID (empty for an invalid one).
std::vector<BYTE> OidContent(const char* dotted);
// The dotted form of OID content octets (nullopt when malformed).
std::optional<std::string> OidText(const BYTE* content, size_t len);

// Reads one element after another from a byte range.
class Reader {
 public:
  Reader(const BYTE* p, size_t n) : p_(p), n_(n) {}
  // Reads the next element, which must carry `tag`; its content range is given out.
  bool Next(BYTE tag, const BYTE** content, size_t* len);
  bool AtEnd() const { return pos_ == n_; }

 private:
  const BYTE* p_;
  size_t n_;
  size_t pos_ = 0;
};

}  // namespace tessarin::csp::der

#endif
