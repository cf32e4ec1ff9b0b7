// Bytes to and from text through CryptoAPI's string converters, into a CStringA used as a buffer.
#ifndef TESSARIN_SUPPORT_CRYPT_STRING_CONVERTERS_H
#define TESSARIN_SUPPORT_CRYPT_STRING_CONVERTERS_H

#include <windows.h>

#include "platform/atl/CStringA.h"

// Decodes length characters of Base64 text into the bytes of out. Returns S_OK or the HRESULT of the last error.
HRESULT Base64ToBinaryA(const char* text, DWORD length, CStringA& out);
// Converts bytes to text with the CRYPT_STRING_* flags (the terminating NUL not counted in out's length).
HRESULT BinaryToStringA(const BYTE* data, DWORD length, DWORD flags, CStringA& out);

#endif
