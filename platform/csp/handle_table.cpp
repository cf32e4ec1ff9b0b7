// The process-wide sequence of handle values.
#include "platform/csp/handle_table.h"

#include <atomic>

#include "platform/csp/csp_util.h"

namespace tessarin::csp {

namespace {
ULONG_PTR RandomStart() {
  ULONG_PTR start = 0;
  RandomBytes(reinterpret_cast<BYTE*>(&start), sizeof start);
  // Keep clear of small integers and of the top of the range; handles stay multiples of 16.
  return ((start & 0x0000FFFFFFFFFFFFull) | 0x0001000000000000ull) & ~static_cast<ULONG_PTR>(15);
}
}  // namespace

ULONG_PTR NextHandleValue() {
  static std::atomic<ULONG_PTR> next{RandomStart()};
  return next.fetch_add(16);
}

}  // namespace tessarin::csp
