// Test support for programs that link the library's pieces statically: collects the trace records written on the
// test's own thread while a TraceCapture lives.
#ifndef TESSARIN_TESTS_COMMON_TRACE_CAPTURE_H
#define TESSARIN_TESTS_COMMON_TRACE_CAPTURE_H

#include <string>
#include <thread>
#include <vector>

#include "support/TraceWrite.h"

namespace tessarin::test {

struct Captured {
  std::string prefix;
  std::string message;
  UINT level;
};

class TraceCapture {
 public:
  TraceCapture() { SetTraceSink(&TraceCapture::Sink, this); }
  ~TraceCapture() { SetTraceSink(nullptr, nullptr); }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const Captured& c : records) out.push_back(c.message);
    return out;
  }
  bool Has(const std::string& message) const {
    for (const Captured& c : records)
      if (c.message == message) return true;
    return false;
  }

  std::vector<Captured> records;

 private:
  static void Sink(void* context, const TraceRecord& r) {
    auto* self = static_cast<TraceCapture*>(context);
    if (std::this_thread::get_id() == self->thread_) self->records.push_back({r.prefix, r.message, r.level});
  }
  std::thread::id thread_ = std::this_thread::get_id();
};

}  // namespace tessarin::test

#endif
