// Private-profile strings: GetPrivateProfileStringW over a UTF-8 .ini file.
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "platform/win32/string_conversion.h"

namespace {

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  // A non-blank character was found above, so this search succeeds too.
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The four-iterator form of equal also compares lengths, so a prefix does not match. The casts are
// needed because tolower is undefined for negative char values.
bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) ==
                                                std::tolower(static_cast<unsigned char>(y)); });
}

// The value of key in section, or nullopt. A value in matching quotes loses them, as on Windows.
std::optional<std::string> Lookup(const std::string& file, const std::string& section, const std::string& key) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    // The file is read in binary mode; trimming also removes the '\r' of CRLF line ends.
    const std::string text = Trim(line);
    if (text.empty() || text[0] == ';') continue;
    if (text[0] == '[') {
      const size_t close = text.find(']');
      // "[ Main ]" names the section "Main". A header without ']' ends the current section and
      // opens none.
      inSection = close != std::string::npos && EqualIgnoringCase(Trim(text.substr(1, close - 1)), section);
      continue;
    }
    const size_t equals = text.find('=');
    // The first match wins. A section that appears twice is searched in both places, since reading
    // goes on past its end. The line splits at its first '=', so a value may contain more of them.
    if (!inSection || equals == std::string::npos || !EqualIgnoringCase(Trim(text.substr(0, equals)), key)) continue;
    std::string value = Trim(text.substr(equals + 1));
    // The size check leaves a lone quote character as it is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return std::nullopt;
}

}  // namespace

extern "C" DWORD WINAPI GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                                                 LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName) {
  using tessarin::platform::StrictUtf16ToUtf8;
  using tessarin::platform::StrictUtf8ToUtf16;
  if (!lpReturnedString || nSize == 0) return 0;
  lpReturnedString[0] = 0;
  if (!lpAppName || !lpKeyName || !lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto section = StrictUtf16ToUtf8(lpAppName), key = StrictUtf16ToUtf8(lpKeyName);
  const auto file = StrictUtf16ToUtf8(lpFileName);
  // The default stands when the lookup finds nothing. A key that is present but empty gives an
  // empty string, and so does a value that is not valid UTF-8.
  std::u16string result = lpDefault ? std::u16string(lpDefault) : std::u16string();
  // Set before the lookup, and cleared only when a value is found, so a caller can tell a default
  // from a stored value.
  SetLastError(ERROR_FILE_NOT_FOUND);
  if (section && key && file) {
    if (const auto value = Lookup(*file, *section, *key)) {
      result = StrictUtf8ToUtf16(*value).value_or(std::u16string());
      SetLastError(ERROR_SUCCESS);
    }
  }
  // With nSize 4, "hello" is returned as "hel" and the result is 3, the count without the
  // terminator.
  const size_t n = std::min<size_t>(result.size(), nSize - 1);
  std::copy_n(result.data(), n, lpReturnedString);
  lpReturnedString[n] = 0;
  return static_cast<DWORD>(n);
}
