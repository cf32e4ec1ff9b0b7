// Named events that another process creates: a POSIX named semaphore, opened without creating it; SetEvent posts.
#include <fcntl.h>
#include <semaphore.h>

#include <cerrno>
#include <string>

#include "platform/win32/kernel_objects.h"

namespace tessarin::platform {
namespace {

// Events are handled by name on the way in and by handle afterwards. OpenEventA opens the
// semaphore and hands ownership to a reference-counted object behind the new handle, and SetEvent
// finds that object by handle and type and posts once. The semaphore is closed when the object is
// destroyed.
struct EventObject : KernelObject {
  explicit EventObject(sem_t* s) : semaphore(s) {}
  ~EventObject() override { ::sem_close(semaphore); }
  sem_t* semaphore;
};

}  // namespace
}  // namespace tessarin::platform

using namespace tessarin::platform;

extern "C" HANDLE WINAPI OpenEventA(DWORD /*dwDesiredAccess*/, BOOL /*bInheritHandle*/, LPCSTR lpName) {
  if (!lpName || !*lpName || std::string(lpName).find('/') != std::string::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Without O_CREAT, a name that does not exist fails here instead of making a new semaphore.
  // "job" is opened as "/job".
  sem_t* semaphore = ::sem_open((std::string("/") + lpName).c_str(), 0);
  if (semaphore == SEM_FAILED) {
    SetLastError(Win32ErrorFromErrno(errno));
    return nullptr;
  }
  return IssueKernelHandle(std::make_shared<EventObject>(semaphore));
}

extern "C" BOOL WINAPI SetEvent(HANDLE hEvent) {
  const auto event = FindKernelObjectOf<EventObject>(hEvent);
  if (!event) return FALSE;
  if (::sem_post(event->semaphore) != 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}
