// The kernel objects behind file, mapping and event handles: one handle registry for all of them, so that
// CloseHandle releases any kind and an unknown value is never dereferenced.
#ifndef TESSARIN_PLATFORM_WIN32_KERNEL_OBJECTS_H
#define TESSARIN_PLATFORM_WIN32_KERNEL_OBJECTS_H

#include <windows.h>

#include <memory>

namespace tessarin::platform {

struct KernelObject {
  virtual ~KernelObject() = default;
};

// A new handle for object; its last CloseHandle destroys the object (unless something else still holds it).
HANDLE IssueKernelHandle(std::shared_ptr<KernelObject> object);

// The object of a live handle when it is of type T; nullptr (and ERROR_INVALID_HANDLE) otherwise.
std::shared_ptr<KernelObject> FindKernelObject(HANDLE handle);
template <class T>
std::shared_ptr<T> FindKernelObjectOf(HANDLE handle) {
  std::shared_ptr<T> object = std::dynamic_pointer_cast<T>(FindKernelObject(handle));
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

// A Win32 error for an errno value of a failed file or memory call.
DWORD Win32ErrorFromErrno(int error);

}  // namespace tessarin::platform

#endif
