#include "support/TraceSettings.h"

#include <shlobj.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "support/TraceRegistry.h"
#include "support/TraceWrite.h"
#include "tessarin/base/Utf.h"

namespace {

constexpr DWORD kValueChars = 260;
constexpr const char16_t* kTraceKey = u"SOFTWARE\\Tessarin\\Trace";

TraceRegistryView* g_startupView = nullptr;

// Views that StopTrace left in place because threads of the host still read them: they stay reachable here (the
// list itself is never freed) for the rest of the process instead of being lost.
void RetainViewInUse(TraceRegistryView* view) noexcept {
  try {
    static auto* const retained = new std::vector<TraceRegistryView*>();
    retained->push_back(view);
  } catch (...) {
    // Out of memory: the view stays in place all the same, only without this record of it.
  }
}

HMODULE OwnModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&StartTrace), &module);
  return module;
}

std::u16string OwnModulePath() {
  WCHAR path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(OwnModule(), path, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::u16string(path, n) : std::u16string();
}

// A string value: REG_SZ or REG_EXPAND_SZ, an even size below 260 characters, terminated. Anything else counts as
// absent.
std::optional<std::u16string> RegistryString(HKEY key, const std::u16string& name) {
  if (!key) return std::nullopt;
  WCHAR buffer[kValueChars] = {};
  DWORD type = 0, size = sizeof buffer;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ) || size % 2 != 0 || size == 0 || size / 2 >= kValueChars ||
      buffer[size / 2 - 1] != 0)
    return std::nullopt;
  return std::u16string(buffer, size / 2 - 1);
}

std::optional<DWORD> RegistryDword(HKEY key, const std::u16string& name) {
  if (!key) return std::nullopt;
  DWORD value = 0, type = 0, size = sizeof value;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value)
    return std::nullopt;
  return value;
}

std::optional<std::u16string> IniString(const std::u16string& key) {
  WCHAR buffer[kValueChars] = {};
  DWORD count = kValueChars;
  if (ReadTraceIniString(key, buffer, &count) != 0) return std::nullopt;
  return std::u16string(buffer, count);
}

std::optional<std::u16string> Setting(HKEY key, const std::u16string& name) {
  if (auto value = RegistryString(key, name)) return value;
  return IniString(name);
}

// Sets the module's level and status from the level text (see the header).
void ApplyLevelText(TraceRegistryView* view, DWORD_PTR cookie, const std::optional<std::u16string>& text) {
  if (!text) {
    SetTraceModuleLevel(view, cookie, 0, kTraceDisabled);
  } else if (text->empty()) {
    SetTraceModuleLevel(view, cookie, 3, kTraceEnabled);
  } else if (text->size() == 1 && (*text)[0] >= u'0' && (*text)[0] <= u'4') {
    SetTraceModuleLevel(view, cookie, static_cast<UINT>((*text)[0] - u'0'), kTraceEnabled);
  } else {
    LoadTraceSettingsFile(*text);
  }
}

}  // namespace

DWORD ReadTraceIniString(const std::u16string& key, WCHAR* buffer, DWORD* count) {
  const DWORD size = *count;
  *count = 0;
  for (const int csidl : {CSIDL_COMMON_APPDATA, CSIDL_LOCAL_APPDATA}) {
    WCHAR root[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, root) != S_OK) continue;
    const std::u16string file = std::u16string(root) + u"/Tessarin/Trace.ini";
    const DWORD n = GetPrivateProfileStringW(u"Trace", key.c_str(), u"", buffer, size, file.c_str());
    if (n > 0) {
      *count = n;
      return 0;
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

DWORD InitTraceSettings() {
  TraceModuleObject& self = ThisTraceModule();
  const std::u16string name = TraceFileNameOf(OwnModulePath());
  self.name = name;
  self.nameUtf8 = Tessarin::Utf16ToUtf8(name);

  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTraceKey, 0, KEY_READ, &key) != ERROR_SUCCESS) key = nullptr;
  std::optional<std::u16string> levelText = RegistryString(key, name);
  if (!levelText) levelText = IniString(name);
  if (levelText) {
    const std::optional<std::u16string> logName = Setting(key, name + u".logfile");
    if (logName && !logName->empty()) OpenTraceLogFile(self, *logName);
  }
  std::optional<DWORD> flags = RegistryDword(key, u"ProcessFlags");
  if (!flags) {
    unsigned parsed = 0;
    const std::optional<std::u16string> text = IniString(u"ProcessFlags");
    if (text && std::sscanf(Tessarin::Utf16ToUtf8(*text).c_str(), "%u", &parsed) == 1) flags = parsed;
  }
  if (key) RegCloseKey(key);

  // This process's registry as a second view (a Linux thread has no impersonation to set aside first).
  TraceRegistryView* view = OpenTraceRegistryOfProcess(GetCurrentProcessId());
  if (!view) return GetLastError() ? GetLastError() : ERROR_FILE_NOT_FOUND;
  view->SnapshotRecords();
  TraceProcessRecord* process = view->Process();
  process->enabled = 1;
  process->funcAndCategoryNames = flags.value_or(0) & 1;
  process->fileNameAndLineNo = (flags.value_or(0) >> 1) & 1;

  DWORD_PTR cookie = 0;
  const auto& modules = view->SnapshotModules();
  for (auto it = modules.rbegin(); it != modules.rend() && !cookie; ++it) {
    const TraceModuleRecord* module = view->ModuleRecord(static_cast<int>(it->cookie - 1));
    if (module && TraceRecordName(module->name, 256) == name) cookie = it->cookie;
  }
  if (cookie) ApplyLevelText(view, cookie, levelText);
  view->ReleaseRecords();
  view->Close(true);
  delete view;
  if (!cookie) return ERROR_MOD_NOT_FOUND;
  SignalTraceTool();
  return 0;
}

bool StartTrace() noexcept {
  try {
    auto* view = new TraceRegistryView();
    if (!view->CreateOrAttach(TraceBlockName(GetCurrentProcessId()))) {
      delete view;
      return false;
    }
    const HMODULE module = OwnModule();
    const int index = view->TakeModuleRecord(OwnModulePath(), reinterpret_cast<uint64_t>(module));
    if (index < 0) {
      delete view;
      return false;
    }
    g_startupView = view;
    SetCurrentTraceRegistry(view);
    SignalTraceTool();
    g_TraceModuleCookie = static_cast<DWORD_PTR>(index) + 1;
    QVTraceGeneral = static_cast<DWORD_PTR>(view->AddCategoryRecord(static_cast<UINT>(index), u"QVTraceGeneral") + 1);
    QVTraceSnapin = static_cast<DWORD_PTR>(view->AddCategoryRecord(static_cast<UINT>(index), u"QVTraceSnapin") + 1);
    InitTraceSettings();
    return true;
  } catch (...) {
    StopTrace();
    return false;
  }
}

void StopTrace() noexcept {
  TraceRegistryView* view = g_startupView;
  if (!view) return;
  g_startupView = nullptr;
  // Threads of the host may still be tracing (a host that exits while its threads run): what they read is released
  // only once none of them holds it, and left in place when they do not finish in time.
  if (!DetachTraceRegistry()) {
    RetainViewInUse(view);
    return;
  }
  TraceModuleObject& self = ThisTraceModule();
  if (g_TraceModuleCookie) view->ReleaseModuleRecord(static_cast<UINT>(g_TraceModuleCookie - 1));
  g_TraceModuleCookie = QVTraceGeneral = QVTraceSnapin = 0;
  SignalTraceTool();
  CloseTraceLogFile(self);
  delete view;
}
