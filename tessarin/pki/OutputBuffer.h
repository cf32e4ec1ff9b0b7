// The two-call buffer convention of the clients' getters: a NULL buffer asks for the length, a short buffer
// throws HRESULT_FROM_WIN32(ERROR_MORE_DATA) with the length written.
#ifndef TESSARIN_PKI_OUTPUT_BUFFER_H
#define TESSARIN_PKI_OUTPUT_BUFFER_H

#include <windows.h>
#include <winerror.h>

#include <cstring>
#include <vector>

#include "tessarin/base/Error.h"

namespace Tessarin::PKI::Detail {

inline void CopyOut(const std::vector<BYTE>& bytes, BYTE* buffer, DWORD* pcb) {
  if (!pcb) ThrowHResult(E_POINTER);
  const DWORD needed = static_cast<DWORD>(bytes.size());
  if (!buffer) {
    *pcb = needed;
    return;
  }
  if (*pcb < needed) {
    *pcb = needed;
    ThrowHResult(HRESULT_FROM_WIN32(ERROR_MORE_DATA));
  }
  if (needed) std::memcpy(buffer, bytes.data(), needed);
  *pcb = needed;
}

}  // namespace Tessarin::PKI::Detail

#endif
