// ASCII URL conversions.
#include "platform/cryptnet/url_text.h"

namespace tessarin::platform::cryptnet {

bool WideToAscii(LPCWSTR wide, std::string& out) {
  out.clear();
  if (!wide) return false;
  for (; *wide; ++wide) {
    if (*wide < 0x21 || *wide > 0x7E) return false;  // no controls, spaces or non-ASCII
    out += static_cast<char>(*wide);
  }
  return !out.empty();
}

std::u16string AsciiToWide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace tessarin::platform::cryptnet
