// The class library's exception types as this library throws and catches them: CAtlException (by value, m_hr),
// COleException and CMemoryException (by pointer, released with Delete), and the throw helpers that choose
// between them.
#ifndef TESSARIN_PLATFORM_ATL_EXCEPTIONS_H
#define TESSARIN_PLATFORM_ATL_EXCEPTIONS_H

#include <windows.h>

class CAtlException {
 public:
  explicit CAtlException(HRESULT hr = E_FAIL) : m_hr(hr) {}
  operator HRESULT() const { return m_hr; }

  HRESULT m_hr;
};

// Base of the exceptions thrown by pointer. Delete() releases an exception that was allocated for the throw and
// leaves a static one alone.
class CException {
 public:
  virtual ~CException();
  void Delete();

 protected:
  explicit CException(bool autoDelete) : m_bAutoDelete(autoDelete) {}

 private:
  bool m_bAutoDelete;
};

class COleException : public CException {
 public:
  explicit COleException(SCODE sc) : CException(true), m_sc(sc) {}

  SCODE m_sc;
};

// Thrown without allocating: every throw hands out the same static object.
class CMemoryException : public CException {
 public:
  CMemoryException() : CException(false) {}
};

// Throws a new COleException carrying sc.
[[noreturn]] void AfxThrowOleException(SCODE sc);
// Throws the static CMemoryException.
[[noreturn]] void AfxThrowMemoryException();
// Throws a failing HRESULT: E_OUTOFMEMORY as the memory exception, every other code as a COleException.
[[noreturn]] void AtlThrow(HRESULT hr);
// Throws HRESULT_FROM_WIN32 of the thread's last error (E_FAIL when the last error is 0).
[[noreturn]] void AtlThrowLastWin32();

#endif
