// Loaded modules over the dynamic loader: a module handle is a dlopen handle.
#include <windows.h>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/win32/string_conversion.h"

namespace {

// The file of a module: the program's for NULL (and for the program's own handle, which has no name).
std::string ModulePath(HMODULE module) {
  link_map* map = nullptr;
  if (module && ::dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name)
    return map->l_name;
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// Copies text as GetModuleFileName does: cut to nSize - 1 units with ERROR_INSUFFICIENT_BUFFER and the result
// nSize, else the length.
template <class Char>
DWORD CopyModulePath(const std::basic_string<Char>& text, Char* out, DWORD size) {
  if (text.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (!out || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const size_t n = std::min<size_t>(text.size(), size - 1);
  std::copy_n(text.data(), n, out);
  out[n] = 0;
  if (n < text.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  return static_cast<DWORD>(n);
}

HMODULE Load(LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* handle = ::dlopen(name, RTLD_NOW);
  if (!handle) SetLastError(ERROR_MOD_NOT_FOUND);
  return handle;
}

}  // namespace

extern "C" HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
  void* handle = ::dlopen(lpModuleName, RTLD_NOW | RTLD_NOLOAD);
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  ::dlclose(handle);  // the module stays loaded: only the reference NOLOAD added is given back
  return handle;
}

extern "C" BOOL WINAPI GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule) {
  if (!phModule || !(dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *phModule = nullptr;
  Dl_info info{};
  if (!::dladdr(lpModuleName, &info) || !info.dli_fname) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  void* handle = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  if (!handle) {
    // The program itself is not found by its path: it is the object loaded first.
    void* program = ::dlopen(nullptr, RTLD_NOW);
    link_map* map = nullptr;
    if (program && ::dlinfo(program, RTLD_DI_LINKMAP, &map) == 0 && map &&
        reinterpret_cast<void*>(map->l_addr) == info.dli_fbase)
      handle = program;
    else if (program)
      ::dlclose(program);
  }
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) ::dlclose(handle);
  *phModule = handle;
  return TRUE;
}

extern "C" DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  return CopyModulePath(ModulePath(hModule), lpFilename, nSize);
}

extern "C" DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  const auto path = tessarin::platform::StrictUtf8ToUtf16(ModulePath(hModule));
  return CopyModulePath(path.value_or(std::u16string()), lpFilename, nSize);
}

extern "C" HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) { return Load(lpLibFileName); }

extern "C" HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE /*hFile*/, DWORD /*dwFlags*/) {
  return Load(lpLibFileName);
}

extern "C" FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  void* address = hModule && lpProcName ? ::dlsym(hModule, lpProcName) : nullptr;
  if (!address) SetLastError(ERROR_NOT_FOUND);
  return reinterpret_cast<FARPROC>(address);
}

extern "C" BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  if (!hLibModule || ::dlclose(hLibModule) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
