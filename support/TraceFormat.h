// printf-style formatting for trace messages, where %S (and %ls) take a UTF-16 string (WCHAR*) and write it as
// UTF-8; every other conversion is the C library's. %n is refused.
#ifndef TESSARIN_SUPPORT_TRACE_FORMAT_H
#define TESSARIN_SUPPORT_TRACE_FORMAT_H

#include <cstdarg>
#include <cstddef>

// Formats into out (size bytes, always NUL-terminated when size > 0), cutting what does not fit. Returns the number
// of characters written, or -1 when a conversion fails or is refused (out then holds the text before it).
int FormatTraceText(char* out, size_t size, const char* format, va_list args);

#endif
