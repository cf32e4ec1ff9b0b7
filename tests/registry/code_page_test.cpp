/*
 * Fixes how the two Win32 conversion calls treat UTF-8: what they replace, what they refuse and
 * which last error they leave. Widen and Narrow make the usual two calls, one for the size and one
 * for the text, and turn a failure into readable text, so the first two tests can compare results
 * and errors alike. The last two tests call the functions directly, because they need lengths,
 * buffers and arguments that the helpers never pass.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// The UTF-16 text, or "<error N>" with the last error, following the size-query convention.
std::u16string Widen(const std::string& bytes, DWORD flags, UINT codePage = CP_UTF8) {
  // An explicit length keeps embedded zero characters and adds no terminator to the result.
  const int length = static_cast<int>(bytes.size());
  const int size = MultiByteToWideChar(codePage, flags, bytes.data(), length, nullptr, 0);
  if (size == 0) {
    const std::string error = "<error " + std::to_string(GetLastError()) + ">";
    // The message is plain ASCII, so copying it character by character gives valid UTF-16.
    return std::u16string(error.begin(), error.end());
  }
  std::u16string text(static_cast<size_t>(size), u'?');
  // The second call must write exactly as many units as the first announced.
  EXPECT_EQ(MultiByteToWideChar(codePage, flags, bytes.data(), length, text.data(), size), size);
  return text;
}

std::string Narrow(const std::u16string& text, DWORD flags) {
  const int length = static_cast<int>(text.size());
  // The last two arguments stay NULL because a default character or a used-default flag is refused
  // for UTF-8, as the last test shows.
  const int size = WideCharToMultiByte(CP_UTF8, flags, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (size == 0) return "<error " + std::to_string(GetLastError()) + ">";
  std::string bytes(static_cast<size_t>(size), '?');
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, flags, text.data(), length, bytes.data(), size, nullptr, nullptr), size);
  return bytes;
}

TEST(CodePage, Utf8ToUtf16ReplacesOrRefusesIllFormedInput) {
  // One U+FFFD stands for a lead byte together with the continuation bytes after it, even if the
  // sequence is overlong (C0 AF), a surrogate (ED A0 80) or above U+10FFFF (F4 90 80 80). FF FE
  // gives two, since neither byte can start a sequence. A cut-off sequence does not swallow what
  // follows: E2 82 z keeps its z. The split literal stops the compiler from reading b as part of
  // the hex escape.
  struct Case {
    std::string utf8;
    std::u16string lenient;  // without MB_ERR_INVALID_CHARS
    bool wellFormed;
  } cases[] = {
      {"A\xD0\xA2\xE2\x82\xAC\xF0\x9F\x98\x80", u"A\u0422\u20AC\U0001F600", true},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3), true},
      {"\xC0\xAF", u"\uFFFD", false},
      {"a\x80" "b", u"a\uFFFDb", false},
      {"\xE2\x82z", u"\uFFFDz", false},
      {"\xED\xA0\x80", u"\uFFFD", false},
      {"\xF4\x90\x80\x80", u"\uFFFD", false},
      {"\xFF\xFE", u"\uFFFD\uFFFD", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Widen(c.utf8, 0), c.lenient);
    // CP_ACP has to behave as UTF-8 here, replacements included.
    EXPECT_EQ(Widen(c.utf8, 0, CP_ACP), c.lenient);
    EXPECT_EQ(Widen(c.utf8, MB_ERR_INVALID_CHARS), c.wellFormed ? c.lenient : u"<error 1113>");
  }
}

TEST(CodePage, Utf16ToUtf8ReplacesOrRefusesLoneSurrogates) {
  EXPECT_EQ(Narrow(u"A\u0422\U0001F600", WC_ERR_INVALID_CHARS), "A\xD0\xA2\xF0\x9F\x98\x80");
  for (const std::u16string& lone : {std::u16string(1, u'\xD800') + u"x", std::u16string(1, u'\xDC00')}) {
    // Only the replacement's three bytes are compared, as the first text goes on with x.
    EXPECT_EQ(Narrow(lone, 0).substr(0, 3), "\xEF\xBF\xBD");
    EXPECT_EQ(Narrow(lone, WC_ERR_INVALID_CHARS), "<error 1113>");
  }
}

TEST(CodePage, TerminatedInputAndShortBuffers) {
  // A length of -1 converts through the terminator and counts it.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xD0\xA2z", -1, nullptr, 0), 3);
  WCHAR wide[3] = {u'?', u'?', u'?'};
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xD0\xA2z", -1, wide, 3), 3);
  EXPECT_EQ(std::u16string(wide, 3), std::u16string(u"\u0422z\0", 3));
  // Two bytes for the Cyrillic letter, one for z and one for the terminator.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u0422z", -1, nullptr, 0, nullptr, nullptr), 4);

  // Clearing the last error first proves that the code read afterwards comes from this call.
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  char narrow[2];
  SetLastError(0);
  // The letter needs two bytes and the call is told of one, so it must fail and not write half a
  // character.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u0422", 1, narrow, 1, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(CodePage, BadArgumentsAreRefused) {
  // Static, so that the lambdas can use the buffers without capturing them; a lambda with captures
  // would not convert to the plain function pointer in Case.
  static WCHAR wide[4];
  static char narrow[4];
  static BOOL usedDefault = FALSE;
  struct Case {
    const char* what;
    int (*call)();
    DWORD error;
  } cases[] = {
      {"other code page", [] { return MultiByteToWideChar(1251, 0, "a", 1, wide, 4); }, ERROR_INVALID_PARAMETER},
      {"unknown flag", [] { return MultiByteToWideChar(CP_UTF8, 0x1, "a", 1, wide, 4); }, ERROR_INVALID_FLAGS},
      {"empty input", [] { return MultiByteToWideChar(CP_UTF8, 0, "a", 0, wide, 4); }, ERROR_INVALID_PARAMETER},
      {"length below -1", [] { return MultiByteToWideChar(CP_UTF8, 0, "a", -2, wide, 4); }, ERROR_INVALID_PARAMETER},
      {"no input", [] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, 1, wide, 4); }, ERROR_INVALID_PARAMETER},
      {"no output buffer", [] { return MultiByteToWideChar(CP_UTF8, 0, "a", 1, nullptr, 4); },
       ERROR_INVALID_PARAMETER},
      {"narrow: other code page", [] { return WideCharToMultiByte(866, 0, u"a", 1, narrow, 4, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"narrow: unknown flag",
       [] { return WideCharToMultiByte(CP_UTF8, 0x400, u"a", 1, narrow, 4, nullptr, nullptr); }, ERROR_INVALID_FLAGS},
      {"narrow: empty input", [] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 0, narrow, 4, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"default character", [] { return WideCharToMultiByte(CP_ACP, 0, u"a", 1, narrow, 4, "?", nullptr); },
       ERROR_INVALID_PARAMETER},
      {"used-default flag",
       [] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, 4, nullptr, &usedDefault); },
       ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

}  // namespace
