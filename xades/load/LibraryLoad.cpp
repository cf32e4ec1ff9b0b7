// What runs when libtessarin-xades.so is loaded and unloaded: the trace facility's start-up (registration in the
// shared trace registry, the settings, the log file) and, at unload, its teardown. Only the shared library links
// this file; the XML and crypto layers start on first use. Nothing here throws: a failed start-up leaves the
// library working without trace output.
#include "support/TraceSettings.h"

namespace {

struct TraceLifetime {
  TraceLifetime() { StartTrace(); }
  ~TraceLifetime() { StopTrace(); }
};

const TraceLifetime g_traceLifetime;

}  // namespace
