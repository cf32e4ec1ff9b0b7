#include "platform/crypt32/certs/digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <string_view>

#include "platform/core/runtime/gost_engine.h"

namespace tessarin::crypt32 {
namespace {

struct HashAlg {
  ALG_ID alg;
  const char* openssl;
  std::u16string_view cng;
};

constexpr HashAlg kHashes[] = {
    {CALG_MD5, "MD5", u"MD5"},
    {CALG_SHA1, "SHA1", u"SHA1"},
    {CALG_SHA_256, "SHA256", u"SHA256"},
    {CALG_SHA_384, "SHA384", u"SHA384"},
    {CALG_SHA_512, "SHA512", u"SHA512"},
    {CALG_GR3411, "md_gost94", u""},
    {CALG_GR3411_2012_256, "md_gost12_256", u""},
    {CALG_GR3411_2012_512, "md_gost12_512", u""},
};

// The engine's GOST R 34.11-94 of the empty message is wrong; this is the value of the standard's parameter set.
constexpr uint8_t kGost94Empty[32] = {0x98, 0x1e, 0x5f, 0x3c, 0xa3, 0x0c, 0x84, 0x14, 0x87, 0x83, 0x0f,
                                      0x84, 0xfb, 0x43, 0x3e, 0x13, 0xac, 0x11, 0x01, 0x56, 0x9b, 0x9c,
                                      0x13, 0x58, 0x4a, 0xc4, 0x83, 0x23, 0x4c, 0xd6, 0x56, 0xc0};

}  // namespace

bool Digest(ALG_ID alg, der::View data, der::Bytes& out) {
  for (const HashAlg& h : kHashes) {
    if (h.alg != alg) continue;
    if (alg == CALG_GR3411 && data.empty()) {
      out.assign(kGost94Empty, kGost94Empty + sizeof kGost94Empty);
      return true;
    }
    platform::GostEngine();
    const EVP_MD* md = EVP_get_digestbyname(h.openssl);
    unsigned int n = 0;
    out.resize(EVP_MAX_MD_SIZE);
    const bool ok = md && EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr) == 1;
    platform::ClearOpenSslErrors();
    if (!ok) break;
    out.resize(n);
    return true;
  }
  SetLastError(DWORD(NTE_BAD_ALGID));
  return false;
}

ALG_ID AlgIdOfCngHash(const char16_t* name) {
  if (!name || !*name) return 0;
  // CNG algorithm names compare without regard to case ("SHA256" = "sha256").
  auto fold = [](char16_t c) { return c >= 'a' && c <= 'z' ? char16_t(c - 32) : c; };
  const std::u16string_view n(name);
  for (const HashAlg& h : kHashes)
    if (!h.cng.empty() && h.cng.size() == n.size() &&
        std::equal(n.begin(), n.end(), h.cng.begin(), [&](char16_t a, char16_t b) { return fold(a) == fold(b); }))
      return h.alg;
  return 0;
}

}  // namespace tessarin::crypt32
