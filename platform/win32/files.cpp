// Files: CreateFileW over open(2), never following a symbolic link in the last component, and WriteFile.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win32/kernel_objects.h"
#include "platform/win32/string_conversion.h"

namespace tessarin::platform {
namespace {

// Opens files as kernel handles and writes to them. CreateFileW turns the access and disposition
// values into open flags and gives the descriptor to an object that closes it on destruction.
// WriteFile finds that object through the handle and writes at the descriptor's current position,
// or at the end for append access. CreateFileW's own failure paths return INVALID_HANDLE_VALUE,
// not null.
struct FileObject : KernelObject {
  explicit FileObject(int descriptor) : fd(descriptor) {}
  ~FileObject() override { ::close(fd); }
  int fd;
};

}  // namespace
}  // namespace tessarin::platform

using tessarin::platform::FileObject;

extern "C" HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD /*dwShareMode*/,
                                     LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                                     DWORD /*dwFlagsAndAttributes*/, HANDLE /*hTemplateFile*/) {
  const auto path = lpFileName ? tessarin::platform::StrictUtf16ToUtf8(lpFileName) : std::nullopt;
  if (!path || path->empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const bool read = dwDesiredAccess & GENERIC_READ;
  const bool write = dwDesiredAccess & GENERIC_WRITE;
  // Append mode applies only without GENERIC_WRITE. With both rights the file is opened for
  // ordinary writing, without O_APPEND.
  const bool append = !write && (dwDesiredAccess & FILE_APPEND_DATA);
  int flags = O_NOFOLLOW | O_CLOEXEC;
  // Read plus either kind of writing gives O_RDWR. A request with none of these rights still opens
  // the file as O_RDONLY.
  flags |= read && (write || append) ? O_RDWR : (write || append) ? O_WRONLY : O_RDONLY;
  if (append) flags |= O_APPEND;
  switch (dwCreationDisposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  int fd;
  do {
    // The mode counts only when O_CREAT makes a new file, which is then open to its owner alone.
    fd = ::open(path->c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SetLastError(tessarin::platform::Win32ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  return tessarin::platform::IssueKernelHandle(std::make_shared<FileObject>(fd));
}

extern "C" BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                 LPDWORD lpNumberOfBytesWritten, LPVOID /*lpOverlapped*/) {
  // Cleared first, so that every failure below leaves a count of zero.
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  const auto file = tessarin::platform::FindKernelObjectOf<FileObject>(hFile);
  if (!file) return FALSE;
  if (!lpBuffer && nNumberOfBytesToWrite) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ssize_t written;
  do {
    // Only an interrupted call is repeated. A short write succeeds with the smaller count, so
    // callers must compare it with what they asked for.
    written = ::write(file->fd, lpBuffer, nNumberOfBytesToWrite);
  } while (written < 0 && errno == EINTR);
  if (written < 0) {
    SetLastError(tessarin::platform::Win32ErrorFromErrno(errno));
    return FALSE;
  }
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = static_cast<DWORD>(written);
  return TRUE;
}
