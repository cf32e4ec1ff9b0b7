/*
 * Writes one printf-style trace record and swallows whatever that throws, since an exception
 * leaving a noexcept function would terminate the process.
 */
#include "xades/ExportedCall.h"

void TraceExportedCall(const char* function, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  try {
    CTraceCallSite(function, __FILE__, __LINE__).Write(static_cast<DWORD>(QVTraceGeneral), kTraceLevelGeneral,
                                                       format, args);
  } catch (CException* e) {
    // MFC exceptions travel as pointers, and the catcher has to release them.
    e->Delete();
  } catch (...) {
  }
  va_end(args);
}
