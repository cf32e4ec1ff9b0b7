// Session-key ciphers: GOST 28147-89 CBC against libgcrypt, AES through the exponent-one key import path, padding
// and chaining rules of CryptEncrypt / CryptDecrypt.
#include <gcrypt.h>

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>

#include "platform/csp/csp_internal.h"
#include "tests/common/test_env.h"
#include "tests/common/key_params.h"
#include "tests/platform_csp/csp_test_util.h"

using namespace tessarin::test::provider_kit;
using tessarin::test::KeyBytes;
using tessarin::test::KeyDword;
using tessarin::test::PlainKey;

namespace {

// libgcrypt's GOST 28147-89 in CBC mode with the S-box 1.2.643.7.1.2.5.1.1.
Bytes GcryptGostCbcDecrypt(const Bytes& key, const Bytes& iv, Bytes data) {
  // The static initializer runs once, on the first call, so the library is set up before a cipher
  // handle is opened. libgcrypt wants gcry_check_version ahead of its other calls.
  static bool ready = [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)ready;
  gcry_cipher_hd_t h;
  EXPECT_EQ(gcry_cipher_open(&h, GCRY_CIPHER_GOST28147, GCRY_CIPHER_MODE_CBC, 0), 0u);
  // The S-box has to be the one the provider's key reports as KP_CIPHEROID. With another table the
  // decryption still succeeds but gives different bytes.
  EXPECT_EQ(gcry_cipher_ctl(h, GCRYCTL_SET_SBOX, const_cast<char*>("1.2.643.7.1.2.5.1.1"), 0), 0u);
  EXPECT_EQ(gcry_cipher_setkey(h, key.data(), key.size()), 0u);
  EXPECT_EQ(gcry_cipher_setiv(h, iv.data(), iv.size()), 0u);
  // A null input of length 0 makes libgcrypt decrypt in place. The data parameter is a copy, so
  // the caller's cipher text stays intact for the CryptDecrypt check.
  EXPECT_EQ(gcry_cipher_decrypt(h, data.data(), data.size(), nullptr, 0), 0u);
  gcry_cipher_close(h);
  return data;
}

TEST(Cipher, Gost28147CbcMatchesLibgcrypt) {
  Prov prov;
  ASSERT_TRUE(CryptAcquireContextW(&prov.h, nullptr, nullptr, PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT));
  KeyH key;
  ASSERT_TRUE(CryptGenKey(prov.h, CALG_G28147, CRYPT_EXPORTABLE, &key.h));
  // ISO 10126 padding fixes only the last byte, which holds the padding length. The other padding
  // bytes may have any value, so the checks below look at the last byte alone.
  DWORD mode = CRYPT_MODE_CBCSTRICT, padding = ISO10126_PADDING;
  ASSERT_TRUE(CryptSetKeyParam(key.h, KP_MODE, reinterpret_cast<BYTE*>(&mode), 0));
  ASSERT_TRUE(CryptSetKeyParam(key.h, KP_PADDING, reinterpret_cast<BYTE*>(&padding), 0));
  EXPECT_EQ(KeyDword(key.h, KP_KEYLEN), 256u);
  EXPECT_EQ(KeyDword(key.h, KP_BLOCKLEN), 64u);
  Bytes sbox = KeyBytes(key.h, KP_CIPHEROID);
  EXPECT_STREQ(reinterpret_cast<const char*>(sbox.data()), "1.2.643.7.1.2.5.1.1");
  // The plain export works because the key was generated with CRYPT_EXPORTABLE. Key and IV
  // together are what libgcrypt needs to repeat the computation.
  Bytes raw = PlainKey(key.h), iv = KeyBytes(key.h, KP_IV);
  ASSERT_EQ(raw.size(), 32u);
  ASSERT_EQ(iv.size(), 8u);

  // Empty, one byte short of a block, exactly one block, one byte over, and a long odd length. The
  // padded sizes are 8, 8, 16, 16 and 1032 bytes.
  for (size_t length : {0, 7, 8, 9, 1025}) {
    SCOPED_TRACE(length);
    Bytes plain(length);
    for (size_t i = 0; i < length; ++i) plain[i] = static_cast<BYTE>(i * 7 + 1);
    KeyH enc;
    // Encryption moves the chaining state of a key handle on, so each direction works on a fresh
    // duplicate. The original key never encrypts and keeps its starting IV for the next length.
    ASSERT_TRUE(CryptDuplicateKey(key.h, nullptr, 0, &enc.h));
    EXPECT_EQ(KeyBytes(enc.h, KP_IV), iv);
    // Whole blocks first (not final), then the rest with the final flag: one CBC chain.
    size_t head = length / 16 * 8;
    Bytes buffer = plain;
    // Padding adds between 1 and 8 bytes, so 8 spare bytes are enough for every length.
    buffer.resize(length + 8);
    // For 1025 bytes head is 1025 / 16 * 8 = 512 and the tail is 513. For the four shorter lengths
    // head is 0, so the first call then shows that an empty non-final call is accepted and leaves
    // the chain unchanged.
    DWORD len = static_cast<DWORD>(head);
    ASSERT_TRUE(CryptEncrypt(enc.h, 0, FALSE, 0, buffer.data(), &len, static_cast<DWORD>(buffer.size())));
    DWORD tail = static_cast<DWORD>(length - head);
    ASSERT_TRUE(CryptEncrypt(enc.h, 0, TRUE, 0, buffer.data() + head, &tail, static_cast<DWORD>(buffer.size() - head)));
    buffer.resize(head + tail);
    // A length that is already a multiple of 8 gets a whole block of padding: 8 bytes become 16,
    // while 7 become 8.
    EXPECT_EQ(buffer.size(), 8 * (length / 8 + 1));

    Bytes decrypted = GcryptGostCbcDecrypt(raw, iv, buffer);
    BYTE pad = decrypted.back();
    ASSERT_GE(pad, 1);
    ASSERT_LE(pad, 8);
    EXPECT_EQ(decrypted.size() - pad, length);
    EXPECT_EQ(Bytes(decrypted.begin(), decrypted.begin() + length), plain);

    KeyH dec;
    ASSERT_TRUE(CryptDuplicateKey(key.h, nullptr, 0, &dec.h));
    // The length goes in as cipher text size and comes back without the padding, as the data is
    // decrypted in place.
    len = static_cast<DWORD>(buffer.size());
    ASSERT_TRUE(CryptDecrypt(dec.h, 0, TRUE, 0, buffer.data(), &len));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + len), plain);
  }
}

TEST(Cipher, GostNewKeysHaveTheirOwnIv) {
  Prov prov;
  ASSERT_TRUE(CryptAcquireContextW(&prov.h, nullptr, nullptr, PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT));
  KeyH a, b;
  ASSERT_TRUE(CryptGenKey(prov.h, CALG_G28147, 0, &a.h));
  ASSERT_TRUE(CryptGenKey(prov.h, CALG_G28147, 0, &b.h));
  // Both keys come from the same provider context, so a fixed or per-context IV would make these
  // two equal.
  EXPECT_NE(KeyBytes(a.h, KP_IV), KeyBytes(b.h, KP_IV));
  // Not exportable without CRYPT_EXPORTABLE.
  DWORD len = 0;
  // Even the size query with a null buffer has to fail, before any key bytes are asked for.
  EXPECT_FALSE(CryptExportKey(a.h, 0, PLAINTEXTKEYBLOB, 0, nullptr, &len));
}

// The engine's way of importing a raw AES key: an RSA key whose exponents are 1, and a SIMPLEBLOB built by hand.
TEST(Cipher, AesThroughExponentOneSimpleBlob) {
  Prov prov;
  ASSERT_TRUE(CryptAcquireContextW(&prov.h, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
  KeyH rsa;
  ASSERT_TRUE(CryptGenKey(prov.h, AT_KEYEXCHANGE, CRYPT_EXPORTABLE, &rsa.h));
  EXPECT_EQ(KeyDword(rsa.h, KP_KEYLEN), 1024u);
  DWORD len = 0;
  ASSERT_TRUE(CryptExportKey(rsa.h, 0, PRIVATEKEYBLOB, 0, nullptr, &len));
  Bytes priv(len);
  ASSERT_TRUE(CryptExportKey(rsa.h, 0, PRIVATEKEYBLOB, 0, priv.data(), &len));
  // The offsets below depend on this layout: 20 header bytes, the modulus (128), five half-size
  // values (5 * 64) and the private exponent (128), which makes 20 + 576 = 596 for a 1024-bit key.
  ASSERT_EQ(len, 20u + 9 * 1024 / 16);
  const size_t n = 128, half = 64;
  // Numbers in the blob are little-endian, so the value 1 is a first byte of 1 followed by zeros.
  auto setOne = [&](size_t offset, size_t size) {
    std::memset(priv.data() + offset, 0, size);
    priv[offset] = 1;
  };
  // Sets the public exponent, the two CRT exponents and the private exponent to 1, at offsets 16,
  // 276, 340 and 468. RSA with such a key returns its input unchanged, so the wrapped block can be
  // written in plain.
  setOne(16, 4);
  setOne(20 + n + 2 * half, half);
  setOne(20 + n + 3 * half, half);
  setOne(20 + n + 5 * half, n);
  KeyH identity;
  ASSERT_TRUE(CryptImportKey(prov.h, priv.data(), len, 0, 0, &identity.h)) << std::hex << GetLastError();

  Bytes aesKey = FromHex("2b3f4c92420bce57e3989dce43c2c7c5");
  Bytes block(n);  // big-endian PKCS#1 v1.5 type 2 block, then reversed into the blob
  block[1] = 2;
  // The filler runs from index 2 to 110 and must not contain a zero, because the first zero after
  // it ends the padding; "| 1" ensures that. Index 111 stays 0 as the separator and the key fills
  // 112 to 127.
  for (size_t i = 2; i < n - 17; ++i) block[i] = static_cast<BYTE>(i | 1);
  std::memcpy(block.data() + n - 16, aesKey.data(), 16);
  Bytes simple = {SIMPLEBLOB, CUR_BLOB_VERSION, 0, 0, 0x0E, 0x66, 0, 0, 0x00, 0xA4, 0, 0};
  // CryptoAPI stores the RSA block least significant byte first, hence the reversed copy.
  simple.insert(simple.end(), block.rbegin(), block.rend());
  KeyH aes;
  ASSERT_TRUE(CryptImportKey(prov.h, simple.data(), static_cast<DWORD>(simple.size()), identity.h, CRYPT_EXPORTABLE,
                             &aes.h))
      << std::hex << GetLastError();
  EXPECT_EQ(PlainKey(aes.h), aesKey);
  EXPECT_EQ(KeyDword(aes.h, KP_BLOCKLEN), 128u);

  // NIST SP 800-38A F.2.1, first block.
  Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
  ASSERT_TRUE(CryptSetKeyParam(aes.h, KP_IV, iv.data(), 0));
  Bytes data = FromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  DWORD dataLen = static_cast<DWORD>(data.size());
  // The data is two whole blocks and the call is not final, so no padding is added and a buffer of
  // exactly 32 bytes is enough. The second block of the expected text also checks the chaining.
  ASSERT_TRUE(CryptEncrypt(aes.h, 0, FALSE, 0, data.data(), &dataLen, dataLen));
  EXPECT_EQ(Hex(data), "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
}

TEST(Cipher, FinalBlockAndLengthRules) {
  Prov prov;
  ASSERT_TRUE(CryptAcquireContextW(&prov.h, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
  KeyH key;
  ASSERT_TRUE(CryptGenKey(prov.h, CALG_AES_128, 0, &key.h));
  Bytes data(32, 0x5A);
  // Without the final flag nothing is padded, so 7 bytes cannot be encrypted with 16-byte blocks.
  DWORD len = 7;
  EXPECT_FALSE(CryptEncrypt(key.h, 0, FALSE, 0, data.data(), &len, 32));
  EXPECT_EQ(LastError(), Code(NTE_BAD_DATA));
  // A final call on a full block adds another block of padding: 16 bytes need 32. The 16-byte
  // buffer is too small, and the needed size comes back in len.
  len = 16;
  EXPECT_FALSE(CryptEncrypt(key.h, 0, TRUE, 0, data.data(), &len, 16));
  EXPECT_EQ(LastError(), ERROR_MORE_DATA);
  EXPECT_EQ(len, 32u);
  len = 16;
  // With a null buffer the same call is a size query: it succeeds and reports the same 32 bytes.
  ASSERT_TRUE(CryptEncrypt(key.h, 0, TRUE, 0, nullptr, &len, 0));
  EXPECT_EQ(len, 32u);

  // A last block whose padding byte is 0, or larger than the block, is refused.
  for (BYTE badPad : {0x00, 0x11}) {
    Bytes block(16, badPad);
    len = 16;
    KeyH enc, dec;
    ASSERT_TRUE(CryptDuplicateKey(key.h, nullptr, 0, &enc.h));
    // Encrypting without the final flag keeps the chosen last byte, as no padding is added. The
    // final decryption then reads 0x00 or 0x11 (17, one more than the block size) as the padding
    // length.
    ASSERT_TRUE(CryptEncrypt(enc.h, 0, FALSE, 0, block.data(), &len, 16));
    ASSERT_TRUE(CryptDuplicateKey(key.h, nullptr, 0, &dec.h));
    EXPECT_FALSE(CryptDecrypt(dec.h, 0, TRUE, 0, block.data(), &len));
    EXPECT_EQ(LastError(), Code(NTE_BAD_DATA));
  }
}

TEST(Cipher, FinalLengthBeyondADwordIsRefused) {
  // Padding a final block of 0xFFFFFFF0 bytes gives a length no DWORD holds: it must not wrap to a small one.
  Prov prov;
  ASSERT_TRUE(CryptAcquireContextW(&prov.h, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
  KeyH key;
  ASSERT_TRUE(CryptGenKey(prov.h, CALG_AES_128, 0, &key.h));
  // The value is a multiple of 16, so padding adds a full block: 0xFFFFFFF0 + 16 = 0x100000000,
  // which would wrap to 0 in 32 bits.
  constexpr DWORD kHuge = 0xFFFFFFF0u;
  DWORD len = kHuge;
  EXPECT_FALSE(CryptEncrypt(key.h, 0, TRUE, 0, nullptr, &len, 0));
  EXPECT_EQ(LastError(), Code(NTE_BAD_LEN));
  // The same call on a buffer of that size (reserved, inaccessible: nothing may be written) fails the same way.
  void* buffer = ::mmap(nullptr, size_t{kHuge} + 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(buffer, MAP_FAILED);
  len = kHuge;
  // Touching the mapping would crash the test, so the length has to be refused before the data is
  // read or written.
  EXPECT_FALSE(CryptEncrypt(key.h, 0, TRUE, 0, static_cast<BYTE*>(buffer), &len, kHuge));
  EXPECT_EQ(LastError(), Code(NTE_BAD_LEN));
  ::munmap(buffer, size_t{kHuge} + 4096);
}

TEST(Cipher, RsaOaepDecryptsWithOpenssl) {
  EVP_PKEY* key = MakeKey(EVP_PKEY_RSA, "2048");
  ASSERT_TRUE(tessarin::csp::CreateKeyContainer(u"rsa-oaep", u"", PROV_RSA_AES, AT_KEYEXCHANGE, key, 0, nullptr));
  Prov prov;
  // The container was created for PROV_RSA_AES and is opened as PROV_RSA_FULL, so the test also
  // needs it to be found across the two RSA provider types.
  ASSERT_TRUE(CryptAcquireContextW(&prov.h, u"rsa-oaep", nullptr, PROV_RSA_FULL, 0));
  KeyH kx;
  ASSERT_TRUE(CryptGetUserKey(prov.h, AT_KEYEXCHANGE, &kx.h));
  Bytes buffer = Str("session key bytes");
  buffer.resize(256);
  // The text has 17 bytes; the buffer has 256 because RSA output is as long as the 2048-bit
  // modulus.
  DWORD len = 17;
  ASSERT_TRUE(CryptEncrypt(kx.h, 0, TRUE, CRYPT_OAEP, buffer.data(), &len, 256));
  ASSERT_EQ(len, 256u);
  // CryptEncrypt returns RSA cipher text least significant byte first, while openssl reads it most
  // significant byte first. The buffer itself keeps its order for CryptDecrypt below.
  Bytes be(buffer.rbegin(), buffer.rend());
  auto in = WriteBytes(be, "oaep.bin");
  auto out = tessarin::test::TempRoot() / "oaep.out";
  auto priv = WritePrivatePem(key, "oaep.key.pem");
  ASSERT_EQ(Openssl("pkeyutl -decrypt -inkey " + priv.string() + " -pkeyopt rsa_padding_mode:oaep -in " + in.string() +
                    " -out " + out.string()),
            0);
  EXPECT_EQ(ReadBytes(out), Str("session key bytes"));
  // And back: our decryption of what we encrypted.
  ASSERT_TRUE(CryptDecrypt(kx.h, 0, TRUE, CRYPT_OAEP, buffer.data(), &len));
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + len), Str("session key bytes"));
  EVP_PKEY_free(key);
}

}  // namespace
