// Passwords given to the OCSP and time-stamp clients leave no copy behind: while a check is armed, every heap
// block this program frees is searched for the password's UTF-8 text (tests/common/freed_memory, which replaces
// the global allocation functions, so this is a test program of its own).
#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include <string>
#include <string_view>

#include "tessarin/base/Utf.h"
#include "tessarin/ocsp/OcspClient.h"
#include "tessarin/tsp/TspClient.h"
#include "tests/common/freed_memory.h"

namespace {

constexpr std::string_view kPassword = "Pa55-word-for-the-authority-0123456789";

int CopiesFreedBy(const std::function<void()>& f) {
  return tessarin::test::CopiesFreedBy({std::string(kPassword)}, f);
}

// The clients convert a password once per setter through the platform's text conversion; they may free no copy
// beyond what that conversion itself frees (measured on a conversion whose result is wiped here).
TEST(ClientSecrets, PasswordsAreWipedBeforeTheirMemoryIsFreed) {
  const std::u16string password(kPassword.begin(), kPassword.end());
  const int perConversion = CopiesFreedBy([&] {
    std::string text = Tessarin::Utf16ToUtf8(password);
    OPENSSL_cleanse(text.data(), text.size());
  });
  const int byClients = CopiesFreedBy([&] {
    Tessarin::PKI::TSP::Client::CRequest tsp;
    tsp.put_TSAPassword(password.c_str());
    tsp.put_ProxyPassword(password.c_str());
    Tessarin::PKI::TSP::Client::CRequest tspCopy(tsp);
    tsp.put_TSAPassword(u"replaced");
    Tessarin::PKI::OCSP::Client::CRequest ocsp;
    ocsp.put_ProxyPassword(password.c_str());
    Tessarin::PKI::OCSP::Client::CRequest ocspCopy;
    ocspCopy = ocsp;
  });
  EXPECT_EQ(byClients, 3 * perConversion);
}

}  // namespace
