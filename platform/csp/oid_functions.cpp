// OID-function sets: functions installed by name, encoding type and OID, found by CryptGetOIDFunctionAddress.
#include "platform/csp/oid_functions.h"

#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/handle_registry.h"
#include "platform/core/never_destroyed.h"
#include "platform/csp/csp_util.h"

namespace tessarin::csp {

namespace {

struct Entry {
  DWORD encoding;
  bool intOid;  // the OID is a small integer given as a pointer value
  std::string oid;
  ULONG_PTR oidValue;
  void* function;
};

struct FunctionSet {
  std::list<Entry> entries;
};

// The sets by name, each with the handle issued for it (a set is never freed, so its handle stays valid).
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::pair<HCRYPTOIDFUNCSET, std::unique_ptr<FunctionSet>>> sets;
  core::HandleRegistry<FunctionSet*, HCRYPTOIDFUNCSET> handles;
};

// Never destroyed, like every handle registry: a host may look a function up while the process exits.
Registry& TheRegistry() {
  static core::NeverDestroyed<Registry> registry;
  return *registry;
}

// The handle given out for a found function: the functions are never unloaded, so one token serves all.
char g_addressToken;

bool IsIntOid(LPCSTR oid) { return reinterpret_cast<ULONG_PTR>(oid) <= 0xFFFF; }

bool EncodingMatches(DWORD installed, DWORD wanted) {
  return (installed & wanted & 0xFFFFu) || (installed & wanted & 0xFFFF0000u);
}

// The set of a name, made on first use.
std::pair<HCRYPTOIDFUNCSET, FunctionSet*> SetOf(Registry& r, const char* name) {
  auto& [handle, set] = r.sets[name];
  if (!set) {
    set = std::make_unique<FunctionSet>();
    handle = r.handles.Issue(set.get());
  }
  return {handle, set.get()};
}

void EnsureBuiltIns() {
  static std::once_flag once;
  std::call_once(once, InstallGostCmsFunctions);
}

}  // namespace

}  // namespace tessarin::csp

using namespace tessarin::csp;

extern "C" HCRYPTOIDFUNCSET WINAPI CryptInitOIDFunctionSet(LPCSTR pszFuncName, DWORD dwFlags) {
  (void)dwFlags;
  if (!pszFuncName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  EnsureBuiltIns();
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return SetOf(r, pszFuncName).first;
}

extern "C" BOOL WINAPI CryptInstallOIDFunctionAddress(HMODULE hModule, DWORD dwEncodingType, LPCSTR pszFuncName,
                                                      DWORD cFuncEntry, const CRYPT_OID_FUNC_ENTRY rgFuncEntry[],
                                                      DWORD dwFlags) {
  (void)hModule;
  if (!pszFuncName || (cFuncEntry && !rgFuncEntry)) return Fail(ERROR_INVALID_PARAMETER);
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  FunctionSet* set = SetOf(r, pszFuncName).second;
  for (DWORD i = 0; i < cFuncEntry; ++i) {
    LPCSTR oid = rgFuncEntry[i].pszOID;
    if (!oid || !rgFuncEntry[i].pvFuncAddr) return Fail(ERROR_INVALID_PARAMETER);
    Entry e{dwEncodingType, IsIntOid(oid), IsIntOid(oid) ? std::string() : std::string(oid),
            reinterpret_cast<ULONG_PTR>(oid), rgFuncEntry[i].pvFuncAddr};
    if (dwFlags & CRYPT_INSTALL_OID_FUNC_BEFORE_FLAG) set->entries.push_front(std::move(e));
    else set->entries.push_back(std::move(e));
  }
  return TRUE;
}

extern "C" BOOL WINAPI CryptGetOIDFunctionAddress(HCRYPTOIDFUNCSET hFuncSet, DWORD dwEncodingType, LPCSTR pszOID,
                                                  DWORD dwFlags, void** ppvFuncAddr, HCRYPTOIDFUNCADDR* phFuncAddr) {
  (void)dwFlags;
  if (ppvFuncAddr) *ppvFuncAddr = nullptr;
  if (phFuncAddr) *phFuncAddr = nullptr;
  if (!pszOID || !ppvFuncAddr || !phFuncAddr) return Fail(ERROR_INVALID_PARAMETER);
  EnsureBuiltIns();
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  FunctionSet* set = r.handles.Find(hFuncSet);
  if (!set) return Fail(ERROR_INVALID_HANDLE);
  bool wantInt = IsIntOid(pszOID);
  for (const Entry& e : set->entries) {
    if (!EncodingMatches(e.encoding, dwEncodingType) || e.intOid != wantInt) continue;
    if (wantInt ? e.oidValue == reinterpret_cast<ULONG_PTR>(pszOID) : e.oid == pszOID) {
      *ppvFuncAddr = e.function;
      *phFuncAddr = &g_addressToken;
      return TRUE;
    }
  }
  return Fail(ERROR_FILE_NOT_FOUND);
}

extern "C" BOOL WINAPI CryptFreeOIDFunctionAddress(HCRYPTOIDFUNCADDR hFuncAddr, DWORD dwFlags) {
  (void)dwFlags;
  if (hFuncAddr && hFuncAddr != &g_addressToken) return Fail(ERROR_INVALID_HANDLE);
  return TRUE;
}
