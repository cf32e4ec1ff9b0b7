// Builds the self-relative structures CryptoAPI hands out (a structure followed by the data its pointers point
// to, all in the caller's buffer), and copies them out with CryptoAPI's two-call size convention.
#ifndef TESSARIN_PLATFORM_CRYPT32_CERTS_FLAT_BUFFER_H
#define TESSARIN_PLATFORM_CRYPT32_CERTS_FLAT_BUFFER_H

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "windows.h"

namespace tessarin::crypt32 {

class FlatBuffer {
 public:
  // Reserves n zeroed bytes aligned to 8 and returns their offset.
  size_t Alloc(size_t n) {
    const size_t at = (data_.size() + 7) & ~size_t(7);
    data_.resize(at + n);
    return at;
  }
  // Copies bytes into a new block and returns its offset.
  size_t Put(std::span<const uint8_t> bytes) {
    const size_t at = Alloc(bytes.size());
    if (!bytes.empty()) std::memcpy(data_.data() + at, bytes.data(), bytes.size());
    return at;
  }
  size_t PutString(const std::string& s) {
    return Put({reinterpret_cast<const uint8_t*>(s.c_str()), s.size() + 1});
  }
  size_t PutWide(const std::u16string& s) {
    return Put({reinterpret_cast<const uint8_t*>(s.c_str()), (s.size() + 1) * sizeof(char16_t)});
  }
  template <typename T>
  void Write(size_t at, const T& value) {
    std::memcpy(data_.data() + at, &value, sizeof(T));
  }
  // The pointer field at `field` will point at offset `target` of the output.
  void Link(size_t field, size_t target) { links_.push_back({field, target}); }
  size_t size() const { return data_.size(); }

  // Two-call convention: no buffer -> the size; a short buffer -> the size and ERROR_MORE_DATA; else the data with
  // its pointers resolved.
  BOOL CopyOut(void* out, DWORD* pcb) const;
  // Writes the structure into freshly allocated memory (the ALLOC flag of the Ex functions).
  void* Allocate() const;

 private:
  void Resolve(uint8_t* out) const;
  struct LinkAt {
    size_t field, target;
  };
  std::vector<uint8_t> data_;
  std::vector<LinkAt> links_;
};

// Two-call copy of a plain byte value.
BOOL CopyBytesOut(std::span<const uint8_t> value, void* out, DWORD* pcb);

}  // namespace tessarin::crypt32

#endif
