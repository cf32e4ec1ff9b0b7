// Key blobs: the published layouts round-trip, and malformed blobs are refused with a clear error.
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <cstring>

#include "platform/csp/csp_internal.h"
#include "tests/platform_csp/csp_test_util.h"

using namespace tessarin::test::provider_kit;

namespace {

// Generated keys are exported to blobs, which are checked at fixed offsets and then imported
// again, either unchanged or with a few bytes altered. An intact blob must survive import and a
// second export byte for byte, while an altered one must fail with a specific error code. Each
// test acquires its own CRYPT_VERIFYCONTEXT providers, so no named key container is involved. The
// last error is read right after the call that failed, since a later call could replace it.
Bytes Export(HCRYPTKEY key, DWORD type) {
  DWORD len = 0;
  EXPECT_TRUE(CryptExportKey(key, 0, type, 0, nullptr, &len)) << std::hex << GetLastError();
  Bytes blob(len);
  EXPECT_TRUE(CryptExportKey(key, 0, type, 0, blob.data(), &len));
  // The first call only asks for the size; the second sets `len` to the bytes written, and
  // anything beyond that is cut off so that blobs can be compared whole.
  blob.resize(len);
  return blob;
}

// The copy avoids an unaligned read and takes the host's byte order, so it gives the right value
// on little-endian machines. Nothing checks the range: four bytes must exist from `at` on.
DWORD Le32(const Bytes& b, size_t at) {
  DWORD v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

TEST(Blobs, PublicKeyLayoutsRoundTrip) {
  struct Case {
    DWORD type;
    ALG_ID genAlg;
    DWORD bits;
    DWORD magic;
    // Takes the length of the modulus or prime in bytes and gives that of the whole blob; null
    // skips the size check.
    size_t (*size)(size_t n);
  };
  // For 1024 bits n is 128: the RSA blob has 20 + 128 = 148 bytes, the DSS blob 3 * 128 + 60 =
  // 444, where p, g and y take n bytes each.
  const Case cases[] = {
      {PROV_RSA_AES, CALG_RSA_SIGN, 1024, RSA1_MAGIC, [](size_t n) { return 20 + n; }},
      {PROV_DSS, CALG_DSS_SIGN, 1024, DSS1_MAGIC, [](size_t n) { return 3 * n + 60; }},
      {PROV_GOST_2012_512, AT_SIGNATURE, 0, GR3410_1_MAGIC, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Prov prov;
    ASSERT_TRUE(CryptAcquireContextW(&prov.h, nullptr, nullptr, c.type, CRYPT_VERIFYCONTEXT));
    KeyH key;
    // The upper 16 bits of the flags carry the key length, and 0 there, as in the GOST row, leaves
    // the length to the provider.
    ASSERT_TRUE(CryptGenKey(prov.h, c.genAlg, (c.bits << 16) | CRYPT_EXPORTABLE, &key.h)) << std::hex << GetLastError();
    Bytes blob = Export(key.h, PUBLICKEYBLOB);
    // The reads below reach up to offset 12 + 4 = 16.
    ASSERT_GE(blob.size(), 16u);
    EXPECT_EQ(blob[0], PUBLICKEYBLOB);
    EXPECT_EQ(Le32(blob, 8), c.magic);
    if (c.size) {
      EXPECT_EQ(blob.size(), c.size(Le32(blob, 12) / 8));
    }
    KeyH imported;
    ASSERT_TRUE(CryptImportKey(prov.h, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &imported.h))
        << std::hex << GetLastError();
    EXPECT_EQ(Export(imported.h, PUBLICKEYBLOB), blob);
  }
}

TEST(Blobs, SubjectPublicKeyInfoImport) {
  EVP_PKEY* key = MakeKey(NID_id_GostR3410_2001, "XA");
  // A null pointer makes i2d_PUBKEY allocate the buffer, which OPENSSL_free releases at the end.
  unsigned char* der = nullptr;
  int len = i2d_PUBKEY(key, &der);
  Prov gost, rsa;
  ASSERT_TRUE(CryptAcquireContextW(&gost.h, nullptr, nullptr, PROV_GOST_2012_512, CRYPT_VERIFYCONTEXT));
  ASSERT_TRUE(CryptAcquireContextW(&rsa.h, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
  KeyH imported;
  ASSERT_TRUE(tessarin::csp::ImportSubjectPublicKeyInfo(gost.h, der, static_cast<DWORD>(len), &imported.h));
  EVP_PKEY* back = tessarin::csp::KeyToEvpPkey(imported.h);
  // EVP_PKEY_eq can also return negative values, which a plain truth test would take for equality.
  EXPECT_EQ(EVP_PKEY_eq(back, key), 1);
  EVP_PKEY_free(back);
  HCRYPTKEY h = 0;
  // The GOST provider has just accepted the same bytes, so it is the provider that makes the
  // difference here.
  EXPECT_FALSE(tessarin::csp::ImportSubjectPublicKeyInfo(rsa.h, der, static_cast<DWORD>(len), &h));
  EXPECT_EQ(LastError(), Code(NTE_BAD_KEY));
  // One byte less leaves the outer DER length pointing past the end of the input.
  EXPECT_FALSE(tessarin::csp::ImportSubjectPublicKeyInfo(gost.h, der, static_cast<DWORD>(len - 1), &h));
  EXPECT_EQ(LastError(), Code(NTE_BAD_PUBLIC_KEY));
  OPENSSL_free(der);
  EVP_PKEY_free(key);
}

// The declared length of an RSA or DSS public key is that of its modulus or prime: a blob whose modulus or prime
// is shorter (its top byte zero) is refused, rather than imported as a key that cannot be exported again.
TEST(Blobs, KeysShorterThanDeclaredAreRefused) {
  // The number follows the 8-byte blob header and the key header, which has 12 bytes for RSA (8 +
  // 12 = 20) and 8 for DSS (8 + 8 = 16).
  const struct {
    DWORD type;
    ALG_ID alg;
    size_t numberAt;  // where the modulus or prime starts
  } cases[] = {{PROV_RSA_AES, CALG_RSA_SIGN, 20}, {PROV_DSS, CALG_DSS_SIGN, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Prov prov;
    ASSERT_TRUE(CryptAcquireContextW(&prov.h, nullptr, nullptr, c.type, CRYPT_VERIFYCONTEXT));
    KeyH key;
    ASSERT_TRUE(CryptGenKey(prov.h, c.alg, (1024u << 16) | CRYPT_EXPORTABLE, &key.h));
    Bytes blob = Export(key.h, PUBLICKEYBLOB);
    // For RSA the index is 20 + 1024 / 8 - 1 = 147, the last byte of the blob; for DSS it is 16 +
    // 128 - 1 = 143, the end of the prime. The blob keeps its size, so a length check alone would
    // not catch this.
    blob[c.numberAt + Le32(blob, 12) / 8 - 1] = 0;  // the most significant byte, numbers being little-endian
    HCRYPTKEY h = 0;
    EXPECT_FALSE(CryptImportKey(prov.h, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &h));
    EXPECT_EQ(LastError(), Code(NTE_BAD_DATA));
  }
}

TEST(Blobs, MalformedBlobsAreRefused) {
  Prov prov;
  ASSERT_TRUE(CryptAcquireContextW(&prov.h, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
  KeyH rsa;
  // CRYPT_EXPORTABLE is needed for the PRIVATEKEYBLOB export on the next line.
  ASSERT_TRUE(CryptGenKey(prov.h, AT_KEYEXCHANGE, CRYPT_EXPORTABLE, &rsa.h));
  Bytes pub = Export(rsa.h, PUBLICKEYBLOB), priv = Export(rsa.h, PRIVATEKEYBLOB);
  // Builds an 8-byte header, the declared key length and then `actual` filler bytes. The two
  // lengths are separate so that they can disagree: declared 16 with actual 17 gives a blob of 12
  // + 17 = 29 bytes.
  auto plain = [](ALG_ID alg, DWORD declared, size_t actual) {
    Bytes b = {PLAINTEXTKEYBLOB, CUR_BLOB_VERSION, 0, 0};
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<BYTE>(alg >> (8 * i)));
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<BYTE>(declared >> (8 * i)));
    b.resize(b.size() + actual, 0x11);
    return b;
  };
  // Each copy gets one wrong byte: offset 0 is the type, 1 the version and 8 the first byte of the
  // magic. The size stays right, so the length check cannot hide the error under test.
  Bytes badVersion = pub, badMagic = pub, badType = pub;
  badVersion[1] = 3;
  badMagic[8] = 'X';
  badType[0] = 0x42;
  struct Case {
    const char* name;
    Bytes blob;
    HCRYPTKEY with;
    HRESULT error;
  };
  const Case cases[] = {
      {"public blob cut short", Bytes(pub.begin(), pub.end() - 1), 0, NTE_BAD_LEN},
      {"public blob too long", [&] { Bytes b = pub; b.push_back(0); return b; }(), 0, NTE_BAD_LEN},
      {"private blob cut short", Bytes(priv.begin(), priv.end() - 9), 0, NTE_BAD_LEN},
      {"header only", Bytes(pub.begin(), pub.begin() + 8), 0, NTE_BAD_LEN},
      {"unknown blob type", badType, 0, NTE_BAD_TYPE},
      {"unknown version", badVersion, 0, NTE_BAD_VER},
      {"unknown magic", badMagic, 0, NTE_BAD_DATA},
      {"plain key, unknown ALG_ID", plain(0x6699, 16, 16), 0, NTE_BAD_ALGID},
      {"plain AES-128 key of 15 bytes", plain(CALG_AES_128, 15, 15), 0, NTE_BAD_LEN},
      {"plain key longer than declared", plain(CALG_AES_128, 16, 17), 0, NTE_BAD_LEN},
      {"plain key shorter than declared", plain(CALG_AES_128, 32, 16), 0, NTE_BAD_LEN},
      {"simple blob of the wrong size", [] { Bytes b = {SIMPLEBLOB, 2, 0, 0, 0x0E, 0x66, 0, 0, 0, 0xA4, 0, 0};
                                             // The 12 bytes before the encrypted key are the
                                             // header and the ALG_ID of the wrapping key. The
                                             // unwrap key is real here, so the 100-byte length is
                                             // at fault.
                                             b.resize(12 + 100); return b; }(), rsa.h, NTE_BAD_DATA},
      {"simple blob without an unwrap key", [] { Bytes b = {SIMPLEBLOB, 2, 0, 0, 0x0E, 0x66, 0, 0, 0, 0xA4, 0, 0};
                                                // Here the handle is at fault: 0x12345 was not
                                                // returned by any call in this test.
                                                b.resize(12 + 128); return b; }(), 0x12345, NTE_BAD_KEY},
  };
  for (const Case& c : cases) {
    // Starts at zero so that the last check shows that a refused import leaves no handle behind.
    HCRYPTKEY key = 0;
    EXPECT_FALSE(CryptImportKey(prov.h, c.blob.data(), static_cast<DWORD>(c.blob.size()), c.with, 0, &key)) << c.name;
    EXPECT_EQ(LastError(), Code(c.error)) << c.name;
    EXPECT_EQ(key, 0u) << c.name;
  }
  HCRYPTKEY key = 0;
  EXPECT_FALSE(CryptGenKey(prov.h, 0x6699, 0, &key));
  EXPECT_EQ(LastError(), Code(NTE_BAD_ALGID));
  EXPECT_FALSE(CryptGenKey(prov.h, CALG_G28147, 0, &key));  // not a cipher of this provider
  EXPECT_EQ(LastError(), Code(NTE_BAD_ALGID));
  // A key pair made without CRYPT_EXPORTABLE keeps its private part.
  KeyH fixed;
  ASSERT_TRUE(CryptGenKey(prov.h, AT_SIGNATURE, 0, &fixed.h));
  DWORD len = 0;
  // Even the size query, with no buffer, is refused.
  EXPECT_FALSE(CryptExportKey(fixed.h, 0, PRIVATEKEYBLOB, 0, nullptr, &len));
  EXPECT_EQ(LastError(), Code(NTE_BAD_KEY_STATE));
}

}  // namespace
