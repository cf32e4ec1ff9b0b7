/*
 * Checks the text forms of binary data made by CryptBinaryToStringA and read by
 * CryptStringToBinaryA: line breaks, padding, blanks, armour and buffer sizes. Encode and Decode
 * each call twice, first with a null buffer for the size and then to fill it. Decode turns a
 * failed size call into text such as "<error 13>", so one table can hold good and bad input.
 */
#include <wincrypt_base.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Encode(const std::string& bytes, DWORD flags) {
  DWORD size = 0;
  const BYTE* data = reinterpret_cast<const BYTE*>(bytes.data());
  EXPECT_TRUE(CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, nullptr, &size));
  std::string text(size, '\0');
  EXPECT_TRUE(CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, text.data(), &size));
  // For base64 the size call counts the closing NUL and the filling call does not, so the string
  // is cut back to its text.
  text.resize(size);
  return text;
}

// The decoded bytes, or "<error N>" with the last error.
std::string Decode(const std::string& text, DWORD flags, DWORD* skip = nullptr) {
  DWORD size = 0;
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), flags, nullptr, &size, nullptr, nullptr))
    return "<error " + std::to_string(GetLastError()) + ">";
  std::string bytes(size, '\0');
  DWORD used = 0;
  // skip is written only here, so it keeps its old value when the size call fails.
  EXPECT_TRUE(CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), flags,
                                   reinterpret_cast<BYTE*>(bytes.data()), &size, skip, &used));
  bytes.resize(size);
  return bytes;
}

}  // namespace

TEST(StringConversion, Base64OutputHas64CharacterCrLfLines) {
  const std::string data(100, 'x');
  const std::string text = Encode(data, CRYPT_STRING_BASE64);
  // 100 bytes make 34 groups of four digits, 136 in all, on lines of 64, 64 and 8, each with its
  // CR LF. The breaks therefore start at 64 and at 64 + 2 + 64 = 130.
  ASSERT_EQ(text.size(), 136u + 3 * 2);
  EXPECT_EQ(text.substr(64, 2), "\r\n");
  EXPECT_EQ(text.substr(130, 2), "\r\n");
  EXPECT_EQ(text.substr(text.size() - 6), "eA==\r\n");
  EXPECT_EQ(Encode(data, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF).find('\r'), std::string::npos);
  // Empty input gives no line break either.
  EXPECT_EQ(Encode("", CRYPT_STRING_BASE64), "");
  EXPECT_EQ(Encode("\x01\xab\xff", CRYPT_STRING_HEXRAW), "01abff\r\n");
  EXPECT_EQ(Encode("\x01\xab", CRYPT_STRING_HEX), "01 ab\r\n");
  EXPECT_EQ(Encode(std::string("a\0b", 3), CRYPT_STRING_BINARY), std::string("a\0b", 3));
  // The lengths 3, 1000 and 2 leave no, two and one padding character, and the long one spans
  // several lines.
  for (const std::string& sample : {std::string("\x00\x01\x02", 3), std::string(1000, '\xfe'), std::string("ab")})
    EXPECT_EQ(Decode(Encode(sample, CRYPT_STRING_BASE64), CRYPT_STRING_BASE64), sample);
}

TEST(StringConversion, Base64InputIsStrictButIgnoresBlanks) {
  struct Case {
    std::string text;
    // Blanks are dropped before the digits are grouped. Two or three digits left over may go
    // without padding, but padding that is present must complete the group exactly: "YQ" and
    // "YQ==" pass, "YQ=" does not. A single digit left over carries 6 bits, too few for a byte.
    std::string expected;
  } cases[] = {
      {"YWJj", "abc"},
      {"YW\r\nJj\r\n", "abc"},
      {" Y W\tJ j ", "abc"},
      {"YWI=", "ab"},
      {"YWI", "ab"},
      {"YQ==", "a"},
      {"YQ", "a"},
      {"<root/>", "<error 13>"},
      {"<?xml version='1.0'?><a>YWJj</a>", "<error 13>"},
      {"YWJjZ", "<error 13>"},  // one digit over a whole quad
      {"YQ=", "<error 13>"},
      {"YQ===", "<error 13>"},
      {"YQ==YQ==", "<error 13>"},
      {"YW=I", "<error 13>"},
      {"   \r\n", "<error 13>"},
      {std::string("YW\0Jj", 5), "<error 13>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Decode(c.text, CRYPT_STRING_BASE64), c.expected);
  }
}

TEST(StringConversion, ArmourHexAndBufferRules) {
  // Starts at a value the call would not give, so the 5 below, the length of "junk" and its
  // newline, must have been written.
  DWORD skip = 99;
  EXPECT_EQ(Decode("junk\n-----BEGIN CERTIFICATE-----\nYWJj\n-----END CERTIFICATE-----\n", CRYPT_STRING_BASE64_ANY,
                   &skip),
            "abc");
  EXPECT_EQ(skip, 5u);
  EXPECT_EQ(Decode(Encode("xyz", CRYPT_STRING_BASE64HEADER), CRYPT_STRING_BASE64HEADER), "xyz");
  EXPECT_EQ(Decode("01 ab\r\nFF", CRYPT_STRING_HEX), "\x01\xab\xff");
  // Blanks may separate pairs of hex digits but not split one.
  EXPECT_EQ(Decode("0 1", CRYPT_STRING_HEX), "<error 13>");
  EXPECT_EQ(Decode("YWJj", 0x1234), "<error 87>");

  BYTE out[2];
  DWORD size = sizeof out;
  EXPECT_FALSE(CryptStringToBinaryA("YWJj", 4, CRYPT_STRING_BASE64, out, &size, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(size, 3u);
  // A length of 0 means a NUL-terminated string.
  size = sizeof out;
  // Two decoded bytes fill the buffer exactly, so no room is needed for a terminator.
  EXPECT_TRUE(CryptStringToBinaryA("YWI=", 0, CRYPT_STRING_BASE64, out, &size, nullptr, nullptr));
  EXPECT_EQ(size, 2u);
  char text[4];
  DWORD chars = sizeof text;
  EXPECT_FALSE(CryptBinaryToStringA(reinterpret_cast<const BYTE*>("abc"), 3, CRYPT_STRING_BASE64, text, &chars));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  // Four digits, CR LF and the NUL; the 4-character buffer would hold the digits alone.
  EXPECT_EQ(chars, 7u);
  // Null data with a nonzero length is refused even when only the size is asked for.
  EXPECT_FALSE(CryptBinaryToStringA(nullptr, 3, CRYPT_STRING_BASE64, nullptr, &chars));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
