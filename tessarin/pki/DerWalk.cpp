// OpenSSL comes before the platform headers, whose CryptoAPI names (X509_NAME, ...) are macros.
#include <openssl/asn1.h>

#include "tessarin/pki/DerWalk.h"

namespace Tessarin::PKI::Detail {

namespace {

// The header length and full length of the definite-length element at p (within n bytes), or false.
bool Element(const BYTE* p, size_t n, bool wantConstructed, size_t* header, size_t* total) {
  const unsigned char* q = p;
  long length = 0;
  int tag = 0;
  int cls = 0;
  const int r = ASN1_get_object(&q, &length, &tag, &cls, static_cast<long>(n));
  if ((r & 0x80) || (r & 0x01) || (wantConstructed && !(r & V_ASN1_CONSTRUCTED))) return false;
  *header = static_cast<size_t>(q - p);
  *total = *header + static_cast<size_t>(length);
  return *total <= n;
}

}  // namespace

std::optional<std::span<const BYTE>> DerChild(std::span<const BYTE> der, size_t index) {
  size_t header = 0;
  size_t total = 0;
  if (der.empty() || !Element(der.data(), der.size(), true, &header, &total)) return std::nullopt;
  size_t pos = header;
  for (size_t i = 0; pos < total; ++i) {
    size_t h = 0;
    size_t t = 0;
    if (!Element(der.data() + pos, total - pos, false, &h, &t)) return std::nullopt;
    if (i == index) return der.subspan(pos, t);
    pos += t;
  }
  return std::nullopt;
}

}  // namespace Tessarin::PKI::Detail
