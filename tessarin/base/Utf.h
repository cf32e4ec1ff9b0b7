// Conversions between UTF-8 and UTF-16 text (WCHAR is char16_t). Malformed input (invalid or overlong UTF-8
// sequences, surrogates out of pairs) becomes U+FFFD, so that every input converts. Text longer than INT_MAX
// units throws std::length_error.
#ifndef TESSARIN_BASE_UTF_H
#define TESSARIN_BASE_UTF_H

#include <string>
#include <string_view>

namespace Tessarin {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace Tessarin

#endif
