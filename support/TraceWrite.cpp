/*
 * Filters, composes and writes trace records, and manages the log file they go to. TraceWriteA
 * first hands a record to the installed sink, then checks it against the registry's levels, builds
 * one line in a fixed buffer and passes it to WriteLogLine or, without a log file, to the debugger
 * output. The sink is shared by all threads under a mutex, with an atomic flag as a quick test.
 * The log file belongs to the one module object: OpenTraceLogFile sets it, and until then, and
 * again after CloseTraceLogFile, lines go to the debugger.
 */
#include "support/TraceWrite.h"

#include <shlobj.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "support/TraceFormat.h"
#include "support/TraceRegistry.h"
#include "tessarin/base/Utf.h"

DWORD_PTR g_TraceModuleCookie = 0;
DWORD_PTR QVTraceGeneral = 0;
DWORD_PTR QVTraceSnapin = 0;

namespace {

// Includes the terminating NUL, so a sink message or a composed line holds at most 1023
// characters.
constexpr size_t kLineSize = 1024;

// Function and context are replaced together under the mutex, so a sink is never called with
// another sink's context.
struct Sink {
  TraceSink function = nullptr;
  void* context = nullptr;
};

std::mutex g_sinkMutex;
Sink g_sink;
// Spares callers the lock and the formatting while no sink is installed. It is only a hint:
// DeliverToSink tests the function again under the lock, since the sink may have been removed in
// between.
std::atomic<bool> g_sinkInstalled{false};

// The sink runs with the mutex held, so once SetTraceSink returns, the previous sink is no longer
// running and its context can be released. For the same reason a sink must not trace or call
// SetTraceSink itself. The message lives on this stack frame, so a sink that keeps it must copy
// it.
void DeliverToSink(DWORD_PTR module, const char* prefix, int line, DWORD category, UINT level, const char* format,
                   va_list args) {
  char message[kLineSize];
  if (FormatTraceText(message, sizeof message, format, args) < 0) return;
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  if (g_sink.function) g_sink.function(g_sink.context, TraceRecord{module, prefix, line, category, level, message});
}

// Appends one formatted part to the line; false when the part failed (the composing then ends).
bool AppendPart(char* line, size_t* used, const char* format, ...) __attribute__((format(printf, 3, 4)));
bool AppendPart(char* line, size_t* used, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The result is the length the part needs, not what fitted, so the sum below is capped: with
  // 1000 characters used, a part of 50 adds 23 and leaves used at 1023. The remaining size thus
  // never drops below 1.
  const int count = std::vsnprintf(line + *used, kLineSize - *used, format, args);
  va_end(args);
  if (count < 0) return false;
  *used += std::min<size_t>(static_cast<size_t>(count), kLineSize - 1 - *used);
  return true;
}

std::u16string LogFolder(int csidl) {
  WCHAR root[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, root) != S_OK) return std::u16string();
  const std::u16string folder = std::u16string(root) + u"/Tessarin/LogFiles";
  // A folder that already exists counts as success; other failures give an empty string, which
  // makes the caller try the next root.
  const int created = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  return created == static_cast<int>(ERROR_SUCCESS) || created == static_cast<int>(ERROR_ALREADY_EXISTS)
             ? folder
             : std::u16string();
}

}  // namespace

TraceModuleObject& ThisTraceModule() {
  static TraceModuleObject* module = new TraceModuleObject();  // outlives every static that may still trace
  return *module;
}

TraceSink SetTraceSink(TraceSink sink, void* context, void** previousContext) {
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  const Sink previous = g_sink;
  g_sink = Sink{sink, context};
  g_sinkInstalled.store(sink != nullptr, std::memory_order_release);
  if (previousContext) *previousContext = previous.context;
  return previous.function;
}

bool TraceRecordWanted(DWORD_PTR module, DWORD category, UINT level) {
  if (g_sinkInstalled.load(std::memory_order_acquire)) return true;
  const CTraceRegistryUse use;
  const TraceCategoryRecord* categoryRecord = nullptr;
  uint32_t reportHook = 0;
  return use.view() && PassesTraceFilter(module, category, level, &categoryRecord, &reportHook);
}

void TraceWriteA(DWORD_PTR module, const char* prefix, int line, DWORD category, UINT level, const char* format,
                 va_list args) {
  if (g_sinkInstalled.load(std::memory_order_acquire)) DeliverToSink(module, prefix, line, category, level, format, args);
  const CTraceRegistryUse use;  // keeps the view and the log file while this record is written
  if (!use.view()) return;
  const TraceCategoryRecord* categoryRecord = nullptr;
  uint32_t reportHook = 0;
  if (!PassesTraceFilter(module, category, level, &categoryRecord, &reportHook)) return;
  const TraceProcessRecord* process = use.view()->Process();
  TraceModuleObject& self = ThisTraceModule();

  char text[kLineSize] = {};
  size_t used = 0;
  // With all parts present a line reads "lib: Site(42) : QVTraceGeneral: message". If a part
  // fails, the later ones are skipped and what has been composed so far is still written.
  bool composing = AppendPart(text, &used, "%s: ", self.nameUtf8.c_str());
  if (composing && std::atomic_ref<const uint8_t>(process->fileNameAndLineNo).load(std::memory_order_relaxed))
    composing = AppendPart(text, &used, "%s(%d) : ", prefix ? prefix : "", line);
  if (composing && categoryRecord) {
    const std::string name = Tessarin::Utf16ToUtf8(TraceRecordName(categoryRecord->name, 64));
    composing = AppendPart(text, &used, "%s: ", name.c_str());
  }
  if (composing) FormatTraceText(text + used, kLineSize - used, format, args);

  if (self.logFile)
    WriteLogLine(self, text);
  else
    OutputDebugStringA(text);
}

// Adds no line end of its own, so text has to bring its "\n".
DWORD WriteLogLine(TraceModuleObject& module, const char* text) {
  if (!module.logFile) return 0;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d", now.wYear, now.wMonth, now.wDay, now.wHour,
                now.wMinute, now.wSecond);
  std::string line = stamp;
  line += " : ";
  for (const char* p = text; *p; ++p) {
    if (*p == '\n') line += '\r';
    line += *p;
  }
  DWORD written = 0;
  if (!WriteFile(*module.logFile, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) return 0;
  return written;
}

HANDLE* OpenLogFile(const std::u16string& path) {
  // Append access without general write access puts each write at the current end of the file, and
  // the sharing mode lets others write to the same log meanwhile.
  const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return new HANDLE(file);
}

HANDLE* OpenTraceLogFile(TraceModuleObject& module, const std::u16string& name) {
  // A file that is already open wins over a different name; changing it takes CloseTraceLogFile
  // first.
  if (module.logFile) return module.logFile;
  if (name.find(u'/') != std::u16string::npos) {
    module.logFile = OpenLogFile(name);
  } else {
    for (const int csidl : {CSIDL_COMMON_APPDATA, CSIDL_LOCAL_APPDATA}) {
      const std::u16string folder = LogFolder(csidl);
      // The user tree is tried not only when the machine folder is unavailable but also when the
      // file in it cannot be opened.
      if (!folder.empty() && (module.logFile = OpenLogFile(folder + u"/" + name))) break;
    }
  }
  return module.logFile;
}

void CloseTraceLogFile(TraceModuleObject& module) {
  if (!module.logFile) return;
  CloseHandle(*module.logFile);
  delete module.logFile;
  // Makes a second close harmless and lets a later OpenTraceLogFile open a file again.
  module.logFile = nullptr;
}
