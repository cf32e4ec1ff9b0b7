// The delay-load routine: the steps that bind one slot of the table, with the hook asked at each of them.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <iterator>
#include <mutex>

#include "support/DelayLoad.h"

namespace {

enum Library : unsigned { CRYPT32, ADVAPI32 };

struct Import {
  Library library;
  const char* name;
};

#define DELAY_IMPORT(index, library, name) {library, #name},
constexpr Import kImports[] = {
#include "support/DelayLoadImports.inc"
};
#undef DELAY_IMPORT

constexpr const char* kLibraryNames[] = {"crypt32.dll", "advapi32.dll"};

// Each library is loaded once per process, at the first call of any of its functions.
std::atomic<HMODULE> g_modules[2];
std::mutex g_loadMutex;

// The platform library, which holds the platform's own crypt32 and advapi32.
HMODULE PlatformModule() {
  static const HMODULE module = [] {
    HMODULE h = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&GetLastError), &h);
    return h;
  }();
  return module;
}

// The routine's own load of a library name: the platform for crypt32 and advapi32, and a companion (the name the
// hook put in the record) only when it is already loaded.
HMODULE DefaultLoad(const char* name) {
  for (const char* platformName : kLibraryNames)
    if (std::strcmp(name, platformName) == 0) return PlatformModule();
  return GetModuleHandleA(name);
}

template <class T>
T Ask(DelayLoadNotification notification, DelayLoadInfo* info) {
  return reinterpret_cast<T>(CryptoApiDelayLoadHook(notification, info));
}

HMODULE LoadLibraryOf(const Import& import, DelayLoadInfo* info) {
  if (HMODULE module = g_modules[import.library].load(std::memory_order_acquire)) return module;
  std::lock_guard lock(g_loadMutex);
  HMODULE module = g_modules[import.library].load();
  if (module) return module;
  module = Ask<HMODULE>(kDliNotePreLoadLibrary, info);
  if (!module) module = DefaultLoad(info->libraryName);
  if (!module) module = Ask<HMODULE>(kDliFailLoadLib, info);
  if (!module) module = PlatformModule();  // nothing to raise: the platform's own library serves
  g_modules[import.library].store(module, std::memory_order_release);
  return module;
}

void* Bind(unsigned index) {
  if (index >= std::size(kImports)) std::abort();
  const Import& import = kImports[index];
  DelayLoadInfo info{kLibraryNames[import.library], import.name, nullptr, nullptr};
  Ask<void*>(kDliStartProcessing, &info);
  info.module = LoadLibraryOf(import, &info);
  FARPROC procedure = Ask<FARPROC>(kDliNotePreGetProcAddress, &info);
  if (!procedure) procedure = GetProcAddress(info.module, import.name);
  if (!procedure) procedure = Ask<FARPROC>(kDliFailGetProc, &info);
  if (!procedure) procedure = GetProcAddress(PlatformModule(), import.name);  // a companion that lacks it
  info.procedure = procedure;
  Ask<void*>(kDliNoteEndProcessing, &info);
  if (!procedure) std::abort();  // the table is made from the platform's own declarations
  return reinterpret_cast<void*>(procedure);
}

}  // namespace

extern "C" void* DelayLoadBind(unsigned index) {
  const DWORD lastError = GetLastError();
  const int savedErrno = errno;
  void* address = Bind(index);
  errno = savedErrno;
  SetLastError(lastError);
  return address;
}
