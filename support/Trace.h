// Trace call sites: a record of where a message comes from (function, source file, line), written under a category
// and a level through TraceWriteA. Writing never changes the thread's last-error value or errno.
#ifndef TESSARIN_SUPPORT_TRACE_H
#define TESSARIN_SUPPORT_TRACE_H

#include <windows.h>

#include <cstdarg>

#include "platform/atl/exceptions.h"
#include "support/TraceWrite.h"

class CTraceCallSite {
 public:
  // Keeps where the record comes from. Its prefix "{thread id:stack base} /function/ file name" (at most 259
  // characters, longer text cut) is formatted when a record is written that the trace takes (a sink is installed
  // or the registry's levels pass it), so that call sites cost next to nothing while the trace is off. A formatting
  // failure of the run-time library throws: E_OUTOFMEMORY for ENOMEM, E_INVALIDARG for EINVAL and ERANGE, E_FAIL
  // otherwise.
  CTraceCallSite(const char* function, const char* sourcePath, int line);
  CTraceCallSite(const CTraceCallSite&) = delete;
  CTraceCallSite& operator=(const CTraceCallSite&) = delete;

  void operator()(DWORD category, UINT level, const char* format, ...) const __attribute__((format(printf, 4, 5)));
  void Write(DWORD category, UINT level, const char* format, va_list args) const;

  mutable const char* prefix = nullptr;  // the buffer once the prefix is formatted
  int line;
  mutable char buffer[260];

 private:
  void FormatPrefix() const;

  const char* function_;
  const char* sourcePath_;
};

// One record at level 2 under QVTraceGeneral from the named call site.
#define QV_TRACE(site, ...) \
  CTraceCallSite((site), __FILE__, __LINE__)(static_cast<DWORD>(QVTraceGeneral), kTraceLevelGeneral, __VA_ARGS__)
// The same at the detail level 4.
#define QV_TRACE_DETAIL(site, ...) \
  CTraceCallSite((site), __FILE__, __LINE__)(static_cast<DWORD>(QVTraceGeneral), kTraceLevelDetail, __VA_ARGS__)

// The standard failure forms: each traces its literal at level 2 and throws.
// An argument or state check: "Assert FAILED: <expression>", then E_INVALIDARG.
#define QV_ASSERT(site, expression)                       \
  do {                                                    \
    if (!(expression)) {                                  \
      QV_TRACE(site, "Assert FAILED: %s\n", #expression); \
      AtlThrow(E_INVALIDARG);                             \
    }                                                     \
  } while (0)
// A failing HRESULT held in a variable or constant: "Exception thrown: <name>", then that HRESULT.
#define QV_THROW_HR(site, name)                         \
  do {                                                  \
    const HRESULT qvThrownHr_ = (name);                 \
    QV_TRACE(site, "Exception thrown: %s\n", #name);    \
    AtlThrow(qvThrownHr_);                              \
  } while (0)
// Throws a failing HRESULT as above; does nothing for a success code.
#define QV_CHECK_HR(site, name)                \
  do {                                         \
    if (FAILED(name)) QV_THROW_HR(site, name); \
  } while (0)
// A platform call that returned failure: "Expression FAILED: <call>", "Last win32 error thrown as exception", then
// the HRESULT of the thread's last error.
#define QV_CHECK_WIN32(site, call)                                  \
  do {                                                              \
    if (!(call)) {                                                  \
      QV_TRACE(site, "Expression FAILED: %s\n", #call);             \
      QV_TRACE(site, "Last win32 error thrown as exception\n");     \
      AtlThrowLastWin32();                                          \
    }                                                               \
  } while (0)

#endif
