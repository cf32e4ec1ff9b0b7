/*
 * Turns a backslash-separated setting path into a key under HKEY_LOCAL_MACHINE and reads one DWORD
 * value from it. ReadSettingDword bounds and copies the path, QuerySettingValue splits it and has
 * MapSettingPath open the key, QueryRegistryValue fetches the raw bytes, and SettingValueToDword
 * checks and converts them. Each step returns 0 or an error code, and the first non-zero code ends
 * the read. Nothing is cached: every read opens its key afresh, and the smart pointers close the
 * key and free the record on every way out.
 */
#include "support/ConfigurationStore.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace {

constexpr size_t kMaxPathLength = 260;
constexpr size_t kMaxSubkeyLength = 255;
constexpr DWORD kNotDword = 1006;

// A value as read: its data, its size, its name and its registry type.
struct SettingValue {
  // Owned by the record and released with std::free, so it must come from malloc or stay null.
  BYTE* data = nullptr;
  DWORD cbData = 0;
  WCHAR name[kMaxPathLength + 1] = {};
  DWORD type = REG_NONE;
};

void FreeSettingValue(SettingValue* record) {
  if (!record) return;
  std::free(record->data);
  delete record;
}

struct SettingValueDeleter {
  void operator()(SettingValue* record) const { FreeSettingValue(record); }
};
using SettingValuePtr = std::unique_ptr<SettingValue, SettingValueDeleter>;

// unique_ptr skips its deleter for a null handle, so a KeyPtr that was never filled closes
// nothing.
struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using KeyPtr = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

struct RootMapping {
  std::u16string_view prefix;
  std::u16string_view path;
  // Extra access bits, combined with KEY_QUERY_VALUE at the open; 0 adds none.
  REGSAM view;
};

// Compared in this order, each over its own length: a longer prefix precedes the shorter one it starts with.
constexpr RootMapping kRoots[] = {
    {u"\\GLOBAL", u"SOFTWARE\\WOW6432Node\\Tessarin\\Settings", 0},
    {u"\\POLICIES", u"SOFTWARE\\Policies", 0},
    {u"\\SYSCONTROL", u"SYSTEM\\CurrentControlSet\\Control", 0},
    {u"\\APPPATH32", u"SOFTWARE\\WOW6432Node\\Tessarin\\Cryptography\\CurrentVersion\\AppPath", 0},
    {u"\\CONFIG64", u"SOFTWARE\\Tessarin\\Cryptography\\CurrentVersion", 0},
    {u"\\CONFIG", u"SOFTWARE\\WOW6432Node\\Tessarin\\Cryptography\\CurrentVersion", 0},
    {u"\\APPPATH", u"SOFTWARE\\Tessarin\\Cryptography\\CurrentVersion\\AppPath", 0},
    {u"\\CRYPTOGRAPHY64", u"SOFTWARE\\Microsoft\\Cryptography", KEY_WOW64_64KEY},
    {u"\\CRYPTOGRAPHY", u"SOFTWARE\\WOW6432Node\\Microsoft\\Cryptography", 0},
};
constexpr std::u16string_view kUserSettingsRoot = u"SOFTWARE\\WOW6432Node\\Tessarin\\Settings\\Users";
// Has no row in kRoots: paths with this prefix and paths with no known prefix both end under the
// per-user root.
constexpr std::u16string_view kLocalPrefix = u"\\LOCAL";

char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (UpperAscii(text[i]) != UpperAscii(prefix[i])) return false;
  return true;
}

// ERROR_MORE_DATA counts as success here, so a caller for whom a short buffer is a failure must
// test for it before calling this. Codes without a case of their own become NTE_PROVIDER_DLL_FAIL.
DWORD Win32ErrorToSettingsError(LSTATUS error) {
  switch (error) {
    case ERROR_SUCCESS:
    case ERROR_MORE_DATA:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_NO_MORE_ITEMS:
      return ERROR_FILE_NOT_FOUND;
    case ERROR_ACCESS_DENIED:
      return static_cast<DWORD>(NTE_PERM);
    case ERROR_NOT_ENOUGH_MEMORY:
      return static_cast<DWORD>(NTE_NO_MEMORY);
    case ERROR_INVALID_PARAMETER:
      return ERROR_INVALID_PARAMETER;
    default:
      return static_cast<DWORD>(NTE_PROVIDER_DLL_FAIL);
  }
}

// The key part (before the last backslash) and the value name (after it).
DWORD SplitSettingPath(std::u16string_view path, std::u16string_view& keyPart, std::u16string_view& valueName) {
  // "\config\CAdES\LegacyCRLRetrieve" gives the key part "\config\CAdES" and the name
  // "LegacyCRLRetrieve". A path with no backslash, with its only backslash in front, or with
  // nothing after the last one is rejected. Both results are views into path, whose buffer must
  // outlive them.
  const size_t last = path.rfind(u'\\');
  if (path.empty() || last == std::u16string_view::npos || last == 0 || last + 1 == path.size())
    return ERROR_INVALID_PARAMETER;
  keyPart = path.substr(0, last);
  valueName = path.substr(last + 1);
  return 0;
}

// This platform has no access tokens, so the per-user settings live under the name that stands for a user whose
// identity cannot be read.
std::u16string_view GetUserSidStringOrDefault() { return u"Default"; }

std::u16string GetUserSettingsRootPath() {
  std::u16string root(kUserSettingsRoot);
  root += u'\\';
  root += GetUserSidStringOrDefault();
  return root;
}

// The per-user root followed by the key part without a leading "\LOCAL".
std::u16string OpenLocalSettingKey(std::u16string_view keyPart) {
  std::u16string_view rest = keyPart;
  if (StartsWithNoCase(rest, kLocalPrefix)) rest.remove_prefix(kLocalPrefix.size());
  std::u16string subkey = GetUserSettingsRootPath();
  // "\LOCAL\Foo" and "\Foo" both leave "\Foo", which brings its own separator; "Foo" needs one
  // added. When nothing is left, the per-user root itself is the key.
  if (!rest.empty() && rest.front() != u'\\') subkey += u'\\';
  subkey += rest;
  return subkey;
}

DWORD OpenSettingsSubkey(std::u16string subkey, REGSAM view, KeyPtr& key) {
  // The limit applies before a trailing backslash is dropped, so 255 characters and a final
  // backslash are already too long.
  if (subkey.size() > kMaxSubkeyLength) return ERROR_INVALID_PARAMETER;
  if (!subkey.empty() && subkey.back() == u'\\') subkey.pop_back();
  HKEY opened = nullptr;
  const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, KEY_QUERY_VALUE | view, &opened);
  if (status != ERROR_SUCCESS) return Win32ErrorToSettingsError(status);
  key.reset(opened);
  return 0;
}

// The first matching prefix is replaced by its registry path and the rest is appended unchanged:
// "\config\CAdES" fails on "\CONFIG64", matches "\CONFIG" and opens
// "SOFTWARE\WOW6432Node\Tessarin\Cryptography\CurrentVersion\CAdES".
DWORD MapSettingPath(std::u16string_view keyPart, KeyPtr& key) {
  for (const RootMapping& root : kRoots) {
    if (!StartsWithNoCase(keyPart, root.prefix)) continue;
    std::u16string subkey(root.path);
    subkey += keyPart.substr(root.prefix.size());
    return OpenSettingsSubkey(std::move(subkey), root.view, key);
  }
  return OpenSettingsSubkey(OpenLocalSettingKey(keyPart), 0, key);
}

DWORD QueryRegistryValue(HKEY key, std::u16string_view valueName, SettingValuePtr& record) {
  record.reset(new (std::nothrow) SettingValue);
  if (!record) return static_cast<DWORD>(NTE_NO_MEMORY);
  // The name array is zero-filled and longer than any name a path of kMaxPathLength can hold, so
  // the copy stays NUL-terminated.
  std::memcpy(record->name, valueName.data(), valueName.size() * sizeof(WCHAR));
  DWORD size = 0;
  LSTATUS status = RegQueryValueExW(key, record->name, nullptr, &record->type, nullptr, &size);
  if (const DWORD error = Win32ErrorToSettingsError(status)) return error;
  // malloc(0) may return null, which would pass for lack of memory; an empty value therefore gets
  // one byte.
  record->data = static_cast<BYTE*>(std::malloc(size ? size : 1));
  if (!record->data) return static_cast<DWORD>(NTE_NO_MEMORY);
  record->cbData = size;
  // Type and size are written again by this call, so they describe the bytes actually read even if
  // the value changed or shrank after the first one.
  status = RegQueryValueExW(key, record->name, nullptr, &record->type, record->data, &record->cbData);
  // A value that grew since its size was read is not used cut short.
  if (status == ERROR_MORE_DATA) return ERROR_MORE_DATA;
  return Win32ErrorToSettingsError(status);
}

DWORD SettingValueToDword(const SettingValue& record, DWORD& value) {
  if (record.type == REG_DWORD && record.cbData == sizeof(DWORD)) {
    std::memcpy(&value, record.data, sizeof(DWORD));
    return 0;
  }
  if (record.type == REG_QWORD && record.cbData == sizeof(int64_t)) {
    int64_t wide = 0;
    std::memcpy(&wide, record.data, sizeof wide);
    // A QWORD must fit a signed 32-bit integer: -1 passes and becomes 0xFFFFFFFF, while 2147483648
    // is refused. A REG_DWORD with that same bit pattern is accepted, as its four bytes are taken
    // as they are.
    if (wide < INT32_MIN || wide > INT32_MAX) return kNotDword;
    value = static_cast<DWORD>(static_cast<uint64_t>(wide) & 0xFFFFFFFFu);
    return 0;
  }
  return kNotDword;
}

DWORD QuerySettingValue(std::u16string_view path, SettingValuePtr& record) {
  std::u16string_view keyPart, valueName;
  if (const DWORD error = SplitSettingPath(path, keyPart, valueName)) return error;
  KeyPtr key;
  if (const DWORD error = MapSettingPath(keyPart, key)) return error;
  return QueryRegistryValue(key.get(), valueName, record);
}

}  // namespace

DWORD ReadSettingDword(LPCWSTR path, DWORD* value) {
  if (!path || !value) return ERROR_INVALID_PARAMETER;
  size_t length = 0;
  while (length <= kMaxPathLength && path[length]) ++length;
  // The count stops at 261, so an overlong string is not scanned to its end. A path of 260
  // characters still fits the local buffer with its NUL.
  if (length > kMaxPathLength) return ERROR_INVALID_PARAMETER;
  WCHAR local[kMaxPathLength + 1] = {};
  std::memcpy(local, path, length * sizeof(WCHAR));
  SettingValuePtr record;
  if (const DWORD error = QuerySettingValue(std::u16string_view(local, length), record)) return error;
  DWORD converted = 0;
  if (const DWORD error = SettingValueToDword(*record, converted)) return error;
  *value = converted;
  return 0;
}
