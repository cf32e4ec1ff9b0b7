// Trace message formatting: the C library's conversions, and %S / %ls taking UTF-16 text.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "support/TraceFormat.h"

namespace tessarin::test {
namespace {

// Each case passes real varargs through a va_list into a buffer prefilled with '#', so a missing
// terminator would show up as extra characters. A negative result becomes an "error:" prefix in
// front of the text already written, which lets one string comparison check both the result and
// the partial output.
std::string Format(size_t size, const char* format, ...) {
  std::string out(size, '#');
  va_list args;
  va_start(args, format);
  const int n = FormatTraceText(out.data(), size, format, args);
  va_end(args);
  return n < 0 ? "error:" + std::string(out.c_str()) : std::string(out.c_str());
}

TEST(TraceFormat, ConversionsMatchTheCLibraryAndWideTextBecomesUtf8) {
  int x = 0;
  // 2.25 is exactly halfway in binary, so %5.1f rounds to the even digit and gives 2.2, not 2.3.
  EXPECT_EQ(Format(256, "%5d|%-4s|%x|%lld|%zu|%c|%5.1f|%%|%*d|%.*s", 42, "ab", 255u, -7ll, size_t{9}, 'q', 2.25, 3,
                   12, 2, "xyz"),
            "   42|ab  |ff|-7|9|q|  2.2|%| 12|xy");
  EXPECT_EQ(Format(256, "%S and %ls, %.3S|%6S|", u"caf\u00e9", u"\u0416", u"abcdef", u"ab"),
            "caf\xC3\xA9 and \xD0\x96, abc|    ab|");
  EXPECT_EQ(Format(256, "%p %S", nullptr, static_cast<const char16_t*>(nullptr)), "(nil) (null)");
  EXPECT_EQ(Format(256, "before %n after", &x), "error:before ");  // %n writes memory: refused
}

TEST(TraceFormat, LongTextIsCutToTheBuffer) {
  const std::string long_text(2000, 'm');
  const std::u16string long_wide(2000, u'w');
  EXPECT_EQ(Format(1024, "%s", long_text.c_str()), std::string(1023, 'm'));
  // The terminator takes one of the 1024 bytes and "ab" two, leaving 1021.
  EXPECT_EQ(Format(1024, "ab%S", long_wide.c_str()), "ab" + std::string(1021, 'w'));
  EXPECT_EQ(Format(4, "abcdef"), "abc");
}

}  // namespace
}  // namespace tessarin::test
