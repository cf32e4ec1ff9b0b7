// URL text between the wide strings of the CryptoAPI interface and the narrow ones of libcurl and X.509.
#ifndef TESSARIN_PLATFORM_CRYPTNET_URL_TEXT_H
#define TESSARIN_PLATFORM_CRYPTNET_URL_TEXT_H

#include <windows.h>

#include <string>

namespace tessarin::platform::cryptnet {

// URLs are ASCII (IA5String in certificates); false for anything else.
bool WideToAscii(LPCWSTR wide, std::string& out);
std::u16string AsciiToWide(const std::string& text);

}  // namespace tessarin::platform::cryptnet

#endif
