// The HRESULT that a caught exception carries, whichever kind carries it: the base library's CHResultException,
// the class library's CAtlException and COleException (released here), and running out of memory
// (CMemoryException, std::bad_alloc) as E_OUTOFMEMORY.
#ifndef TESSARIN_SUPPORT_CAUGHTHRESULT_H
#define TESSARIN_SUPPORT_CAUGHTHRESULT_H

#include <windows.h>

// The code of the exception being handled; `otherwise` for an exception of any other kind. Call it only inside a
// catch block.
HRESULT CaughtHResult(HRESULT otherwise) noexcept;

// What call returns, or the code of the exception it throws (`otherwise` for one of any other kind).
template <class Call>
HRESULT HResultOfCall(Call&& call, HRESULT otherwise) {
  try {
    return call();
  } catch (...) {
    return CaughtHResult(otherwise);
  }
}

#endif
