// The output side of the trace: every record that a call site writes goes through TraceWriteA, which filters it
// against the live levels of the shared trace registry, composes one line and writes it to this library's log
// file, or to the debugger output (stderr) when no log file is configured.
//
// Programs that link the library's pieces statically (the tests) may also install a record sink, which receives
// every record whatever the levels.
#ifndef TESSARIN_SUPPORT_TRACE_WRITE_H
#define TESSARIN_SUPPORT_TRACE_WRITE_H

#include <windows.h>

#include <cstdarg>
#include <string>

// The cookies of this library's trace module and of its categories QVTraceGeneral and QVTraceSnapin (index + 1 of
// their record in the shared trace registry, 0 for none). Read at every call.
extern DWORD_PTR g_TraceModuleCookie;
extern DWORD_PTR QVTraceGeneral;
extern DWORD_PTR QVTraceSnapin;

// Trace levels used by the call sites.
constexpr UINT kTraceLevelGeneral = 2;
constexpr UINT kTraceLevelDetail = 4;

// This library's trace module: its file name (as the settings name it), its log file and its module cookie.
struct TraceModuleObject {
  std::u16string name;
  std::string nameUtf8;
  HANDLE* logFile = nullptr;
};
TraceModuleObject& ThisTraceModule();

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

// Whether a record would be written now: a sink is installed, or the registry's levels pass it. Writing a record
// does not need the answer; it lets a caller skip preparing one that would be filtered out.
bool TraceRecordWanted(DWORD_PTR module, DWORD category, UINT level);

// Writes one record, or nothing when the registry's levels filter it out.
void TraceWriteA(DWORD_PTR module, const char* prefix, int line, DWORD category, UINT level, const char* format,
                 va_list args);

// Appends one line to the module's log file: the local time stamp, " : ", and text with every "\n" as "\r\n", in
// one write. Returns the bytes written (0 without a log file).
DWORD WriteLogLine(TraceModuleObject& module, const char* text);

// The module's log file, opened on the first call: a name without "/" is a file in the Tessarin/LogFiles folder of
// the machine tree (created with mode 0700), else of the user tree; a name with "/" is used as given.
HANDLE* OpenTraceLogFile(TraceModuleObject& module, const std::u16string& name);

// A new heap cell holding the file opened for appending (never truncated, never through a symbolic link), or
// nullptr.
HANDLE* OpenLogFile(const std::u16string& path);

// Closes and frees the module's log file.
void CloseTraceLogFile(TraceModuleObject& module);

#endif
