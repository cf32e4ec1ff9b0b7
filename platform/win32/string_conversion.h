// UTF-8 <-> UTF-16 for the platform's own C++ code, over MultiByteToWideChar / WideCharToMultiByte with the
// *_ERR_INVALID_CHARS flags: ill-formed input (and text longer than INT_MAX units) gives nullopt.
#ifndef TESSARIN_PLATFORM_WIN32_STRING_CONVERSION_H
#define TESSARIN_PLATFORM_WIN32_STRING_CONVERSION_H

#include <optional>
#include <string>
#include <string_view>

namespace tessarin::platform {

std::optional<std::u16string> StrictUtf8ToUtf16(std::string_view text);
std::optional<std::string> StrictUtf16ToUtf8(std::u16string_view text);

}  // namespace tessarin::platform

#endif
