/*
 * Throws the pointer-based exceptions: AtlThrow routes each HRESULT either to a heap COleException
 * or to the shared static memory exception.
 */
#include "platform/atl/exceptions.h"

#include <new>

CException::~CException() = default;

void CException::Delete() {
  if (m_bAutoDelete) delete this;
}

void AfxThrowOleException(SCODE sc) {
  COleException* e = new (std::nothrow) COleException(sc);
  if (!e) AfxThrowMemoryException();
  throw e;
}

void AfxThrowMemoryException() {
  static CMemoryException instance;
  throw &instance;
}

void AtlThrow(HRESULT hr) {
  if (hr == E_OUTOFMEMORY) AfxThrowMemoryException();
  AfxThrowOleException(hr);
}

void AtlThrowLastWin32() {
  const DWORD error = GetLastError();
  // HRESULT_FROM_WIN32(0) would be S_OK, a success code.
  AtlThrow(error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error));
}
