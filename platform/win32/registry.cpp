// RegOpenKeyEx, RegQueryValueEx and RegCloseKey over the two emulated hives (read-only). Open keys are issued from a
// table of handles; a value that was never issued or is already closed is refused, never dereferenced.
#include <windows.h>

#include <cstring>
#include <memory>

#include "platform/core/handle_registry.h"
#include "platform/core/never_destroyed.h"
#include "platform/win32/registry_internal.h"
#include "platform/win32/string_conversion.h"

namespace reg = tessarin::platform::registry;

namespace {

constexpr size_t kMaxKeyNameLength = 255;

// An open key is only a hive and a path, not a pointer into a tree. A handle therefore stays
// usable when the hive's file is read again, and each query looks the path up afresh.
struct OpenKey {
  reg::Hive hive;
  std::u16string path;  // folded, below the hive's root
};

using KeyRegistry = tessarin::core::HandleRegistry<std::shared_ptr<const OpenKey>, HKEY>;

// Never destroyed, like every handle registry: a host may close a key while the process exits.
KeyRegistry& Handles() {
  static tessarin::core::NeverDestroyed<KeyRegistry> table;
  return *table;
}

// The two predefined roots are constants that are not in the table, so they are matched first. For
// an issued handle the entry is copied out, and the caller can go on with it even if another
// thread closes the handle.
bool Resolve(HKEY handle, OpenKey& key) {
  if (handle == HKEY_LOCAL_MACHINE) {
    key = {reg::Hive::LocalMachine, {}};
    return true;
  }
  if (handle == HKEY_CURRENT_USER) {
    key = {reg::Hive::CurrentUser, {}};
    return true;
  }
  const std::shared_ptr<const OpenKey> open = Handles().Find(handle);
  if (!open) return false;
  key = *open;
  return true;
}

// Appends a relative key path to an open key's path. One trailing backslash is allowed; an empty segment names no
// key.
DWORD JoinPath(const std::u16string& base, std::u16string_view sub, std::u16string& joined) {
  // A lone backslash becomes empty here and names the base key itself.
  if (!sub.empty() && sub.back() == u'\\') sub.remove_suffix(1);
  joined = base;
  if (sub.empty()) return ERROR_SUCCESS;
  size_t start = 0;
  // The bound includes sub.size() so that an empty last segment is seen: "A\\" with two
  // backslashes loses one, yields "A" and then an empty segment, and fails with
  // ERROR_FILE_NOT_FOUND.
  while (start <= sub.size()) {
    size_t end = sub.find(u'\\', start);
    if (end == std::u16string_view::npos) end = sub.size();
    const std::u16string_view segment = sub.substr(start, end - start);
    if (segment.empty()) return ERROR_FILE_NOT_FOUND;
    if (segment.size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
    // A path directly below the root has no leading separator, matching the keys of the tree.
    if (!joined.empty()) joined.push_back(u'\\');
    joined.append(reg::FoldName(segment));
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

// The result is set to null before any other check, so a failed open leaves no stale handle with
// the caller. An empty subkey issues a second handle to the same key, which needs its own close.
LSTATUS OpenKeyW(HKEY hKey, std::u16string_view subKey, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  OpenKey base;
  if (!Resolve(hKey, base)) return ERROR_INVALID_HANDLE;
  OpenKey target{base.hive, {}};
  if (const DWORD status = JoinPath(base.path, subKey, target.path); status != ERROR_SUCCESS) return status;
  // The shared pointer keeps this snapshot alive while it is searched, even if another thread
  // loads a newer one.
  std::shared_ptr<const reg::Tree> tree;
  if (const DWORD status = reg::CurrentTree(target.hive, tree); status != ERROR_SUCCESS) return status;
  // A handle is issued only for a key that exists now; it may be gone by the time of a later
  // query.
  if (!tree->keys.count(target.path)) return ERROR_FILE_NOT_FOUND;
  *phkResult = Handles().Issue(std::make_shared<const OpenKey>(std::move(target)));
  return ERROR_SUCCESS;
}

// Shared by both query forms. The value is copied out, because the tree it comes from may be freed
// once the local pointer is gone.
LSTATUS FindValue(HKEY hKey, std::u16string_view name, const LPDWORD lpReserved, reg::Value& value) {
  OpenKey key;
  if (!Resolve(hKey, key)) return ERROR_INVALID_HANDLE;
  if (lpReserved) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<const reg::Tree> tree;
  if (const DWORD status = reg::CurrentTree(key.hive, tree); status != ERROR_SUCCESS) return status;
  const auto k = tree->keys.find(key.path);
  // The key existed when it was opened, so its absence is reported differently from that of a
  // value, which gives ERROR_FILE_NOT_FOUND.
  if (k == tree->keys.end()) return reg::kErrorKeyDeleted;
  const auto v = k->second.values.find(reg::FoldName(name));
  if (v == k->second.values.end()) return ERROR_FILE_NOT_FOUND;
  value = v->second;
  return ERROR_SUCCESS;
}

// The caller's side of a query: the type always, the size always, the data when the buffer holds it.
LSTATUS CopyOut(const reg::Value& value, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpType) *lpType = value.type;
  const DWORD size = static_cast<DWORD>(value.data.size());
  if (!lpcbData) return ERROR_SUCCESS;
  if (lpData) {
    // A buffer of 4 bytes for a value of 12 receives nothing; the count becomes 12, and the caller
    // can retry with that size. Without a buffer the same count is returned with ERROR_SUCCESS.
    if (*lpcbData < size) {
      *lpcbData = size;
      return ERROR_MORE_DATA;
    }
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (size) std::memcpy(lpData, value.data.data(), size);
  }
  *lpcbData = size;
  return ERROR_SUCCESS;
}

// A null name means the empty one: the default value in a query, the key itself in an open.
std::u16string_view WideName(LPCWSTR name) {
  return name ? std::u16string_view(name) : std::u16string_view();
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

}  // namespace

// The options and the requested access are ignored, as the hives are read-only.
extern "C" LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
  return OpenKeyW(hKey, WideName(lpSubKey), phkResult);
}

extern "C" LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
  const auto subKey = tessarin::platform::StrictUtf8ToUtf16(lpSubKey ? lpSubKey : "");
  if (!subKey) {
    // OpenKeyW is not reached on this path, so the handle is cleared here.
    if (phkResult) *phkResult = nullptr;
    return ERROR_INVALID_PARAMETER;
  }
  return OpenKeyW(hKey, *subKey, phkResult);
}

extern "C" LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                           LPBYTE lpData, LPDWORD lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  reg::Value value;
  if (const LSTATUS status = FindValue(hKey, WideName(lpValueName), lpReserved, value); status != ERROR_SUCCESS)
    return status;
  return CopyOut(value, lpType, lpData, lpcbData);
}

// The narrow form hands string values out in UTF-8, the narrow code page of this platform.
extern "C" LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                           LPBYTE lpData, LPDWORD lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  const auto name = tessarin::platform::StrictUtf8ToUtf16(lpValueName ? lpValueName : "");
  if (!name) return ERROR_INVALID_PARAMETER;
  reg::Value value;
  if (const LSTATUS status = FindValue(hKey, *name, lpReserved, value); status != ERROR_SUCCESS) return status;
  if (IsStringType(value.type)) {
    // Data written as hex may have an odd length; the division drops the last byte and keeps the
    // loop within the data.
    std::u16string wide(value.data.size() / 2, u'\0');
    // Stored units are little-endian whatever the host: 0x41, 0x00 becomes u'A'.
    for (size_t i = 0; i < wide.size(); ++i)
      wide[i] = static_cast<char16_t>(value.data[2 * i] | (value.data[2 * i + 1] << 8));
    const auto narrow = tessarin::platform::StrictUtf16ToUtf8(wide);
    if (!narrow) return ERROR_INVALID_DATA;
    // The conversion comes before CopyOut so that the size check and the reported size count UTF-8
    // bytes, not the UTF-16 ones stored.
    value.data.assign(narrow->begin(), narrow->end());
  }
  return CopyOut(value, lpType, lpData, lpcbData);
}

extern "C" LSTATUS WINAPI RegCloseKey(HKEY hKey) {
  // The predefined roots were not issued from the table, so releasing them there would fail;
  // closing them does nothing.
  if (hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CURRENT_USER) return ERROR_SUCCESS;
  return Handles().Release(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
