/*
 * Converts text between UTF-8 and UTF-16 in two passes through the platform's functions: a first
 * call without a buffer returns the length needed, and a second fills a string of just that size.
 * Both directions pass their input length through CheckedLength, since the platform counts in int.
 */
#include "tessarin/base/Utf.h"

#include <windows.h>

#include <climits>
#include <stdexcept>

namespace Tessarin {

namespace {

// The platform's conversions count in int; longer text is beyond what any caller of this library handles.
int CheckedLength(size_t size) {
  if (size > static_cast<size_t>(INT_MAX)) throw std::length_error("text too long to convert");
  return static_cast<int>(size);
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  // Empty text returns early because the platform call treats a zero length as an error.
  if (text.empty()) return std::u16string();
  const int length = CheckedLength(text.size());
  std::u16string out(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0)), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), static_cast<int>(out.size()));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  if (text.empty()) return std::string();
  const int length = CheckedLength(text.size());
  std::string out(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr,
                                                          nullptr)),
                  '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), static_cast<int>(out.size()), nullptr, nullptr);
  return out;
}

}  // namespace Tessarin
