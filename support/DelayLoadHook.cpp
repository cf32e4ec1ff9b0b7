// The delay-load notification hook and the companions' install-path lookup.
#include <msi.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "support/DelayLoad.h"
#include "support/Trace.h"

namespace {

// The installer codes of the companion package and its components.
constexpr const char* kCompanionProductCode = "{6B1E3C52-8F0D-4A77-9C21-5D3E0A4F7B18}";
constexpr const char* kRemsigComponentCode = "{0F4A9D61-2C7B-4E35-A8D2-71C6B3E59A04}";
constexpr const char* kProvShimComponentCode = "{93C25E7A-6D18-4B0F-B4E9-2A57D1C08F36}";
constexpr const char* kCertShimComponentCode = "{C7D08B43-1E92-4F6A-8B35-E04A69F21D57}";

// The provider functions of advapi32 that provshim takes over, in the order they are compared.
constexpr const char* kProvShimProcedures[] = {
    "CryptAcquireContextA", "CryptAcquireContextW", "CryptCreateHash", "CryptContextAddRef", "CryptDecrypt",
    "CryptDeriveKey", "CryptDestroyHash", "CryptDestroyKey", "CryptDuplicateHash", "CryptDuplicateKey",
    "CryptEncrypt", "CryptEnumProvidersA", "CryptEnumProvidersW", "CryptEnumProviderTypesA",
    "CryptEnumProviderTypesW", "CryptExportKey", "CryptGenKey", "CryptGenRandom", "CryptGetDefaultProviderA",
    "CryptGetDefaultProviderW", "CryptGetHashParam", "CryptGetKeyParam", "CryptGetProvParam", "CryptGetUserKey",
    "CryptHashData", "CryptHashSessionKey", "CryptImportKey", "CryptReleaseContext", "CryptSetHashParam",
    "CryptSetKeyParam", "CryptSetProvParam", "CryptSignHashA", "CryptSignHashW", "CryptVerifySignatureA",
    "CryptVerifySignatureW"};

// Closed (non-zero) until certshim is first found loaded; then open for the life of the process.
std::atomic<uint32_t> g_gate{0xFFFFFFFF};

// provshim, loaded once per process; a failed load is kept too.
std::once_flag g_provShimOnce;
HMODULE g_provShim = nullptr;

// Compares ASCII letters without regard to case, every other byte exactly.
bool EqualIgnoringCase(const char* a, const char* b) {
  if (!a || !b) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (; *a && *b; ++a, ++b)
    if (lower(*a) != lower(*b)) return false;
  return *a == *b;
}

bool IsLibrary(const char* name, const char* base) {
  return EqualIgnoringCase(name, base) || EqualIgnoringCase(name, (std::string(base) + ".dll").c_str());
}

// Keeps the thread's last-error value and errno as the caller had them, whatever the hook's calls leave.
class CallerErrorScope {
 public:
  CallerErrorScope() : lastError_(GetLastError()), errno_(errno) {}
  ~CallerErrorScope() {
    errno = errno_;
    SetLastError(lastError_);
  }

 private:
  DWORD lastError_;
  int errno_;
};

void* PreLoadLibrary(DelayLoadInfo* info) {
  if (!IsLibrary(info->libraryName, "crypt32")) return nullptr;
  info->libraryName = kCertShimFileName;
  const std::string path = GetComponentDllPath("certshim");
  if (!path.empty()) return LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  // Not installed: the certshim this process already loaded, never one searched for by name.
  return GetModuleHandleA(kCertShimFileName);
}

void* PreGetProcAddress(DelayLoadInfo* info) {
  if (!IsLibrary(info->libraryName, "advapi32")) return nullptr;
  std::call_once(g_provShimOnce, [] {
    const std::string path = GetComponentDllPath("provshim");
    g_provShim = path.empty() ? nullptr : LoadLibraryA(path.c_str());
  });
  if (!g_provShim || !info->procedureName) return nullptr;
  for (const char* name : kProvShimProcedures)
    if (std::strcmp(name, info->procedureName) == 0) return reinterpret_cast<void*>(GetProcAddress(g_provShim, name));
  return nullptr;
}

}  // namespace

void* CryptoApiDelayLoadHook(unsigned notification, DelayLoadInfo* info) {
  const CallerErrorScope callerError;
  if (g_gate.load(std::memory_order_acquire) != 0) {
    if (!GetModuleHandleA(kCertShimFileName)) return nullptr;
    g_gate.store(0, std::memory_order_release);
  }
  if (!info) return nullptr;
  switch (notification) {
    case kDliNotePreLoadLibrary: return PreLoadLibrary(info);
    case kDliNotePreGetProcAddress: return PreGetProcAddress(info);
    default: return nullptr;
  }
}

std::string GetComponentDllPath(const std::string& fileName) {
  const char* component = nullptr;
  if (fileName.empty() || EqualIgnoringCase(fileName.c_str(), "remsig"))
    component = kRemsigComponentCode;
  else if (EqualIgnoringCase(fileName.c_str(), "provshim"))
    component = kProvShimComponentCode;
  else if (EqualIgnoringCase(fileName.c_str(), "certshim"))
    component = kCertShimComponentCode;
  else
    return std::string();
  char buffer[MAX_PATH + 1] = {};
  DWORD size = MAX_PATH + 1;
  if (MsiGetComponentPathA(kCompanionProductCode, component, buffer, &size) != INSTALLSTATE_LOCAL) {
    // There is no message box: the installer's message becomes a trace record.
    QV_TRACE("GetComponentDllPath",
             "Error occured while trying to get remsig installation path.\nMaybe Tessarin Browser plug-in was not "
             "correctly installed.\n");
    return std::string();
  }
  std::string path(buffer, std::min<size_t>(size, MAX_PATH));
  if (path.empty() || path[0] != '/') return std::string();  // a companion is bound only by an absolute path
  if (!fileName.empty()) return path;
  return path.substr(0, path.rfind('/') + 1);
}
