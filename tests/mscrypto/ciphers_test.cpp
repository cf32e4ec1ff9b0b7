// Block cipher transforms: AES and Triple DES agree with the openssl command line in both directions and exchange
// EncryptedData documents with the xmlsec1 command line, corrupt or short cipher text fails without output, and GOST 28147-89 encrypts with the CSP key's IV and decrypts under the
// transported key.
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <xmlsec/membuf.h>
#include <xmlsec/xmlenc.h>
#include <xmlsec/transforms.h>

#include "tests/common/key_params.h"
#include "tests/common/test_env.h"
#include "tests/mscrypto/cipher_support.h"
#include "tests/mscrypto/engine_fixture.h"
#include "tests/mscrypto/symkey_support.h"

#include <xmlsec/errors.h>

namespace tessarin::test {
namespace {

// The getters are kept as function pointers and called inside the tests, so building the table
// during static initialisation calls nothing in xmlsec before the engine has been started.
struct Cipher {
  xmlSecTransformId (*klass)();
  xmlSecKeyDataId (*keyData)();
  size_t keySize;
  // In bytes. With CBC this is also the length of the IV that leads the cipher text, so the tests
  // use it both to split the output and to work out its size.
  size_t block;
  const char* openssl;
};

// The AES rows share one key data klass, so what tells their keys apart is the number of raw bytes
// read. Triple DES takes three 8-byte keys in one run of 24 bytes.
const Cipher kCiphers[] = {
    {xmlSecMSCryptoTransformAes128CbcGetKlass, xmlSecMSCryptoKeyDataAesGetKlass, 16, 16, "aes-128-cbc"},
    {xmlSecMSCryptoTransformAes192CbcGetKlass, xmlSecMSCryptoKeyDataAesGetKlass, 24, 16, "aes-192-cbc"},
    {xmlSecMSCryptoTransformAes256CbcGetKlass, xmlSecMSCryptoKeyDataAesGetKlass, 32, 16, "aes-256-cbc"},
    {xmlSecMSCryptoTransformDes3CbcGetKlass, xmlSecMSCryptoKeyDataDesGetKlass, 24, 8, "des-ede3-cbc"},
};

TEST(Ciphers, AesAndTripleDesAgreeWithOpensslBothWays) {
  Forged dir;
  for (const Cipher& c : kCiphers) {
    const Bytes keyBytes = Pattern(c.keySize, 7);
    xmlSecKeyPtr key = RawKey(c.keyData(), keyBytes);
    // For AES these are empty input, one byte short of a block, exactly one block, and two blocks
    // plus one byte. For the 8-byte block of Triple DES, 15 is one short of two blocks and 16
    // fills two.
    for (size_t length : {0u, 15u, 16u, 33u}) {
      SCOPED_TRACE(std::string(c.openssl) + " " + std::to_string(length));
      const Bytes plain = Pattern(length, 1);

      // Here to there: IV block, then the padded data; openssl without padding sees the XML Encryption padding.
      const std::optional<Bytes> sealed = RunCipher(c.klass(), key, true, plain);
      ASSERT_TRUE(sealed.has_value());
      // Padding adds at least one byte, so full blocks grow by a whole block. With AES, 15 bytes
      // give 16 + 16 = 32 and 16 bytes give 16 + 32 = 48. A wrong size ends the test before the
      // output is split at the block boundary below.
      ASSERT_EQ(sealed->size(), c.block + (length / c.block + 1) * c.block);
      const Bytes iv(sealed->begin(), sealed->begin() + c.block);
      WriteBytes(dir.Path("ct"), Bytes(sealed->begin() + c.block, sealed->end()));
      dir.Run(std::string("enc -d -") + c.openssl + " -nopad -K " + HexOf(keyBytes) + " -iv " + HexOf(iv) + " -in " +
              dir.P("ct") + " -out " + dir.P("pt"));
      const Bytes opened = ReadBytes(dir.Path("pt"));
      ASSERT_EQ(opened.size(), sealed->size() - c.block);
      // The last byte holds the padding count. For 33 bytes under AES the opened data is 48 bytes
      // and the count 15; under Triple DES it is 40 bytes and the count 7. The values of the other
      // padding bytes are left open by XML Encryption, so they are not checked.
      const size_t padding = opened.back();
      EXPECT_EQ(padding, opened.size() - length);
      EXPECT_EQ(Bytes(opened.begin(), opened.begin() + length), plain);

      // There to here: openssl's PKCS#7 padding is one of the XML Encryption paddings.
      const Bytes theirIv = Pattern(c.block, 99);
      WriteBytes(dir.Path("in"), plain);
      dir.Run(std::string("enc -e -") + c.openssl + " -K " + HexOf(keyBytes) + " -iv " + HexOf(theirIv) + " -in " +
              dir.P("in") + " -out " + dir.P("ct2"));
      // The decrypting transform takes its IV from the front of its input, while openssl writes
      // the cipher text without the IV, so the IV is put in front by hand.
      Bytes theirs = theirIv;
      const Bytes body = ReadBytes(dir.Path("ct2"));
      theirs.insert(theirs.end(), body.begin(), body.end());
      EXPECT_EQ(RunCipher(c.klass(), key, false, theirs), plain);
    }
    xmlSecKeyDestroy(key);
  }
  // The report list outlives a test. Emptying it here keeps leftover reports from satisfying a
  // later test that looks for a text.
  TakeErrors();
}

TEST(Ciphers, CorruptOrShortCipherTextFailsWithoutOutput) {
  Forged dir;
  const Bytes keyBytes = Pattern(16, 3);
  xmlSecKeyPtr key = RawKey(xmlSecMSCryptoKeyDataAesId, keyBytes);
  const Bytes iv = Pattern(16, 5);
  // A last block whose plain padding byte is 0 or larger than the block.
  for (BYTE badPadding : {0x00, 0x11, 0xFF}) {
    SCOPED_TRACE(static_cast<int>(badPadding));
    Bytes block = Pattern(16, 9);
    // For a 16-byte block the count must lie between 1 and 16; 0x11 is 17, the first value above
    // that range.
    block[15] = badPadding;
    WriteBytes(dir.Path("in"), block);
    // With -nopad the 16 bytes encrypt to exactly 16 bytes. Otherwise openssl would append a
    // correct padding block, and the chosen byte would no longer be the last one.
    dir.Run("enc -e -aes-128-cbc -nopad -K " + HexOf(keyBytes) + " -iv " + HexOf(iv) + " -in " + dir.P("in") +
            " -out " + dir.P("ct"));
    Bytes data = iv;
    const Bytes body = ReadBytes(dir.Path("ct"));
    data.insert(data.end(), body.begin(), body.end());
    // Comparing with nullopt tells a failure from a decryption that succeeds with empty output,
    // which would be an engaged optional.
    EXPECT_EQ(RunCipher(xmlSecMSCryptoTransformAes128CbcGetKlass(), key, false, data), std::nullopt);
    // The text shows that the padding check was what failed. Taking the reports also clears them
    // for the next round.
    EXPECT_TRUE(Reported(TakeErrors(), "Input data padding"));
  }

  // The sizes count the IV. 0 and 8 bytes cannot fill the 16-byte IV, so the transform never gets
  // started; 16 leaves no cipher text after it, and 40 leaves 24 bytes, one and a half blocks.
  const struct {
    size_t size;
    const char* reported;
  } shortInputs[] = {
      {0, "not enough data to initialize transform"},
      {8, "not enough data to initialize transform"},
      {16, "'Input data'"},  // the IV alone
      {40, "'Input data'"},  // not a whole number of blocks
  };
  for (const auto& s : shortInputs) {
    SCOPED_TRACE(s.size);
    EXPECT_EQ(RunCipher(xmlSecMSCryptoTransformAes128CbcGetKlass(), key, false, Pattern(s.size, 1)), std::nullopt);
    EXPECT_TRUE(Reported(TakeErrors(), s.reported));
  }
  xmlSecKeyDestroy(key);
}

TEST(Ciphers, KeyDataLongerThanTheKeyIsCutAndShorterIsRefused) {
  const Bytes long40 = Pattern(40, 11);
  xmlSecKeyPtr longKey = RawKey(xmlSecMSCryptoKeyDataAesId, long40);
  // The first 32 bytes of the long key, which is the part AES-256 is expected to use.
  xmlSecKeyPtr exact = RawKey(xmlSecMSCryptoKeyDataAesId, Bytes(long40.begin(), long40.begin() + 32));
  const Bytes plain = Pattern(20, 2);
  const std::optional<Bytes> sealed = RunCipher(xmlSecMSCryptoTransformAes256CbcGetKlass(), longKey, true, plain);
  ASSERT_TRUE(sealed.has_value());
  // Encrypting with 40 bytes and decrypting with their first 32 restores the plain text, so the
  // last 8 bytes had no influence on the cipher.
  EXPECT_EQ(RunCipher(xmlSecMSCryptoTransformAes256CbcGetKlass(), exact, false, *sealed), plain);

  // A 16-byte key passes xmlsec's key match for AES-256 only if its size is not checked; setting it is refused.
  xmlSecKeyPtr shortKey = RawKey(xmlSecMSCryptoKeyDataAesId, Pattern(16, 1));
  EXPECT_EQ(SetKeyRefusal(xmlSecMSCryptoTransformAes256CbcGetKlass(), shortKey), XMLSEC_ERRORS_R_INVALID_KEY_DATA_SIZE);
  for (xmlSecKeyPtr k : {longKey, exact, shortKey}) xmlSecKeyDestroy(k);
}

TEST(Ciphers, GostEncryptsWithTheCspIvAndTheTransportedKeyDecrypts) {
  xmlSecKeyPtr sender = GenerateGostKey();
  ASSERT_NE(sender, nullptr);
  HCRYPTKEY probe = 0;
  HCRYPTPROV probeProv = 0;
  // The call hands over a key handle and a provider handle, and both are released below, the key
  // before the provider it belongs to.
  ASSERT_EQ(xmlSecMSCryptoKeyDataGost28147GetKeyHandle(sender, TRUE, &probe, &probeProv), 0);
  const Bytes cspIv = KeyBytes(probe, KP_IV);
  CryptDestroyKey(probe);
  CryptReleaseContext(probeProv, 0);

  // Empty input, one byte short of the 8-byte block, exactly one block, and 128 blocks plus one
  // byte.
  for (size_t length : {0u, 7u, 8u, 1025u}) {
    SCOPED_TRACE(length);
    const Bytes plain = Pattern(length, 4);
    const std::optional<Bytes> sealed = RunCipher(xmlSecMSCryptoTransformGost28147GetKlass(), sender, true, plain);
    ASSERT_TRUE(sealed.has_value());
    // The IV takes 8 bytes and the padding adds 1 to 8. So 7 bytes give 8 + 8 = 16, 8 bytes give 8
    // + 16 = 24, and 1025 bytes give 8 + 129 * 8 = 1040.
    ASSERT_EQ(sealed->size(), 8 + (length / 8 + 1) * 8);
    EXPECT_EQ(Bytes(sealed->begin(), sealed->begin() + 8), cspIv);

    xmlSecKeyPtr receiver = xmlSecKeyCreate();
    // The receiver starts as an empty key and gets its key material through the transported form
    // alone, so a correct decryption shows that this form carries all that is needed.
    ASSERT_EQ(GostBinRead(receiver, IssueLikeTheKeyTransport(sender)), 0);
    EXPECT_EQ(RunCipher(xmlSecMSCryptoTransformGost28147GetKlass(), receiver, false, *sealed), plain);
    // Cut short of a whole block: the final step refuses it.
    Bytes cut(sealed->begin(), sealed->end() - 3);
    EXPECT_EQ(RunCipher(xmlSecMSCryptoTransformGost28147GetKlass(), receiver, false, cut), std::nullopt);
    EXPECT_TRUE(Reported(TakeErrors(), "'Input data'"));
    xmlSecKeyDestroy(receiver);
  }

  // A last block whose plain padding count is 0 or larger than the block, made with the CSP key without its
  // padding: the CSP refuses it, so the transform yields nothing.
  xmlSecKeyPtr receiver = xmlSecKeyCreate();
  ASSERT_EQ(GostBinRead(receiver, IssueLikeTheKeyTransport(sender)), 0);
  // 0x09 is one more than the 8-byte block can hold.
  for (BYTE badPadding : {0x00, 0x09, 0xFF}) {
    SCOPED_TRACE(static_cast<int>(badPadding));
    HCRYPTKEY raw = 0;
    HCRYPTPROV rawProv = 0;
    // The block decrypts behind cspIv only if its encryption started from that IV, so the handle
    // is fetched anew in every round and not reused after an encryption has advanced its chaining
    // state.
    ASSERT_EQ(xmlSecMSCryptoKeyDataGost28147GetKeyHandle(sender, TRUE, &raw, &rawProv), 0);
    Bytes block = Pattern(8, 6);
    block[7] = badPadding;
    DWORD len = 8;
    // Final is FALSE, so CryptEncrypt adds no padding and the 8-byte buffer is enough for
    // encryption in place. With TRUE a whole padding block would be added and the bad count would
    // not be in the last block.
    ASSERT_TRUE(CryptEncrypt(raw, 0, FALSE, 0, block.data(), &len, 8));
    CryptDestroyKey(raw);
    CryptReleaseContext(rawProv, 0);
    Bytes data = cspIv;
    data.insert(data.end(), block.begin(), block.end());
    EXPECT_EQ(RunCipher(xmlSecMSCryptoTransformGost28147GetKlass(), receiver, false, data), std::nullopt);
    // No function is passed to Reported, so this name is looked for in the message and subject of
    // the reports.
    EXPECT_TRUE(Reported(TakeErrors(), "xmlSecMSCryptoGost28147CipherFinal"));
  }
  xmlSecKeyDestroy(receiver);
  xmlSecKeyDestroy(sender);
}

// An EncryptedData template of the cipher with the key named k.
std::string EncryptedDataTemplate(const std::string& cipher) {
  // The empty CipherValue is filled in by the encrypting side. The key name k is the one given in
  // the xmlsec1 options, such as --aeskey:k, and lets xmlsec1 find the key.
  return "<EncryptedData xmlns=\"" + std::string(kXenc) + "\"><EncryptionMethod Algorithm=\"" + kXenc + cipher +
         "\"/><KeyInfo xmlns=\"" + kDs + "\"><KeyName>k</KeyName></KeyInfo><CipherData><CipherValue/></CipherData>"
         "</EncryptedData>";
}

TEST(Ciphers, AesAndTripleDesDocumentsExchangeWithXmlsec1) {
  Forged dir;
  const struct {
    const char* cipher;
    const char* option;
    size_t keySize;
    xmlSecKeyDataId (*keyData)();
  } cases[] = {{"aes128-cbc", "--aeskey:k", 16, xmlSecMSCryptoKeyDataAesGetKlass},
               {"aes256-cbc", "--aeskey:k", 32, xmlSecMSCryptoKeyDataAesGetKlass},
               {"tripledes-cbc", "--deskey:k", 24, xmlSecMSCryptoKeyDataDesGetKlass}};
  // 1000 bytes are 62 and a half AES blocks but exactly 125 Triple DES blocks, so both a partial
  // and a whole block of padding occur.
  const Bytes plain = Pattern(1000, 17);
  WriteBytes(dir.Path("plain.bin"), plain);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cipher);
    const Bytes keyBytes = Pattern(c.keySize, 21);
    WriteBytes(dir.Path("key.bin"), keyBytes);
    WriteFile(dir.Path("template.xml"), EncryptedDataTemplate(c.cipher));
    const std::string keyOption = std::string(" ") + c.option + " " + dir.P("key.bin");
    xmlSecKeyPtr key = RawKey(c.keyData(), keyBytes);

    // Encrypted by xmlsec1, decrypted here.
    std::string out;
    ASSERT_EQ(RunCommand("xmlsec1 --encrypt" + keyOption + " --binary-data " + dir.P("plain.bin") + " --output " +
                             dir.P("theirs.xml") + " " + dir.P("template.xml") + " 2>&1",
                         &out),
              0)
        << out;
    {
      Doc doc(ReadFile(dir.Path("theirs.xml")));
      xmlSecEncCtxPtr ctx = xmlSecEncCtxCreate(nullptr);
      // The context destroys its encKey along with itself. The duplicate keeps key alive for the
      // other direction.
      ctx->encKey = xmlSecKeyDuplicate(key);
      xmlSecBufferPtr result = xmlSecEncCtxDecryptToBuffer(ctx, xmlDocGetRootElement(doc.doc));
      ASSERT_NE(result, nullptr);
      // The buffer belongs to the context, so it is compared before the context is destroyed.
      EXPECT_EQ(Bytes(xmlSecBufferGetData(result), xmlSecBufferGetData(result) + xmlSecBufferGetSize(result)), plain);
      xmlSecEncCtxDestroy(ctx);
    }

    // Encrypted here, decrypted by xmlsec1.
    {
      Doc doc(EncryptedDataTemplate(c.cipher));
      xmlSecEncCtxPtr ctx = xmlSecEncCtxCreate(nullptr);
      ctx->encKey = xmlSecKeyDuplicate(key);
      // Encryption fills the parsed template in place, so doc.Text() afterwards gives the finished
      // document.
      ASSERT_EQ(xmlSecEncCtxBinaryEncrypt(ctx, xmlDocGetRootElement(doc.doc), plain.data(),
                                          static_cast<xmlSecSize>(plain.size())),
                0);
      xmlSecEncCtxDestroy(ctx);
      WriteFile(dir.Path("ours.xml"), doc.Text());
    }
    ASSERT_EQ(RunCommand("xmlsec1 --decrypt" + keyOption + " --output " + dir.P("decrypted.bin") + " " +
                             dir.P("ours.xml") + " 2>&1",
                         &out),
              0)
        << out;
    EXPECT_EQ(ReadBytes(dir.Path("decrypted.bin")), plain);
    xmlSecKeyDestroy(key);
  }
  TakeErrors();
}

}  // namespace
}  // namespace tessarin::test
