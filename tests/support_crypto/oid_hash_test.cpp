// OID information restricted to what CryptoAPI can use, and hashing by OID against the command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/atl/exceptions.h"
#include "support/HashBlobByOid.h"
#include "support/OidInfo.h"
#include "tests/common/test_env.h"

namespace {

using namespace tessarin::test;

// The last error is set to 0 before the failing look-ups whose code depends on the key, so a code
// left by an earlier call cannot satisfy the check.
TEST(FindOidInfo, LooksUpByEachKeyAndSetsTheNotFoundCodes) {
  SetLastError(0);
  PCCRYPT_OID_INFO info = FindOidInfo(CRYPT_OID_INFO_OID_KEY, "1.2.643.7.1.1.2.2", 0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Algid, CALG_GR3411_2012_256);

  EXPECT_NE(FindOidInfo(CRYPT_OID_INFO_NAME_KEY, u"sha1", 0), nullptr);
  SetLastError(0);
  EXPECT_EQ(FindOidInfo(CRYPT_OID_INFO_NAME_KEY, u"SHA1", CRYPT_HASH_ALG_OID_GROUP_ID), nullptr);  // exact case
  EXPECT_EQ(GetLastError(), DWORD(CRYPT_E_NOT_FOUND));

  const ALG_ID hash = CALG_GR3411_2012_512;
  // The key is passed by address: this key type expects a pointer to an ALG_ID, not the number
  // itself.
  info = FindOidInfo(CRYPT_OID_INFO_ALGID_KEY, &hash, CRYPT_HASH_ALG_OID_GROUP_ID);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->pszOID, "1.2.643.7.1.1.2.3");
  // An unknown ALG_ID is reported with its own code, unlike an unknown name or OID, so callers can
  // tell the two apart.
  const ALG_ID unknown = 0x7777;
  SetLastError(0);
  EXPECT_EQ(FindOidInfo(CRYPT_OID_INFO_ALGID_KEY, &unknown, 0), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(NTE_BAD_ALGID));

  // The signature key is a pair with the hash first and the public-key algorithm second.
  const ALG_ID sign[2] = {CALG_GR3411_2012_256, CALG_GR3410_12_256};
  info = FindOidInfo(CRYPT_OID_INFO_SIGN_KEY, sign, CRYPT_SIGN_ALG_OID_GROUP_ID);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->pszOID, "1.2.643.7.1.1.3.2");
  // Both algorithms exist, but a 256-bit hash with a 512-bit key has no signature OID, so the pair
  // must match as a whole.
  const ALG_ID mismatched[2] = {CALG_GR3411_2012_256, CALG_GR3410_12_512};
  SetLastError(0);
  EXPECT_EQ(FindOidInfo(CRYPT_OID_INFO_SIGN_KEY, mismatched, 0), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(CRYPT_E_NOT_FOUND));

  // Known to CryptoAPI only as a CNG algorithm (its ALG_ID depends on parameters).
  SetLastError(0);
  EXPECT_EQ(FindOidInfo(CRYPT_OID_INFO_OID_KEY, "1.2.840.10045.2.1", 0), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(CRYPT_E_NOT_FOUND));
  // The platform does find this OID, which shows that the refusal above comes from the restriction
  // in FindOidInfo and not from a missing entry.
  EXPECT_NE(CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>("1.2.840.10045.2.1"), 0), nullptr);

  EXPECT_EQ(FindOidInfo(CRYPT_OID_INFO_OID_KEY, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_ARGUMENTS));
  EXPECT_EQ(FindOidInfo(77, "1.3.14.3.2.26", 0), nullptr);
  // With a flag bit in the key type the platform's own look-up answers.
  EXPECT_NE(FindOidInfo(CRYPT_OID_INFO_OID_KEY | 0x40000000u, "1.3.14.3.2.26", 0), nullptr);
}

// Three characters hold two digits and the terminator. The zero padding matters: byte 0x0A must
// give "0a" to match the command line's text.
std::string Hex(const Tessarin::CBlob& blob) {
  std::string out;
  char two[3];
  for (DWORD i = 0; i < blob.cbData(); ++i) {
    std::snprintf(two, sizeof two, "%02x", blob.pbData()[i]);
    out += two;
  }
  return out;
}

// With -r the tool prints the digest, a space and the file name, so the text before the first
// space is the digest. On failure the returned text cannot equal a hex digest, and the comparison
// fails visibly.
std::string OpensslDigest(const std::string& md, const std::filesystem::path& file) {
  std::string out;
  if (RunCommand("openssl dgst -engine gost -" + md + " -r '" + file.string() + "' 2>/dev/null", &out) != 0)
    return "openssl failed";
  return out.substr(0, out.find(' '));
}

TEST(HashBlobByOid, AgreesWithTheCommandLine) {
  struct Case {
    const char* oid;
    const char* opensslMd;
  };
  const Case cases[] = {{"1.2.643.2.2.9", "md_gost94"},
                        {"1.2.643.7.1.1.2.2", "md_gost12_256"},
                        {"1.2.643.7.1.1.2.3", "md_gost12_512"},
                        {"1.3.14.3.2.26", "sha1"}};
  std::string data;
  // The factor 13 is odd, so the bytes run through all 256 values before repeating: 1, 14, 27 and
  // so on. A length of 3000 is no multiple of 32 or 64, which leaves a partial last block to be
  // padded.
  for (int i = 0; i < 3000; ++i) data += static_cast<char>(i * 13 + 1);
  const auto file = MakeTempDir("hash") / "data.bin";
  WriteFile(file, data);
  const Tessarin::CBlob blob(reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oid);
    EXPECT_EQ(Hex(HashBlobByOid(blob, c.oid)), OpensslDigest(c.opensslMd, file));
  }
  // The empty message under GOST R 34.11-94 has a known value.
  EXPECT_EQ(Hex(HashBlobByOid(Tessarin::CBlob(), "1.2.643.2.2.9")),
            "981e5f3ca30c841487830f84fb433e13ac1101569b9c13584ac483234cd656c0");
}

// The exception is thrown by pointer, so its code is read before Delete frees it. S_OK stands for
// "nothing was thrown".
HRESULT ThrownBy(const std::string& oid) {
  try {
    HashBlobByOid(Tessarin::CBlob(), oid);
  } catch (COleException* e) {
    const HRESULT hr = e->m_sc;
    e->Delete();
    return hr;
  }
  return S_OK;
}

TEST(HashBlobByOid, RefusesOidsThatNameNoHash) {
  // The inputs go from empty through unknown to OIDs that do name an algorithm of another kind,
  // and the caller gets the same code for them.
  EXPECT_EQ(ThrownBy(""), E_INVALIDARG);
  EXPECT_EQ(ThrownBy("1.2.3.4.5"), E_INVALIDARG);
  EXPECT_EQ(ThrownBy("1.2.643.2.2.21"), E_INVALIDARG);     // GOST 28147-89, an encryption algorithm
  EXPECT_EQ(ThrownBy("1.2.643.7.1.1.1.1"), E_INVALIDARG);  // a public-key algorithm
}

}  // namespace
