/*
 * Checks conversion between UTF-8 and UTF-16, including how malformed input is replaced by U+FFFD.
 * Valid text must survive a round trip, and an embedded NUL must not end the string.
 */
#include <gtest/gtest.h>

#include <string>

#include "tessarin/base/Utf.h"

namespace {

struct Utf8Case {
  const char* what;
  std::string utf8;
  std::u16string utf16;
};

TEST(Utf, Utf8ToUtf16ReplacesEveryMalformedSequence) {
  // A malformed sequence gives one replacement as a whole, so the three bytes E0 80 AF yield one
  // U+FFFD, and a valid character after it is kept. The literal "a\x80" "b" is split because b
  // would otherwise be read as another hexadecimal digit.
  const Utf8Case cases[] = {
      {"mixed", "A\xD0\xA2\xE2\x82\xAC\xF0\x9F\x98\x80", u"A\u0422\u20AC\U0001F600"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD"},
      {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD"},
      {"lone continuation", "a\x80" "b", u"a\uFFFDb"},
      {"truncated at the end", "a\xE2\x82", u"a\uFFFD"},
      {"truncated before ASCII", "\xE2\x82z", u"\uFFFDz"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
      {"invalid lead", "\xFF", u"\uFFFD"},
      {"empty", "", u""},
      {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(Tessarin::Utf8ToUtf16(c.utf8), c.utf16) << c.what;
}

TEST(Utf, Utf16ToUtf8RoundTripsAndReplacesLoneSurrogates) {
  const std::u16string text = u"A\u0422\u20AC\U0001F600";
  EXPECT_EQ(Tessarin::Utf16ToUtf8(text), "A\xD0\xA2\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(Tessarin::Utf8ToUtf16(Tessarin::Utf16ToUtf8(text)), text);
  // A high surrogate without its partner becomes EF BF BD, and the x after it survives.
  EXPECT_EQ(Tessarin::Utf16ToUtf8(std::u16string(1, u'\xD800') + u"x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(Tessarin::Utf16ToUtf8(std::u16string(1, u'\xDC00')), "\xEF\xBF\xBD");
  EXPECT_EQ(Tessarin::Utf16ToUtf8(std::u16string(u"a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(Tessarin::Utf16ToUtf8(u""), "");
}

}  // namespace
