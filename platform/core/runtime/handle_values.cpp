/*
 * Hands out process-wide handle values from one atomic counter with a random start.
 */
#include "platform/core/runtime/handle_values.h"

#include <sys/random.h>

#include <atomic>

namespace tessarin::platform {
namespace {

uintptr_t RandomStart() {
  uintptr_t start = 0;
  if (::getrandom(&start, sizeof start, 0) != static_cast<ssize_t>(sizeof start)) start = 0;
  // Sets bit 48 and clears the low four, so even a failed getrandom starts at 2^48.
  return ((start & 0x0000FFFFFFFFFFFFull) | 0x0001000000000000ull) & ~static_cast<uintptr_t>(15);
}

}  // namespace

uintptr_t NextHandleValue() {
  static std::atomic<uintptr_t> next{RandomStart()};
  return next.fetch_add(16);
}

}  // namespace tessarin::platform
