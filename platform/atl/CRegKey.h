// CRegKey: an owned open registry key with the class library's typed readers. Every method returns a Win32 code.
#ifndef TESSARIN_PLATFORM_ATL_CREGKEY_H
#define TESSARIN_PLATFORM_ATL_CREGKEY_H

#include <windows.h>

class CRegKey {
 public:
  CRegKey() = default;
  ~CRegKey() { Close(); }
  CRegKey(const CRegKey&) = delete;
  CRegKey& operator=(const CRegKey&) = delete;

  LSTATUS Open(HKEY parent, LPCWSTR name, REGSAM samDesired = KEY_READ);
  LSTATUS Close();
  operator HKEY() const { return m_hKey; }

  // A REG_SZ or REG_EXPAND_SZ value into value[*chars] (chars counts WCHARs, the NUL included). A value of another
  // type, of odd size or without its terminating NUL is ERROR_INVALID_DATA; a buffer that is too small gives
  // ERROR_MORE_DATA with the needed count in *chars.
  LSTATUS QueryStringValue(LPCWSTR name, LPWSTR value, ULONG* chars);
  // A REG_DWORD value of exactly 4 bytes; anything else is ERROR_INVALID_DATA.
  LSTATUS QueryDWORDValue(LPCWSTR name, DWORD& value);
  // A REG_QWORD value of exactly 8 bytes; anything else is ERROR_INVALID_DATA.
  LSTATUS QueryQWORDValue(LPCWSTR name, ULONGLONG& value);

  HKEY m_hKey = nullptr;
};

#endif
