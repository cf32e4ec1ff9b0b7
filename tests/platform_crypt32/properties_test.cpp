// Context properties: the self-relative key provider information, computed hashes, enumeration and the size
// convention.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "tests/platform_crypt32/pki.h"

using namespace tessarin::test;

namespace {

// Asks for the size first, then for the data. A property that is not there gives an empty vector,
// so a comparison with a digest fails cleanly. The final resize drops any bytes the second call
// did not use.
std::vector<BYTE> Property(PCCERT_CONTEXT c, DWORD id) {
  DWORD cb = 0;
  if (!CertGetCertificateContextProperty(c, id, nullptr, &cb)) return {};
  std::vector<BYTE> v(cb);
  EXPECT_TRUE(CertGetCertificateContextProperty(c, id, v.data(), &cb));
  v.resize(cb);
  return v;
}

std::vector<BYTE> OpenSslDigest(const char* name, const std::vector<BYTE>& data) {
  // Sized for the largest digest and cut to the real length afterwards, for example 20 bytes for
  // SHA1.
  std::vector<BYTE> out(EVP_MAX_MD_SIZE);
  unsigned n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_get_digestbyname(name), nullptr);
  out.resize(n);
  return out;
}

TEST(Properties, KeyProvInfoIsSelfRelativeAndFollowsTheSizeConvention) {
  Cert c(LoadCert("gost2012_256", "signer"));
  BYTE paramData[] = {1, 2, 3};
  CRYPT_KEY_PROV_PARAM param{7, paramData, sizeof paramData, 0};
  std::u16string container = u"container-1", provider = u"Some Provider";
  CRYPT_KEY_PROV_INFO in{container.data(), provider.data(), PROV_GOST_2012_256, CRYPT_MACHINE_KEYSET, 1, &param,
                         AT_KEYEXCHANGE};
  ASSERT_TRUE(CertSetCertificateContextProperty(c.ctx, CERT_KEY_PROV_INFO_PROP_ID, 0, &in));
  container = u"overwritten";  // the property holds its own copy

  DWORD need = 0;
  ASSERT_TRUE(CertGetCertificateContextProperty(c.ctx, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &need));
  std::vector<BYTE> buf(need);
  // One byte short must be refused with ERROR_MORE_DATA, and the count must come back as the full
  // size so that a caller can retry.
  DWORD small = need - 1;
  EXPECT_FALSE(CertGetCertificateContextProperty(c.ctx, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &small));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MORE_DATA));
  EXPECT_EQ(small, need);
  ASSERT_TRUE(CertGetCertificateContextProperty(c.ctx, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &need));
  const auto* out = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buf.data());
  // Self-relative means that every pointer in the structure leads back into buf. The range is
  // half-open, so a pointer to the end counts as outside. Moving the bytes to another buffer would
  // leave the pointers aimed at the old one.
  auto inside = [&](const void* p) { return p >= buf.data() && p < buf.data() + buf.size(); };
  EXPECT_TRUE(inside(out->pwszContainerName) && inside(out->pwszProvName) && inside(out->rgProvParam) &&
              inside(out->rgProvParam[0].pbData));
  EXPECT_EQ(std::u16string(out->pwszContainerName), u"container-1");
  EXPECT_EQ(std::u16string(out->pwszProvName), u"Some Provider");
  EXPECT_EQ(out->dwProvType, DWORD(PROV_GOST_2012_256));
  EXPECT_EQ(out->dwFlags, DWORD(CRYPT_MACHINE_KEYSET));
  EXPECT_EQ(out->dwKeySpec, DWORD(AT_KEYEXCHANGE));
  ASSERT_EQ(out->cProvParam, 1u);
  EXPECT_EQ(out->rgProvParam[0].dwParam, 7u);
  EXPECT_EQ(std::vector<BYTE>(out->rgProvParam[0].pbData, out->rgProvParam[0].pbData + 3),
            std::vector<BYTE>(paramData, paramData + 3));

  DWORD spec = 0, cb = sizeof spec;
  // The key spec was never set on its own here; it must be derived from dwKeySpec of the provider
  // information.
  EXPECT_TRUE(CertGetCertificateContextProperty(c.ctx, CERT_KEY_SPEC_PROP_ID, &spec, &cb));
  EXPECT_EQ(spec, DWORD(AT_KEYEXCHANGE));
}

TEST(Properties, ComputedHashesAndKeyIdentifier) {
  for (const auto& family : kFamilies) {
    SCOPED_TRACE(family);
    Cert c(LoadCert(family, "signer"));
    const auto der = ReadBytes(PkiFile(family, "signer.cer"));
    // Nothing set these hashes before, so they are computed on request, over the whole encoded
    // certificate including its signature.
    EXPECT_EQ(Property(c.ctx, CERT_SHA1_HASH_PROP_ID), OpenSslDigest("SHA1", der));
    EXPECT_EQ(Property(c.ctx, CERT_MD5_HASH_PROP_ID), OpenSslDigest("MD5", der));
    // The signer carries a subject key identifier: the property is its value (SHA-1 of the key, as openssl
    // computes "hash").
    const CRYPT_BIT_BLOB& key = c->pCertInfo->SubjectPublicKeyInfo.PublicKey;
    // The blob holds only the content of the key's bit string, without tag, length or algorithm,
    // and that is what gets hashed.
    EXPECT_EQ(Property(c.ctx, CERT_KEY_IDENTIFIER_PROP_ID),
              OpenSslDigest("SHA1", std::vector<BYTE>(key.pbData, key.pbData + key.cbData)));
  }
}

TEST(Properties, EnumerationSetDeleteAndMissing) {
  Cert c(LoadCert("rsa", "tsa"));
  // Zero both starts the enumeration and marks its end, so a fresh context answers 0 at once.
  EXPECT_EQ(CertEnumCertificateContextProperties(c.ctx, 0), 0u);
  DWORD cb = 0;
  EXPECT_FALSE(CertGetCertificateContextProperty(c.ctx, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &cb));
  EXPECT_EQ(GetLastError(), DWORD(CRYPT_E_NOT_FOUND));
  EXPECT_FALSE(CertGetCertificateContextProperty(c.ctx, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &cb));
  EXPECT_EQ(GetLastError(), DWORD(CRYPT_E_NOT_FOUND));

  const char16_t name[] = u"Time-stamp";
  // The size is in bytes and includes the terminator: 10 characters plus one, times 2, makes 22.
  CRYPT_DATA_BLOB friendly{sizeof name, reinterpret_cast<BYTE*>(const_cast<char16_t*>(name))};
  BYTE user[] = {0xAA};
  CRYPT_DATA_BLOB userBlob{1, user};
  // The higher id is set first on purpose of order: the enumeration below must go by id and not by
  // time of setting.
  ASSERT_TRUE(CertSetCertificateContextProperty(c.ctx, CERT_FIRST_USER_PROP_ID, 0, &userBlob));
  ASSERT_TRUE(CertSetCertificateContextProperty(c.ctx, CERT_FRIENDLY_NAME_PROP_ID, 0, &friendly));
  EXPECT_EQ(CertEnumCertificateContextProperties(c.ctx, 0), DWORD(CERT_FRIENDLY_NAME_PROP_ID));
  EXPECT_EQ(CertEnumCertificateContextProperties(c.ctx, CERT_FRIENDLY_NAME_PROP_ID), DWORD(CERT_FIRST_USER_PROP_ID));
  EXPECT_EQ(CertEnumCertificateContextProperties(c.ctx, CERT_FIRST_USER_PROP_ID), 0u);
  WCHAR text[32];
  // The returned length counts the terminator, so the 10 characters of the name give 11.
  EXPECT_EQ(CertGetNameStringW(c.ctx, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, text, 32), 11u);
  EXPECT_EQ(std::u16string(text), u"Time-stamp");

  // Null data deletes the property; only the user one is left to enumerate.
  ASSERT_TRUE(CertSetCertificateContextProperty(c.ctx, CERT_FRIENDLY_NAME_PROP_ID, 0, nullptr));
  EXPECT_EQ(CertEnumCertificateContextProperties(c.ctx, 0), DWORD(CERT_FIRST_USER_PROP_ID));
  // An id of 0 cannot name a property, since the enumeration uses it as start and end.
  EXPECT_FALSE(CertSetCertificateContextProperty(c.ctx, 0, 0, &userBlob));
}

TEST(Properties, KeyContextIsReadWithinItsSizeAndARefusedOneKeepsThePrevious) {
  Cert c(LoadCert("rsa", "tsa"));
  constexpr DWORD kKeepProvider = CERT_STORE_NO_CRYPT_RELEASE_FLAG;  // the provider values below are not real handles
  CERT_KEY_CONTEXT first{sizeof(CERT_KEY_CONTEXT), {0x1230}, AT_SIGNATURE};
  // Without the flag the context would own the provider and release it when the property is
  // replaced or the context freed, which must not happen to these made-up values.
  ASSERT_TRUE(CertSetCertificateContextProperty(c.ctx, CERT_KEY_CONTEXT_PROP_ID, kKeepProvider, &first));

  // A size too small to hold the provider is refused, and the context set before stays.
  CERT_KEY_CONTEXT tooSmall{sizeof(DWORD), {0x4560}, AT_KEYEXCHANGE};
  EXPECT_FALSE(CertSetCertificateContextProperty(c.ctx, CERT_KEY_CONTEXT_PROP_ID, kKeepProvider, &tooSmall));
  EXPECT_EQ(GetLastError(), DWORD(E_INVALIDARG));
  std::vector<BYTE> kept = Property(c.ctx, CERT_KEY_CONTEXT_PROP_ID);
  ASSERT_EQ(kept.size(), sizeof(CERT_KEY_CONTEXT));
  EXPECT_EQ(reinterpret_cast<const CERT_KEY_CONTEXT*>(kept.data())->hCryptProv, 0x1230u);

  // A structure without dwKeySpec (cbSize up to the provider) ending right before an inaccessible page is read
  // only as far as its size says.
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  // Two adjoining pages: the first holds the data, the second loses all access below and acts as a
  // guard.
  auto* pages = static_cast<BYTE*>(::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(::mprotect(pages + page, page, PROT_NONE), 0);
  constexpr size_t kShort = offsetof(CERT_KEY_CONTEXT, dwKeySpec);
  // Puts the last byte of the short form directly before the guard page. With 4096-byte pages and
  // a kShort of 16 it starts at offset 4080, and reading dwKeySpec would touch offset 4096 and
  // crash the test.
  BYTE* at = pages + page - kShort;
  const CERT_KEY_CONTEXT shortForm{DWORD(kShort), {0x7890}, 0};
  // Copies kShort bytes only, because a full structure would run into the guard page.
  std::memcpy(at, &shortForm, kShort);
  EXPECT_TRUE(CertSetCertificateContextProperty(c.ctx, CERT_KEY_CONTEXT_PROP_ID, kKeepProvider, at));
  ::munmap(pages, 2 * page);
  // The source memory is unmapped by now, so this also shows that the property keeps its own copy.
  // It reads back at full size although it was set from the short form.
  const std::vector<BYTE> now = Property(c.ctx, CERT_KEY_CONTEXT_PROP_ID);
  ASSERT_EQ(now.size(), sizeof(CERT_KEY_CONTEXT));
  EXPECT_EQ(reinterpret_cast<const CERT_KEY_CONTEXT*>(now.data())->hCryptProv, 0x7890u);
}

}  // namespace
