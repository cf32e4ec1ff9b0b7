// Passwords given to the OCSP and time-stamp clients leave no copy behind: while a check is armed, every heap
// block this program frees is searched for the password's UTF-8 text. The program replaces the global
// allocation functions for that purpose, which is why it is a test program of its own.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include <openssl/crypto.h>

#include "tessarin/base/Utf.h"
#include "tessarin/ocsp/OcspClient.h"
#include "tessarin/tsp/TspClient.h"

namespace {

constexpr std::string_view kPassword = "Pa55-word-for-the-authority-0123456789";
std::atomic<bool> g_armed{false};
std::atomic<int> g_copiesFreed{0};

void CheckFreed(void* p) {
  if (!p || !g_armed.load(std::memory_order_relaxed)) return;
  const std::string_view block(static_cast<const char*>(p), malloc_usable_size(p));
  if (block.find(kPassword) != std::string_view::npos) ++g_copiesFreed;
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  CheckFreed(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

// Copies of the password freed while f runs.
template <class F>
int CopiesFreedBy(F&& f) {
  g_copiesFreed = 0;
  g_armed = true;
  f();
  g_armed = false;
  return g_copiesFreed.load();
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
