// The HRESULT of a failed platform call: the thread's last error as an HRESULT, and E_FAIL when the call left it at
// 0, so that a failure never turns into S_OK.
#ifndef TESSARIN_SUPPORT_LAST_ERROR_RESULT_H
#define TESSARIN_SUPPORT_LAST_ERROR_RESULT_H

#include <windows.h>

inline HRESULT LastErrorResult() {
  const DWORD error = GetLastError();
  return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error);
}

#endif
