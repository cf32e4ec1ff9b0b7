#include "support/TraceWrite.h"

#include <atomic>
#include <cstdio>
#include <mutex>

DWORD_PTR g_TraceModuleCookie = 0;
DWORD_PTR QVTraceGeneral = 0;

namespace {

constexpr size_t kMessageSize = 1024;

struct Sink {
  TraceSink function = nullptr;
  void* context = nullptr;
};

std::mutex g_sinkMutex;
Sink g_sink;
std::atomic<bool> g_sinkInstalled{false};

}  // namespace

TraceSink SetTraceSink(TraceSink sink, void* context, void** previousContext) {
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  const Sink previous = g_sink;
  g_sink = Sink{sink, context};
  g_sinkInstalled.store(sink != nullptr, std::memory_order_release);
  if (previousContext) *previousContext = previous.context;
  return previous.function;
}

void TraceWriteA(DWORD_PTR module, const char* prefix, int line, DWORD category, UINT level, const char* format,
                 va_list args) {
  if (!g_sinkInstalled.load(std::memory_order_acquire)) return;
  char message[kMessageSize];
  if (std::vsnprintf(message, sizeof message, format, args) < 0) return;
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  if (g_sink.function) g_sink.function(g_sink.context, TraceRecord{module, prefix, line, category, level, message});
}
