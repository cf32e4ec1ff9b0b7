// The process-wide sequence of handle values that every handle registry issues from.
#ifndef TESSARIN_PLATFORM_CORE_RUNTIME_HANDLE_VALUES_H
#define TESSARIN_PLATFORM_CORE_RUNTIME_HANDLE_VALUES_H

#include <cstdint>

namespace tessarin::platform {

// The next unused handle value. The sequence starts at a random point, keeps clear of small integers (the
// predefined handles) and of the top of the range, and steps by 16, so a value is never issued twice in a process
// and a stale value never names a newer object of any kind.
uintptr_t NextHandleValue();

}  // namespace tessarin::platform

#endif
