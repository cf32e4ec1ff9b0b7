// A PFX password, and any text through the platform's code-page conversions, leaves no copy behind: while a check
// is armed, every heap block this program frees is searched for the password, as UTF-8 and as UTF-16
// (tests/common/freed_memory, which replaces the global allocation functions, so this is a program of its own).
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <string>
#include <string_view>

#include "tests/common/freed_memory.h"
#include "tests/platform_crypt32/pki.h"

namespace {

constexpr std::string_view kPassword = "not-the-password-of-this-pfx-0123456789";

// Copies of the password, as UTF-8 or as UTF-16, freed while f runs.
int CopiesFreedBy(const std::function<void()>& f) {
  const std::u16string wide(kPassword.begin(), kPassword.end());
  return tessarin::test::CopiesFreedBy(
      {std::string(kPassword), std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2)}, f);
}

// Text with characters beyond ASCII, so that its UTF-8 form is longer than its UTF-16 form.
TEST(PfxSecrets, CodePageConversionsLeaveNoCopy) {
  std::u16string wide(kPassword.begin(), kPassword.end());
  wide += u"\u043a\u043b\u044e\u0447\u043a\u043b\u044e\u0447";
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  ASSERT_GT(n, 0);
  std::string narrow(size_t(n), '\0');
  const int copies = CopiesFreedBy([&] {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), narrow.data(), n, nullptr, nullptr), n);
    std::u16string back(wide.size(), u'\0');
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, narrow.data(), n, back.data(), int(back.size())), int(wide.size()));
    EXPECT_EQ(back, wide);
    OPENSSL_cleanse(back.data(), back.size() * sizeof(char16_t));
  });
  EXPECT_EQ(copies, 0);
}

// The functions convert the password once each through the platform's UTF-16 to UTF-8 conversion; they may free
// no copy beyond what that conversion itself frees (measured on a conversion whose result is wiped here).
TEST(PfxSecrets, PasswordsAreWipedBeforeTheirMemoryIsFreed) {
  const std::u16string password(kPassword.begin(), kPassword.end());
  const int perConversion = CopiesFreedBy([&] {
    const int n = WideCharToMultiByte(CP_UTF8, 0, password.data(), int(password.size()), nullptr, 0, nullptr, nullptr);
    std::string text(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, password.data(), int(password.size()), text.data(), n, nullptr, nullptr);
    OPENSSL_cleanse(text.data(), text.size());
  });
  std::vector<BYTE> pfx = tessarin::test::ReadBytes(tessarin::test::PkiFile("rsa", "signer.pfx"));
  CRYPT_DATA_BLOB blob{DWORD(pfx.size()), pfx.data()};
  const int byPfx = CopiesFreedBy([&] {
    EXPECT_FALSE(PFXVerifyPassword(&blob, password.c_str(), 0));
    EXPECT_EQ(PFXImportCertStore(&blob, password.c_str(), 0), nullptr);
  });
  EXPECT_EQ(byPfx, 2 * perConversion);
}

}  // namespace
