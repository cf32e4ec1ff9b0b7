// Named file mappings backed by the paging file, over POSIX shared memory, and their views.
//
// The platform keeps a record of the shared-memory objects this process holds (by name) and of every view it
// mapped, so that a second CreateFileMappingA of a name in this process answers ERROR_ALREADY_EXISTS with the same
// object, and TessarinIsViewOfFileMapping can tell this process's views apart without reading any address. An
// object of the name that this process does not hold is stale (its name carries an id that only a dead process
// can have used) and is replaced. The object is unlinked once the last handle and view of a mapping this process
// created are gone.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/never_destroyed.h"
#include "platform/win32/kernel_objects.h"

namespace tessarin::platform {
namespace {

struct SharedMemory;

struct Views {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<SharedMemory>> byName;
  std::map<uintptr_t, std::pair<std::shared_ptr<SharedMemory>, size_t>> views;
};

Views& Table() {
  static core::NeverDestroyed<Views> table;
  return *table;
}

struct SharedMemory {
  SharedMemory(std::string objectName, int descriptor, size_t bytes, bool ownsName)
      : name(std::move(objectName)), fd(descriptor), size(bytes), created(ownsName) {}
  ~SharedMemory() {
    ::close(fd);
    Views& table = Table();
    std::lock_guard lock(table.mutex);
    const auto it = table.byName.find(name);
    if (it != table.byName.end() && it->second.expired()) {
      table.byName.erase(it);
      if (created) ::shm_unlink(name.c_str());
    }
  }
  const std::string name;
  const int fd;
  const size_t size;
  const bool created;
};

struct MappingObject : KernelObject {
  explicit MappingObject(std::shared_ptr<SharedMemory> m) : memory(std::move(m)) {}
  std::shared_ptr<SharedMemory> memory;
};

// "/" + name; nullopt for a name that POSIX shared memory cannot carry.
std::optional<std::string> ObjectName(LPCSTR name) {
  if (!name || !*name) return std::nullopt;
  std::string result = std::string("/") + name;
  if (result.find('/', 1) != std::string::npos || result.size() > 255) return std::nullopt;
  return result;
}

int OpenShm(const std::string& name, int flags) {
  int fd;
  do {
    fd = ::shm_open(name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace
}  // namespace tessarin::platform

using namespace tessarin::platform;

extern "C" HANDLE WINAPI CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES /*lpAttributes*/, DWORD flProtect,
                                            DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCSTR lpName) {
  const auto name = ObjectName(lpName);
  const uint64_t size = (static_cast<uint64_t>(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
  if (hFile != INVALID_HANDLE_VALUE || !name || size == 0 || (flProtect & 0xFFu) != PAGE_READWRITE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Views& table = Table();
  std::shared_ptr<SharedMemory> memory;
  std::unique_lock lock(table.mutex);
  if (auto it = table.byName.find(*name); it != table.byName.end()) memory = it->second.lock();
  if (memory) {
    lock.unlock();
    HANDLE handle = IssueKernelHandle(std::make_shared<MappingObject>(std::move(memory)));
    SetLastError(ERROR_ALREADY_EXISTS);
    return handle;
  }
  int fd = OpenShm(*name, O_RDWR | O_CREAT | O_EXCL);
  if (fd < 0 && errno == EEXIST) {
    ::shm_unlink(name->c_str());
    fd = OpenShm(*name, O_RDWR | O_CREAT | O_EXCL);
  }
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    const DWORD error = Win32ErrorFromErrno(errno);
    if (fd >= 0) {
      ::close(fd);
      ::shm_unlink(name->c_str());
    }
    SetLastError(error);
    return nullptr;
  }
  memory = std::make_shared<SharedMemory>(*name, fd, size, true);
  table.byName[*name] = memory;
  lock.unlock();
  HANDLE handle = IssueKernelHandle(std::make_shared<MappingObject>(std::move(memory)));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

extern "C" HANDLE WINAPI OpenFileMappingA(DWORD /*dwDesiredAccess*/, BOOL /*bInheritHandle*/, LPCSTR lpName) {
  const auto name = ObjectName(lpName);
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Views& table = Table();
  std::shared_ptr<SharedMemory> memory;
  {
    std::lock_guard lock(table.mutex);
    if (auto it = table.byName.find(*name); it != table.byName.end()) memory = it->second.lock();
  }
  if (!memory) {
    const int fd = OpenShm(*name, O_RDWR);
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || st.st_size <= 0) {
      const DWORD error = fd < 0 ? Win32ErrorFromErrno(errno) : ERROR_ACCESS_DENIED;
      if (fd >= 0) ::close(fd);
      SetLastError(error);
      return nullptr;
    }
    memory = std::make_shared<SharedMemory>(*name, fd, static_cast<size_t>(st.st_size), false);
    std::lock_guard lock(table.mutex);
    table.byName.try_emplace(*name, memory);
  }
  return IssueKernelHandle(std::make_shared<MappingObject>(std::move(memory)));
}

extern "C" LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                                       DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap) {
  const auto mapping = FindKernelObjectOf<MappingObject>(hFileMappingObject);
  if (!mapping) return nullptr;
  const size_t size = dwNumberOfBytesToMap ? dwNumberOfBytesToMap : mapping->memory->size;
  if (dwFileOffsetHigh || dwFileOffsetLow || size > mapping->memory->size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const int protection = (dwDesiredAccess & FILE_MAP_WRITE) ? PROT_READ | PROT_WRITE : PROT_READ;
  void* view = ::mmap(nullptr, size, protection, MAP_SHARED, mapping->memory->fd, 0);
  if (view == MAP_FAILED) {
    SetLastError(Win32ErrorFromErrno(errno));
    return nullptr;
  }
  Views& table = Table();
  std::lock_guard lock(table.mutex);
  table.views[reinterpret_cast<uintptr_t>(view)] = {mapping->memory, size};
  return view;
}

extern "C" BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress) {
  Views& table = Table();
  std::shared_ptr<SharedMemory> released;  // let go of after the lock: its destructor takes it
  {
    std::lock_guard lock(table.mutex);
    const auto it = table.views.find(reinterpret_cast<uintptr_t>(lpBaseAddress));
    if (it == table.views.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    ::munmap(const_cast<void*>(lpBaseAddress), it->second.second);
    released = std::move(it->second.first);
    table.views.erase(it);
  }
  return TRUE;
}

extern "C" BOOL WINAPI TessarinIsViewOfFileMapping(HANDLE hFileMappingObject, LPCVOID lpBaseAddress) {
  const auto mapping = FindKernelObjectOf<MappingObject>(hFileMappingObject);
  if (!mapping) return FALSE;
  Views& table = Table();
  std::lock_guard lock(table.mutex);
  const auto it = table.views.find(reinterpret_cast<uintptr_t>(lpBaseAddress));
  return it != table.views.end() && it->second.first == mapping->memory;
}
