// MultiByteToWideChar and WideCharToMultiByte for the narrow code page of this platform, UTF-8, and the strict
// conversions of the platform's own code over them.
#include <windows.h>

#include "platform/win32/string_conversion.h"

#include <climits>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsUtf8CodePage(UINT codePage) { return codePage == CP_ACP || codePage == CP_UTF8; }

bool IsSurrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// Decodes UTF-8. Ill-formed input fails when strict; otherwise each invalid lead byte, each sequence cut short
// (the lead with the continuation bytes it has) and each complete sequence of a forbidden value (overlong, a
// surrogate, beyond U+10FFFF) becomes one U+FFFD.
bool DecodeUtf8(std::string_view text, bool strict, std::u16string& out) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t extra;
    char32_t cp;
    char32_t minimum;
    if (lead < 0x80) {
      extra = 0, cp = lead, minimum = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, cp = lead & 0x07, minimum = 0x10000;
    } else {
      if (strict) return false;
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    size_t j = i + 1;
    for (; j < text.size() && j <= i + extra; ++j) {
      const auto b = static_cast<unsigned char>(text[j]);
      if ((b & 0xC0) != 0x80) break;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (j != i + 1 + extra || cp < minimum || cp > 0x10FFFF || IsSurrogate(cp)) {
      if (strict) return false;
      out.push_back(kReplacement);
      i = j;
      continue;
    }
    if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
    i = j;
  }
  return true;
}

// Encodes UTF-16 as UTF-8. A surrogate out of its pair fails when strict and becomes U+FFFD otherwise.
bool EncodeUtf8(std::u16string_view text, bool strict, std::string& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (IsSurrogate(cp)) {
      if (strict) return false;
      cp = kReplacement;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return true;
}

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// The scratch copy of a conversion, wiped when it goes: the text may be a password.
template <typename Char>
struct Scratch {
  std::basic_string<Char> text;
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { explicit_bzero(text.data(), text.capacity() * sizeof(Char)); }
};

// The common tail of both functions: the size asked for, or the converted text copied into the caller's buffer.
template <typename Char>
int Deliver(const std::basic_string<Char>& converted, Char* buffer, int capacity) {
  if (converted.size() > static_cast<size_t>(INT_MAX)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  const int size = static_cast<int>(converted.size());
  if (capacity == 0) return size;
  if (size > capacity) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buffer, converted.data(), converted.size() * sizeof(Char));
  return size;
}

}  // namespace

extern "C" int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                                          LPWSTR lpWideCharStr, int cchWideChar) {
  if (!IsUtf8CodePage(CodePage)) return Fail(ERROR_INVALID_PARAMETER);
  if (dwFlags & ~MB_ERR_INVALID_CHARS) return Fail(ERROR_INVALID_FLAGS);
  if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && !lpWideCharStr) || static_cast<const void*>(lpMultiByteStr) == lpWideCharStr)
    return Fail(ERROR_INVALID_PARAMETER);
  const size_t length = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  Scratch<char16_t> converted;
  converted.text.reserve(length);  // never more UTF-16 units than bytes: no reallocation leaves a copy behind
  if (!DecodeUtf8(std::string_view(lpMultiByteStr, length), dwFlags & MB_ERR_INVALID_CHARS, converted.text))
    return Fail(ERROR_NO_UNICODE_TRANSLATION);
  return Deliver(converted.text, lpWideCharStr, cchWideChar);
}

extern "C" int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                                          LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                                          LPBOOL lpUsedDefaultChar) {
  if (!IsUtf8CodePage(CodePage)) return Fail(ERROR_INVALID_PARAMETER);
  if (dwFlags & ~WC_ERR_INVALID_CHARS) return Fail(ERROR_INVALID_FLAGS);
  // UTF-8 represents every character: a default character has no use and is refused, as Windows does.
  if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && !lpMultiByteStr) || static_cast<const void*>(lpWideCharStr) == lpMultiByteStr ||
      lpDefaultChar || lpUsedDefaultChar)
    return Fail(ERROR_INVALID_PARAMETER);
  const size_t length =
      cchWideChar == -1 ? std::u16string_view(lpWideCharStr).size() + 1 : static_cast<size_t>(cchWideChar);
  Scratch<char> converted;
  converted.text.reserve(3 * length);  // at most 3 bytes per UTF-16 unit: no reallocation leaves a copy behind
  if (!EncodeUtf8(std::u16string_view(lpWideCharStr, length), dwFlags & WC_ERR_INVALID_CHARS, converted.text))
    return Fail(ERROR_NO_UNICODE_TRANSLATION);
  return Deliver(converted.text, lpMultiByteStr, cbMultiByte);
}

namespace tessarin::platform {

std::optional<std::u16string> StrictUtf8ToUtf16(std::string_view text) {
  if (text.empty()) return std::u16string();
  if (text.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
  const int length = static_cast<int>(text.size());
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::u16string out(static_cast<size_t>(size), u'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, out.data(), size) != size)
    return std::nullopt;
  return out;
}

std::optional<std::string> StrictUtf16ToUtf8(std::u16string_view text) {
  if (text.empty()) return std::string();
  if (text.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
  const int length = static_cast<int>(text.size());
  const int size =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (size == 0) return std::nullopt;
  std::string out(static_cast<size_t>(size), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, out.data(), size, nullptr, nullptr) !=
      size)
    return std::nullopt;
  return out;
}

}  // namespace tessarin::platform
