/*
 * Converts between bytes and text by calling CryptoAPI twice, first for the size and then for the
 * data, written straight into the buffer of out. If the size call fails, out is untouched; if the
 * second call fails, out is left empty.
 */
#include "support/CryptStringConverters.h"

#include <wincrypt_base.h>

namespace {

HRESULT LastErrorResult() {
  const DWORD error = GetLastError();
  // HRESULT_FROM_WIN32(0) is S_OK, so a failure that set no error code must become E_FAIL.
  return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

}  // namespace

HRESULT Base64ToBinaryA(const char* text, DWORD length, CStringA& out) {
  DWORD size = 0;
  if (!CryptStringToBinaryA(text, length, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr))
    return LastErrorResult();
  BYTE* buffer = reinterpret_cast<BYTE*>(out.GetBuffer(static_cast<int>(size)));
  if (!CryptStringToBinaryA(text, length, CRYPT_STRING_BASE64, buffer, &size, nullptr, nullptr)) {
    out.ReleaseBufferSetLength(0);
    return LastErrorResult();
  }
  out.ReleaseBufferSetLength(static_cast<int>(size));
  return S_OK;
}

HRESULT BinaryToStringA(const BYTE* data, DWORD length, DWORD flags, CStringA& out) {
  DWORD size = 0;
  if (!CryptBinaryToStringA(data, length, flags, nullptr, &size)) return LastErrorResult();
  char* buffer = out.GetBuffer(static_cast<int>(size));
  if (!CryptBinaryToStringA(data, length, flags, buffer, &size)) {
    out.ReleaseBufferSetLength(0);
    return LastErrorResult();
  }
  // The size call counted the terminating NUL; the second call stores the length without it.
  out.ReleaseBufferSetLength(static_cast<int>(size));
  return S_OK;
}
