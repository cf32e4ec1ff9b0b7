/*
 * Writes trace records with a prefix that names their origin. Write first asks whether the record
 * is wanted, then has FormatPrefix build the prefix and passes everything to TraceWriteA. The
 * prefix is built once per call site object and kept in its own buffer.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/Trace.h"

namespace {

// The text after the last path separator ('/' or '\'), or the whole path when it has none.
const char* FileName(const char* path) {
  if (!path) return "";
  const char* name = path;
  // The path support/Trace.h gives Trace.h, and a path ending in a separator gives an empty name.
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

// The run-time error check shared by the trace's formatting: a negative count is a failure that errno names.
void CheckFormatResult(int count, int savedErrno) {
  if (count >= 0) {
    errno = savedErrno;
    return;
  }
  const int error = errno;
  errno = savedErrno;
  if (error == ENOMEM) AtlThrow(E_OUTOFMEMORY);
  if (error == EINVAL || error == ERANGE) AtlThrow(E_INVALIDARG);
  AtlThrow(E_FAIL);
}

}  // namespace

CTraceCallSite::CTraceCallSite(const char* function, const char* sourcePath, int sourceLine)
    : line(sourceLine), function_(function), sourcePath_(sourcePath) {}

void CTraceCallSite::FormatPrefix() const {
  if (prefix) return;
  const int savedErrno = errno;
  // Cleared so that an old errno is not taken for the cause of a failure here.
  errno = 0;
  const int count = std::snprintf(buffer, sizeof buffer, "{%d:%p} /%s/ %s", static_cast<int>(GetCurrentThreadId()),
                                  TessarinGetCurrentThreadStackBase(), function_ ? function_ : "",
                                  FileName(sourcePath_));
  if (count < 0) buffer[0] = '\0';
  buffer[sizeof buffer - 1] = '\0';
  // Set before the check can throw, so after a failure a later write from this object uses the
  // empty prefix and does not format again.
  prefix = buffer;
  CheckFormatResult(count, savedErrno);
}

void CTraceCallSite::operator()(DWORD category, UINT level, const char* format, ...) const {
  va_list args;
  va_start(args, format);
  Write(category, level, format, args);
  va_end(args);
}

void CTraceCallSite::Write(DWORD category, UINT level, const char* format, va_list args) const {
  if (!TraceRecordWanted(g_TraceModuleCookie, category, level)) return;
  const DWORD lastError = GetLastError();
  FormatPrefix();
  const int savedErrno = errno;
  TraceWriteA(g_TraceModuleCookie, prefix, line, category, level, format, args);
  errno = savedErrno;
  SetLastError(lastError);
}
