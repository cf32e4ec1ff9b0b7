/*
 * Delivers finished bytes to callers, either in a buffer they supply or in a new heap block. A
 * FlatBuffer records its pointers as pairs of offsets, and real addresses are filled in only after
 * the bytes have been copied, relative to that copy. The stored data stays unchanged, so one
 * FlatBuffer can be copied out repeatedly.
 */
#include "platform/crypt32/certs/flat_buffer.h"

#include <cstdlib>

namespace tessarin::crypt32 {

void FlatBuffer::Resolve(uint8_t* out) const {
  for (const LinkAt& l : links_) {
    const uintptr_t p = reinterpret_cast<uintptr_t>(out + l.target);
    // For example, field 0 with target 48 in a copy at 0x1000 receives the address 0x1030. memcpy
    // is used because the caller's buffer may be unaligned.
    std::memcpy(out + l.field, &p, sizeof p);
  }
}

BOOL FlatBuffer::CopyOut(void* out, DWORD* pcb) const {
  if (!pcb) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD need = DWORD(data_.size());
  if (!out) {
    *pcb = need;
    return TRUE;
  }
  if (*pcb < need) {
    *pcb = need;
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  std::memcpy(out, data_.data(), data_.size());
  Resolve(static_cast<uint8_t*>(out));
  *pcb = need;
  return TRUE;
}

void* FlatBuffer::Allocate() const {
  // malloc(0) may return null, which would look like a failed allocation, so an empty buffer asks
  // for one byte.
  auto* out = static_cast<uint8_t*>(std::malloc(data_.empty() ? 1 : data_.size()));
  if (!out) return nullptr;
  std::memcpy(out, data_.data(), data_.size());
  Resolve(out);
  return out;
}

BOOL CopyBytesOut(std::span<const uint8_t> value, void* out, DWORD* pcb) {
  if (!pcb) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD need = DWORD(value.size());
  if (!out) {
    *pcb = need;
    return TRUE;
  }
  if (*pcb < need) {
    *pcb = need;
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  if (need) std::memcpy(out, value.data(), need);
  *pcb = need;
  return TRUE;
}

}  // namespace tessarin::crypt32
