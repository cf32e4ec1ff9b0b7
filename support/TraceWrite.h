// The output side of the trace: every record that a call site writes goes through TraceWriteA. Until the trace
// facility's settings and outputs exist, TraceWriteA hands the formatted record to one replaceable sink (none by
// default, so nothing is written); tests install a sink to capture records.
#ifndef TESSARIN_SUPPORT_TRACE_WRITE_H
#define TESSARIN_SUPPORT_TRACE_WRITE_H

#include <windows.h>

#include <cstdarg>

// The cookies of this library's trace module and of its category QVTraceGeneral (index + 1 of their record in the
// shared trace registry, 0 for none). Read at every call.
extern DWORD_PTR g_TraceModuleCookie;
extern DWORD_PTR QVTraceGeneral;

// Trace levels used by the call sites.
constexpr UINT kTraceLevelGeneral = 2;
constexpr UINT kTraceLevelDetail = 4;

// One record as it reaches the sink; the message holds at most 1023 characters.
struct TraceRecord {
  DWORD_PTR module;
  const char* prefix;
  int line;
  DWORD category;
  UINT level;
  const char* message;
};

using TraceSink = void (*)(void* context, const TraceRecord& record);

// Installs the sink (nullptr for none) and returns the previous one.
TraceSink SetTraceSink(TraceSink sink, void* context, void** previousContext = nullptr);

// Writes one record: the message is format with args.
void TraceWriteA(DWORD_PTR module, const char* prefix, int line, DWORD category, UINT level, const char* format,
                 va_list args);

#endif
