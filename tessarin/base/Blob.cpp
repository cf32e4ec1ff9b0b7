/*
 * Reverses a blob in place and renders it as hexadecimal text.
 */
#include "tessarin/base/Blob.h"

#include <algorithm>

#include "tessarin/base/Error.h"

namespace Tessarin {

void CBlob::reverse() { std::reverse(bytes_.begin(), bytes_.end()); }

CStringProxy CBlob::writeToHexString(DWORD flags) const {
  // Nonzero flags are refused, not ignored.
  if (flags != 0) ThrowHResult(E_INVALIDARG);
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes_.size() * 2);
  for (BYTE b : bytes_) {
    // High nibble first: 0x3A gives '3', then 'A'.
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return CStringProxy(std::move(text));
}

}  // namespace Tessarin
