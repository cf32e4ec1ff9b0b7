/*
 * Formats a trace message into the caller's buffer by walking the format once, copying plain text
 * and handing each conversion to snprintf as a small format of its own. FormatTraceText reads the
 * arguments from a copy of the va_list and picks the type to read from the length prefix and the
 * conversion letter. Output holds the write position that copied text and conversions share. Wide
 * text goes through FormatWide, which turns it into UTF-8 before snprintf pads or cuts it.
 */
#include "support/TraceFormat.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "tessarin/base/Utf.h"

namespace {

// used stays below size, so Room() is at least 1 and Room() - 1 cannot wrap. That needs a size
// above 0 from the start.
struct Output {
  char* out;
  size_t size;
  size_t used = 0;

  size_t Room() const { return size - used; }
  // Accounts for what snprintf wrote at the end (count is what it wanted to write).
  bool Advance(int count) {
    if (count < 0) return false;
    // With 10 bytes of room and a count of 25, used grows by 9, the characters that landed before
    // the NUL.
    used += std::min<size_t>(static_cast<size_t>(count), Room() - 1);
    return true;
  }
  void Put(const char* text, size_t n) {
    n = std::min(n, Room() - 1);
    std::memcpy(out + used, text, n);
    used += n;
    out[used] = '\0';
  }
};

// A UTF-16 string for %S, with the flags, width and precision of head ("%-10.3" and the like) applied to its
// UTF-8 form.
int FormatWide(Output& o, const std::string& head, std::u16string_view text) {
  const std::string utf8 = Tessarin::Utf16ToUtf8(text);
  return std::snprintf(o.out + o.used, o.Room(), (head + "s").c_str(), utf8.c_str());
}

int FormatWide(Output& o, const std::string& head, const WCHAR* text) {
  return text ? FormatWide(o, head, std::u16string_view(text)) : FormatWide(o, head, u"(null)");
}

}  // namespace

int FormatTraceText(char* out, size_t size, const char* format, va_list args) {
  if (size == 0) return 0;
  out[0] = '\0';
  if (!format) return 0;
  Output o{out, size};
  va_list list;
  // The copy needs its va_end, so the loop leaves by break and not by return.
  va_copy(list, args);
  int result = 0;
  const char* p = format;
  while (*p) {
    const char* percent = std::strchr(p, '%');
    if (!percent) {
      o.Put(p, std::strlen(p));
      break;
    }
    o.Put(p, static_cast<size_t>(percent - p));
    const char* q = percent + 1;
    if (*q == '%') {
      o.Put("%", 1);
      p = q + 1;
      continue;
    }
    // Flags, width, precision: a * takes an int argument, written into the spec as a number.
    std::string spec = "%";
    while (*q && std::strchr("-+ #0'", *q)) spec += *q++;
    // Part 0 is the width, part 1 the precision. "%*.3d" with the argument 8 gives the spec
    // "%8.3".
    for (int part = 0; part < 2; ++part) {
      if (part == 1) {
        if (*q != '.') break;
        spec += *q++;
      }
      if (*q == '*') {
        spec += std::to_string(va_arg(list, int));
        ++q;
      } else {
        while (*q >= '0' && *q <= '9') spec += *q++;
      }
    }
    std::string length;
    while (*q && std::strchr("hlLqjzt", *q)) length += *q++;
    const char conversion = *q;
    // The format ended inside a conversion, as in "50%": that piece is dropped and the text so far
    // counts as a success.
    if (!conversion) break;
    // Kept without the length prefix, so that %ls can run as a plain %s on the UTF-8 text.
    const std::string head = spec;
    spec += length;
    spec += conversion;
    p = q + 1;
    int count;
    char* room = o.out + o.used;
    const size_t free = o.Room();
    switch (conversion) {
      case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
        if (length == "l" || length == "z" || length == "t" || length == "j" || length == "q")
          count = std::snprintf(room, free, spec.c_str(), va_arg(list, long));
        else if (length == "ll")
          count = std::snprintf(room, free, spec.c_str(), va_arg(list, long long));
        else
          count = std::snprintf(room, free, spec.c_str(), va_arg(list, int));
        break;
      case 'c':
        if (length == "l") {
          const WCHAR c = static_cast<WCHAR>(va_arg(list, int));
          count = FormatWide(o, head, std::u16string_view(&c, 1));
        } else {
          count = std::snprintf(room, free, spec.c_str(), va_arg(list, int));
        }
        break;
      case 'C': {
        const WCHAR c = static_cast<WCHAR>(va_arg(list, int));
        count = FormatWide(o, head, std::u16string_view(&c, 1));
        break;
      }
      case 's':
        count = length == "l" ? FormatWide(o, head, va_arg(list, const WCHAR*))
                              : std::snprintf(room, free, spec.c_str(), va_arg(list, const char*));
        break;
      case 'S':
        count = FormatWide(o, head, va_arg(list, const WCHAR*));
        break;
      case 'p':
        count = std::snprintf(room, free, spec.c_str(), va_arg(list, void*));
        break;
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        count = length == "L" ? std::snprintf(room, free, spec.c_str(), va_arg(list, long double))
                              : std::snprintf(room, free, spec.c_str(), va_arg(list, double));
        break;
      default:  // %n and anything unknown
        count = -1;
    }
    if (!o.Advance(count)) {
      result = -1;
      break;
    }
  }
  va_end(list);
  // A failed snprintf may have left bytes after the good text; this cuts them off.
  o.out[o.used] = '\0';
  return result < 0 ? -1 : static_cast<int>(o.used);
}
