// The call convention of every exported function: trace the arguments on entry, run the implementation, turn
// whatever it throws into the thread's last-error value, trace the result and return it. Nothing thrown inside
// ever crosses the library boundary, not even from the trace itself.
#ifndef TESSARIN_XADES_EXPORTED_CALL_H
#define TESSARIN_XADES_EXPORTED_CALL_H

#include <windows.h>

#include <cstdarg>

#include "platform/atl/exceptions.h"
#include "support/Trace.h"
#include "tessarin/base/Error.h"

// One level-2 record under QVTraceGeneral from the call site named function; a failure to trace is dropped.
void TraceExportedCall(const char* function, const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));

// pXPathString as the entry trace prints it.
inline const char* TraceText(const char* text) { return text ? text : "(null)"; }

template <class Result, class Impl>
Result RunExportedCall(const char* function, Impl&& impl) noexcept {
  Result result = 0;
  try {
    result = impl();
  } catch (const CAtlException& e) {
    TraceExportedCall(function, "CAtlException, m_hr=0x%08x\n", static_cast<unsigned>(e.m_hr));
    SetLastError(static_cast<DWORD>(e.m_hr));
  } catch (const Tessarin::CHResultException& e) {
    TraceExportedCall(function, "CAtlException, m_hr=0x%08x\n", static_cast<unsigned>(e.hr));
    SetLastError(static_cast<DWORD>(e.hr));
  } catch (COleException* e) {
    TraceExportedCall(function, "COleException, m_sc=0x%08x\n", static_cast<unsigned>(e->m_sc));
    SetLastError(static_cast<DWORD>(e->m_sc));
    e->Delete();
  } catch (...) {
    TraceExportedCall(function, "Unknown exception\n");
    SetLastError(static_cast<DWORD>(E_UNEXPECTED));
  }
  TraceExportedCall(function, "(res=%d, GetLastError=0x%08x\n", static_cast<int>(result),
                    static_cast<unsigned>(GetLastError()));
  return result;
}

#endif
