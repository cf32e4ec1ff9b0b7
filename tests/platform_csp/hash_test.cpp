// Hashes and HMAC against the published test vectors.
#include <gtest/gtest.h>

#include "tests/platform_csp/csp_test_util.h"

using namespace tessarin::test::provider_kit;

namespace {

// 63 bytes, one short of the 64-byte block of the GOST R 34.11-2012 hash.
const std::string kStreebogM1 = "012345678901234567890123456789012345678901234567890123456789012";

// The expected value is compared with the output of Hex, so it has to be in lower case.
struct HashCase {
  DWORD provType;
  ALG_ID alg;
  std::string message;
  const char* expected;
};

// Each algorithm is paired with a provider type that offers it. The row with an empty message
// checks a hash that is given zero bytes of data.
const HashCase kHashCases[] = {
    {PROV_RSA_FULL, CALG_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {PROV_RSA_FULL, CALG_SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {PROV_RSA_AES, CALG_SHA_256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {PROV_RSA_AES, CALG_SHA_384, "abc",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {PROV_RSA_AES, CALG_SHA_512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9"
     "ac94fa54ca49f"},
    {PROV_GOST_2001_DH, CALG_GR3411, "", "981e5f3ca30c841487830f84fb433e13ac1101569b9c13584ac483234cd656c0"},
    {PROV_GOST_2012_512, CALG_GR3411, "abc", "b285056dbf18d7392d7677369524dd14747459ed8143997e163b2986f92fd42c"},
    {PROV_GOST_2012_256, CALG_GR3411_2012_256, kStreebogM1,
     "9d151eefd8590b89daa6ba6cb74af9275dd051026bb149a452fd84e5e57b5500"},
    {PROV_GOST_2012_512, CALG_GR3411_2012_512, kStreebogM1,
     "1b54d01a4af5b9d5cc3d86d68d285462b19abc2475222f35c085122be4ba1ffa00ad30f8767b3a82384c6574f024c311e2a481332b08ef7f41"
     "797891c1646f48"},
};

// Each answer is asked for twice after a hash of other data was dropped unfinished: digest contexts are reused
// within a thread, and what a context hashed before never shows in a later value.
TEST(Hash, KnownAnswers) {
  for (const HashCase& c : kHashCases) {
    Prov prov;
    ASSERT_TRUE(CryptAcquireContextW(&prov.h, nullptr, nullptr, c.provType, CRYPT_VERIFYCONTEXT));
    {
      // The inner scope destroys this hash before the known answers are computed. It has received
      // data but its value was never asked for, so state left in a reused context would change the
      // results below.
      HashH dropped;
      ASSERT_TRUE(CryptCreateHash(prov.h, c.alg, 0, 0, &dropped.h));
      const Bytes other = Str("data of a hash that is never finished");
      ASSERT_TRUE(CryptHashData(dropped.h, other.data(), static_cast<DWORD>(other.size()), 0));
    }
    for (int round = 0; round < 2; ++round)
      EXPECT_EQ(Hex(CspHash(prov.h, c.alg, Str(c.message))), c.expected) << std::hex << c.alg << " " << round;
  }
}

TEST(Hash, PiecewiseEqualsWholeAndValueIsFinal) {
  Prov prov;
  ASSERT_TRUE(CryptAcquireContextW(&prov.h, nullptr, nullptr, PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT));
  HashH hash;
  ASSERT_TRUE(CryptCreateHash(prov.h, CALG_GR3411_2012_256, 0, 0, &hash.h));
  // Feeds the message in 63 calls of one byte, so the result depends on the provider buffering
  // partial blocks correctly.
  for (char c : kStreebogM1) ASSERT_TRUE(CryptHashData(hash.h, reinterpret_cast<const BYTE*>(&c), 1, 0));
  DWORD size = 0, len = sizeof size;
  // Asking for the size does not finish the hash; the value can still be read afterwards.
  ASSERT_TRUE(CryptGetHashParam(hash.h, HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &len, 0));
  EXPECT_EQ(size, 32u);
  // One byte too small on purpose. The call has to fail, report the needed 32 bytes and leave the
  // hash usable: the next read uses that reported length and must give the right value.
  Bytes value(31);
  len = 31;
  EXPECT_FALSE(CryptGetHashParam(hash.h, HP_HASHVAL, value.data(), &len, 0));
  EXPECT_EQ(LastError(), ERROR_MORE_DATA);
  EXPECT_EQ(len, 32u);
  value.resize(32);
  ASSERT_TRUE(CryptGetHashParam(hash.h, HP_HASHVAL, value.data(), &len, 0));
  EXPECT_EQ(Hex(value).substr(0, 8), "9d151eef");
  // Reading the value has closed the hash, so even one more byte is refused.
  BYTE more = 0;
  EXPECT_FALSE(CryptHashData(hash.h, &more, 1, 0));
  EXPECT_EQ(LastError(), Code(NTE_BAD_HASH_STATE));
}

TEST(Hash, AlgorithmsFollowTheProvider) {
  const std::pair<std::u16string, ALG_ID> refused[] = {
      {MS_ENHANCED_PROV_W, CALG_SHA_256},   // SHA-2 only in the AES providers, as on Windows
      {MS_ENH_RSA_AES_PROV_W, CALG_GR3411}, // GOST hashes only in the GOST CSP
      {MS_DEF_DSS_PROV_W, CALG_SHA_512},
  };
  for (const auto& [name, alg] : refused) {
    // Name and type have to fit together when the context is acquired, so the type is derived from
    // the name. The last choice covers the RSA and AES provider.
    DWORD type = name == MS_DEF_DSS_PROV_W ? PROV_DSS : name == MS_ENHANCED_PROV_W ? PROV_RSA_FULL : PROV_RSA_AES;
    Prov prov;
    ASSERT_TRUE(CryptAcquireContextW(&prov.h, nullptr, name.c_str(), type, CRYPT_VERIFYCONTEXT));
    HashH hash;
    EXPECT_FALSE(CryptCreateHash(prov.h, alg, 0, 0, &hash.h));
    EXPECT_EQ(LastError(), Code(NTE_BAD_ALGID));
  }
  Prov gost;
  ASSERT_TRUE(CryptAcquireContextW(&gost.h, nullptr, nullptr, PROV_GOST_2001_DH, CRYPT_VERIFYCONTEXT));
  HashH hash;
  // An unknown algorithm id is refused with the same error as a known one that the provider does
  // not offer.
  EXPECT_FALSE(CryptCreateHash(gost.h, 0x1234, 0, 0, &hash.h));
  EXPECT_EQ(LastError(), Code(NTE_BAD_ALGID));
}

// The HMAC of the text under the key with the digest, in hexadecimal ("" when a call fails).
std::string HmacHex(HCRYPTPROV prov, HCRYPTKEY key, ALG_ID alg, const std::string& text) {
  HashH hash;
  // The key is bound when the hash is created. The digest must be set through HP_HMAC_INFO before
  // the first data, because the inner hash starts with the padded key.
  if (!CryptCreateHash(prov, CALG_HMAC, key, 0, &hash.h)) return "";
  // Null inner and outer strings select the standard HMAC padding.
  HMAC_INFO info{alg, nullptr, 0, nullptr, 0};
  Bytes data = Str(text);
  // 64 bytes hold the longest digest used here. The read sets len to the real size, 32 for SHA-256
  // or 16 for MD5, and the result is cut to that.
  Bytes mac(64);
  DWORD len = 64;
  if (!CryptSetHashParam(hash.h, HP_HMAC_INFO, reinterpret_cast<BYTE*>(&info), 0) ||
      !CryptHashData(hash.h, data.data(), static_cast<DWORD>(data.size()), 0) ||
      !CryptGetHashParam(hash.h, HP_HASHVAL, mac.data(), &len, 0)) {
    return "";
  }
  mac.resize(len);
  return Hex(mac);
}

// RFC 4231 test case 2 (HMAC-SHA-256) and RFC 2202 test case 2 (HMAC-MD5), with the key imported as RC2 key bytes.
TEST(Hash, HmacKnownAnswers) {
  struct Case { ALG_ID alg; const char* expected; };
  const Case cases[] = {
      {CALG_SHA_256, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {CALG_MD5, "750c783e6ab0b503eaa86e310a5db738"},
  };
  for (const Case& c : cases) {
    Prov prov;
    ASSERT_TRUE(CryptAcquireContextW(&prov.h, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    // A 4-byte length field and the key "Jefe" follow the 8-byte header. RC2 merely carries the
    // bytes here: its keys can have varying lengths, and no RC2 encryption takes place.
    Bytes blob = {PLAINTEXTKEYBLOB, CUR_BLOB_VERSION, 0, 0, 0x02, 0x66, 0, 0, 4, 0, 0, 0, 'J', 'e', 'f', 'e'};
    KeyH key;
    ASSERT_TRUE(CryptImportKey(prov.h, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &key.h));
    EXPECT_EQ(HmacHex(prov.h, key.h, c.alg, "what do ya want for nothing?"), c.expected);
  }
}

// RC2 key bytes beyond 128 bytes are taken only as HMAC key material (CRYPT_IPSEC_HMAC_KEY), and such a key then
// serves HMAC only: RFC 4231 test case 6 (HMAC-SHA-256, a 131-byte key).
TEST(Hash, LongHmacKeysOnlyWithTheHmacFlag) {
  Prov prov;
  ASSERT_TRUE(CryptAcquireContextW(&prov.h, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
  // The length field is little-endian, and 131 fits in its first byte. With the key bytes the blob
  // is 12 + 131 = 143 bytes long.
  Bytes blob = {PLAINTEXTKEYBLOB, CUR_BLOB_VERSION, 0, 0, 0x02, 0x66, 0, 0, 131, 0, 0, 0};
  blob.resize(blob.size() + 131, 0xaa);
  KeyH refused;
  EXPECT_FALSE(CryptImportKey(prov.h, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &refused.h));
  EXPECT_EQ(LastError(), Code(NTE_BAD_LEN));

  KeyH key;
  // The same blob as above; the flag is the only difference, so it alone decides whether the long
  // key is accepted.
  ASSERT_TRUE(CryptImportKey(prov.h, blob.data(), static_cast<DWORD>(blob.size()), 0, CRYPT_IPSEC_HMAC_KEY, &key.h));
  // The key is longer than the 64-byte block of SHA-256, so HMAC hashes it to 32 bytes first. A
  // key cut to 128 or 64 bytes would give another value.
  EXPECT_EQ(HmacHex(prov.h, key.h, CALG_SHA_256, "Test Using Larger Than Block-Size Key - Hash Key First"),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");

  // Eight bytes are one whole RC2 block, so the length is valid and the refusal is due to the key.
  Bytes block(8, 1);
  DWORD blockLen = 8;
  EXPECT_FALSE(CryptEncrypt(key.h, 0, FALSE, 0, block.data(), &blockLen, 8));
  EXPECT_EQ(LastError(), Code(NTE_BAD_KEY));
}

}  // namespace
