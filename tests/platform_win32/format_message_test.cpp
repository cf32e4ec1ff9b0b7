/*
 * Checks the text lookup of FormatMessage against the system message table. The table-driven tests
 * run Win32 codes and HRESULTs through the ANSI form and compare whole strings, including the
 * closing line break, or compare the last error when no text can be given. The other two cover who
 * owns the buffer: one that the function allocates and the caller frees, and one from the caller
 * that has to hold the terminator as well.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Inserts are ignored because the tests pass no arguments for placeholders in a system text.
constexpr DWORD kSystem = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

// Builds the string from the returned length, not from the terminator, so a wrong count shows up
// as a mismatch. A failed lookup gives an empty string.
std::string TextA(DWORD code) {
  char buffer[512];
  const DWORD n = FormatMessageA(kSystem, nullptr, code, LANG_USER_DEFAULT, buffer, sizeof buffer, nullptr);
  return n == 0 ? std::string() : std::string(buffer, n);
}

}  // namespace

TEST(FormatMessage, SystemTextsOfWin32CodesAndHresults) {
  const struct {
    DWORD code;
    const char* text;
  } cases[] = {
      {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
      {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
      {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small.\r\n"},
      {ERROR_XMLDSIG_ERROR, "An error was encountered while processing an XML digital signature.\r\n"},
      // A facility-Win32 HRESULT has its Win32 code's text.
      {static_cast<DWORD>(E_INVALIDARG), "The parameter is incorrect.\r\n"},
      {static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_NOT_FOUND)), "Element not found.\r\n"},
      {static_cast<DWORD>(E_FAIL), "Unspecified error\r\n"},
      {static_cast<DWORD>(NTE_BAD_KEYSET), "Keyset does not exist\r\n"},
      {static_cast<DWORD>(NTE_BAD_SIGNATURE), "Invalid Signature.\r\n"},
      {static_cast<DWORD>(CRYPT_E_NOT_FOUND), "Cannot find object or property.\r\n"},
      {static_cast<DWORD>(CERT_E_UNTRUSTEDROOT),
       "A certificate chain processed, but terminated in a root certificate which is not trusted by the trust "
       "provider.\r\n"},
  };
  for (const auto& c : cases) {
    // Adds the numeric code to a failure message, since the loop shares one line between the
    // cases.
    SCOPED_TRACE(c.code);
    EXPECT_EQ(TextA(c.code), c.text);
  }
}

TEST(FormatMessage, WideAllocatedTextIsFreedWithLocalFree) {
  LPWSTR text = nullptr;
  // With the allocate flag the buffer argument is really the address of a pointer, hence the cast,
  // and the size of 0 is a minimum and not a limit.
  const DWORD n = FormatMessageW(kSystem | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, static_cast<DWORD>(NTE_BAD_KEY),
                                 LANG_USER_DEFAULT, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"Bad Key.\r\n");
  // Eight characters of text plus CR and LF; the terminator is not counted.
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(LocalFree(text), nullptr);
}

TEST(FormatMessage, FailuresSetTheLastError) {
  // The marker text lets the final check show that none of the failing calls wrote to the buffer.
  char buffer[64] = "untouched";
  const struct {
    const char* what;
    DWORD flags;
    DWORD code;
    DWORD language;
    DWORD expected;
  } cases[] = {
      {"unknown code", kSystem, 0x12345678u, LANG_USER_DEFAULT, ERROR_MR_MID_NOT_FOUND},
      {"unknown HRESULT of facility Win32", kSystem, 0x8007FFF0u, 0, ERROR_MR_MID_NOT_FOUND},
      {"language without texts", kSystem, ERROR_ACCESS_DENIED, MAKELANGID(0x19, SUBLANG_DEFAULT),
       ERROR_RESOURCE_LANG_NOT_FOUND},
      {"no system table asked for", FORMAT_MESSAGE_FROM_STRING, ERROR_ACCESS_DENIED, 0, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared before each call so that an error left by the previous case cannot satisfy the
    // check.
    SetLastError(0);
    EXPECT_EQ(FormatMessageA(c.flags, nullptr, c.code, c.language, buffer, sizeof buffer, nullptr), 0u);
    EXPECT_EQ(GetLastError(), c.expected);
  }
  EXPECT_STREQ(buffer, "untouched");
}

TEST(FormatMessage, CallerBufferMustHoldTextAndTerminator) {
  const std::string expected = "Access is denied.\r\n";
  std::string buffer(expected.size() + 1, 'x');
  // The text has 19 characters, so 20 are needed. A size of 19 must fail and leave each 'x' in
  // place, while 20 succeeds and returns 19.
  const DWORD exact = static_cast<DWORD>(expected.size() + 1);
  SetLastError(0);
  EXPECT_EQ(FormatMessageA(kSystem, nullptr, ERROR_ACCESS_DENIED, 0, buffer.data(), exact - 1, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(buffer, std::string(exact, 'x'));
  ASSERT_EQ(FormatMessageA(kSystem, nullptr, ERROR_ACCESS_DENIED, 0, buffer.data(), exact, nullptr), exact - 1);
  EXPECT_STREQ(buffer.c_str(), expected.c_str());
}
