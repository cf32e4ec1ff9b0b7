// A test companion: at load it looks up the platform's own function for each of its exports; ShimCallCount tells
// how many calls it forwarded.
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>

extern "C" {
extern void* shimSlots[];
extern uint64_t shimCalls;
}

namespace {

#define DELAY_IMPORT(index, library, name) #name,
const char* const kNames[] = {
#include "support/DelayLoadImports.inc"
};
#undef DELAY_IMPORT

__attribute__((constructor)) void FillSlots() {
  void* platform = ::dlopen("libtessarin-platform.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (!platform) std::abort();
  for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) shimSlots[i] = ::dlsym(platform, kNames[i]);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint64_t ShimCallCount() {
  return __atomic_load_n(&shimCalls, __ATOMIC_SEQ_CST);
}
