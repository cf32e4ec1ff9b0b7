/*
 * Wraps the Win32 registry calls around one owned handle. Open replaces the handle, Close gives it
 * up, and the readers query values under it and check type and size before they report success.
 */
#include "platform/atl/CRegKey.h"

LSTATUS CRegKey::Open(HKEY parent, LPCWSTR name, REGSAM samDesired) {
  HKEY key = nullptr;
  const LSTATUS status = RegOpenKeyExW(parent, name, 0, samDesired, &key);
  if (status == ERROR_SUCCESS) {
    // The old key is closed only once the new one is open, so a failed Open leaves the object as
    // it was, and parent may be this object's own handle.
    Close();
    m_hKey = key;
  }
  return status;
}

LSTATUS CRegKey::Close() {
  if (!m_hKey) return ERROR_SUCCESS;
  const LSTATUS status = RegCloseKey(m_hKey);
  // Cleared even when RegCloseKey fails, so the destructor won't close the same handle again.
  m_hKey = nullptr;
  return status;
}

LSTATUS CRegKey::QueryStringValue(LPCWSTR name, LPWSTR value, ULONG* chars) {
  if (!chars) return ERROR_INVALID_PARAMETER;
  const ULONG capacity = *chars;
  DWORD type = 0;
  DWORD size = capacity * static_cast<DWORD>(sizeof(WCHAR));
  const LSTATUS status = RegQueryValueExW(m_hKey, name, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
  if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return status;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  if (size % sizeof(WCHAR) != 0) return ERROR_INVALID_DATA;
  *chars = size / static_cast<DWORD>(sizeof(WCHAR));
  if (status == ERROR_MORE_DATA || !value) return status;
  if (*chars == 0) {
    if (capacity) value[0] = 0;
    return ERROR_SUCCESS;
  }
  // "ab" stored with its NUL is 6 bytes, so *chars is 3 and value[2] must be 0.
  return value[*chars - 1] == 0 ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

LSTATUS CRegKey::QueryDWORDValue(LPCWSTR name, DWORD& value) {
  DWORD type = 0, size = sizeof(DWORD), data = 0;
  const LSTATUS status = RegQueryValueExW(m_hKey, name, nullptr, &type, reinterpret_cast<LPBYTE>(&data), &size);
  if (status != ERROR_SUCCESS) return status;
  // A shorter REG_DWORD, say 2 bytes, still reads successfully, so size is checked too.
  if (type != REG_DWORD || size != sizeof(DWORD)) return ERROR_INVALID_DATA;
  value = data;
  return ERROR_SUCCESS;
}

LSTATUS CRegKey::QueryQWORDValue(LPCWSTR name, ULONGLONG& value) {
  DWORD type = 0, size = sizeof(ULONGLONG);
  ULONGLONG data = 0;
  const LSTATUS status = RegQueryValueExW(m_hKey, name, nullptr, &type, reinterpret_cast<LPBYTE>(&data), &size);
  if (status != ERROR_SUCCESS) return status;
  if (type != REG_QWORD || size != sizeof(ULONGLONG)) return ERROR_INVALID_DATA;
  value = data;
  return ERROR_SUCCESS;
}
