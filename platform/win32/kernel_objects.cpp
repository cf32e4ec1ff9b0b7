/*
 * Keeps the process-wide table that turns handles into shared kernel objects, and translates errno
 * values for callers. IssueKernelHandle enters an object, FindKernelObject looks it up and
 * CloseHandle releases the entry, all through the same table. A lookup yields a shared pointer, so
 * an object in use outlives a CloseHandle on another thread.
 */
#include "platform/win32/kernel_objects.h"

#include <cerrno>

#include "platform/core/handle_registry.h"
#include "platform/core/never_destroyed.h"

namespace tessarin::platform {
namespace {

using Registry = core::HandleRegistry<std::shared_ptr<KernelObject>, HANDLE>;

Registry& Handles() {
  static core::NeverDestroyed<Registry> handles;
  return *handles;
}

}  // namespace

HANDLE IssueKernelHandle(std::shared_ptr<KernelObject> object) { return Handles().Issue(std::move(object)); }

std::shared_ptr<KernelObject> FindKernelObject(HANDLE handle) { return Handles().Find(handle); }

DWORD Win32ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EACCES:
    case EPERM:
    case ELOOP: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    // An errno value without a case still becomes an error, so a failure is not reported as
    // success.
    default: return ERROR_INVALID_FUNCTION;
  }
}

}  // namespace tessarin::platform

extern "C" BOOL WINAPI CloseHandle(HANDLE hObject) {
  if (!tessarin::platform::Handles().Release(hObject)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
