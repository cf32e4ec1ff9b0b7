// Tessarin::CBlob: an owned byte buffer with value semantics.
#ifndef TESSARIN_BASE_BLOB_H
#define TESSARIN_BASE_BLOB_H

#include <windows.h>

#include <span>
#include <vector>

#include "tessarin/base/StringProxy.h"

namespace Tessarin {

class CBlob {
 public:
  CBlob() = default;
  explicit CBlob(DWORD n) : bytes_(n) {}
  CBlob(const BYTE* p, DWORD n) : bytes_(p, p + (p ? n : 0)) {}
  // A copy of a byte range, such as an element that the DER reader found or the output of its writer.
  CBlob(std::span<const BYTE> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  CBlob(const std::vector<BYTE>& bytes) : bytes_(bytes) {}

  DWORD cbData() const { return static_cast<DWORD>(bytes_.size()); }
  BYTE* pbData() { return bytes_.empty() ? nullptr : bytes_.data(); }
  const BYTE* pbData() const { return bytes_.empty() ? nullptr : bytes_.data(); }
  operator std::span<const BYTE>() const { return bytes_; }

  // Afterwards cbData() is n; the first min(old, n) bytes are unchanged, new bytes are zero.
  void resize_to(DWORD n) { bytes_.resize(n); }
  void assign(const BYTE* p, DWORD n) { bytes_.assign(p, p + (p ? n : 0)); }
  void reverse();

  // The bytes as upper-case hexadecimal digits, two per byte, no separators (flags must be 0).
  CStringProxy writeToHexString(DWORD flags) const;

  friend bool operator==(const CBlob& a, const CBlob& b) { return a.bytes_ == b.bytes_; }
  friend bool operator!=(const CBlob& a, const CBlob& b) { return !(a == b); }
  friend bool operator<(const CBlob& a, const CBlob& b) { return a.bytes_ < b.bytes_; }

 private:
  std::vector<BYTE> bytes_;
};

// The bytes of an object that exports itself under the size-query convention (Export(NULL, &cb) gives the length,
// Export(buffer, &cb) the bytes), such as a time-stamp token or an OCSP response.
template <class Exporter>
CBlob ExportedBytes(const Exporter& object) {
  DWORD cb = 0;
  object.Export(nullptr, &cb);
  CBlob bytes(cb);
  object.Export(bytes.pbData(), &cb);
  bytes.resize_to(cb);
  return bytes;
}

}  // namespace Tessarin

#endif
