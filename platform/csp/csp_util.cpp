// Helpers shared by the provider functions.
#include "platform/csp/csp_util.h"

#include <openssl/rand.h>

#include <cstring>

#include "platform/core/runtime/gost_engine.h"
#include "platform/win32/string_conversion.h"

namespace tessarin::csp {

// Gives the provider functions one way each to report an error, fill a caller's buffer, draw
// random bytes and convert text. Fail returns FALSE so that a caller can set the last error and
// leave in one statement, as CopyOut does.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

BOOL CopyOut(const void* data, size_t size, BYTE* pbData, DWORD* pdwDataLen) {
  if (!pdwDataLen) return Fail(ERROR_INVALID_PARAMETER);
  if (size > 0xFFFFFFFFu) return Fail(NTE_BAD_LEN);
  // The capacity is saved before the same DWORD is overwritten with the size: 32 bytes offered to
  // a 20-byte buffer give ERROR_MORE_DATA and 32.
  DWORD available = *pdwDataLen;
  *pdwDataLen = static_cast<DWORD>(size);
  if (!pbData) return TRUE;
  if (available < size) return Fail(ERROR_MORE_DATA);
  if (size) std::memcpy(pbData, data, size);
  return TRUE;
}

bool RandomBytes(BYTE* buffer, size_t size) {
  platform::GostEngine();
  while (size > 0) {
    // RAND_bytes takes its length as an int, so large requests are cut into pieces of at most 1
    // MiB; 2.5 MiB takes three calls.
    int chunk = size > 1 << 20 ? 1 << 20 : static_cast<int>(size);
    if (RAND_bytes(buffer, chunk) != 1) return false;
    buffer += chunk;
    size -= static_cast<size_t>(chunk);
  }
  return true;
}

std::optional<std::string> ToUtf8(std::u16string_view text) { return platform::StrictUtf16ToUtf8(text); }

std::optional<std::u16string> ToUtf16(std::string_view text) { return platform::StrictUtf8ToUtf16(text); }

std::u16string_view WideView(LPCWSTR text) { return text ? std::u16string_view(text) : std::u16string_view(); }

}  // namespace tessarin::csp
