// A program that links the trace facility statically and starts it itself, so that its records are written under
// the settings of this program's file name ("trace_static_host"). Usage:
//   trace_static_host records            one record of each kind (see below), then exit
//   trace_static_host threads T N        T threads write N numbered records each
//   trace_static_host stop-while-tracing T   T threads trace without pause while the program shuts tracing down
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/Trace.h"
#include "support/TraceSettings.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string command = argv[1];
  if (!StartTrace()) std::fprintf(stderr, "trace start-up failed\n");
  if (command == "records") {
    SetLastError(5);
    QV_TRACE("RecordsHost", "general record %d\n", 2);
    QV_TRACE_DETAIL("RecordsHost", "detail record %d\n", 4);
    QV_TRACE("RecordsHost", "two\nlines %S\n", u"wide\u00e9");
    std::printf("last error %u\n", GetLastError());
  } else if (command == "threads" && argc == 4) {
    const int threads = std::atoi(argv[2]), records = std::atoi(argv[3]);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([t, records] {
        for (int i = 0; i < records; ++i) QV_TRACE("ThreadsHost", "thread %02d record %05d end\n", t, i);
      });
    for (std::thread& w : workers) w.join();
  } else if (command == "stop-while-tracing" && argc == 3) {
    std::atomic<bool> done{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < std::atoi(argv[2]); ++t)
      workers.emplace_back([t, &done] {
        for (int i = 0; !done.load(); ++i) QV_TRACE("ThreadsHost", "thread %02d record %05d end\n", t, i);
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    StopTrace();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    done = true;
    for (std::thread& w : workers) w.join();
    std::printf("stopped\n");
    return 0;
  } else {
    return 2;
  }
  StopTrace();
  return 0;
}
