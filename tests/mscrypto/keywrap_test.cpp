// Key wrap transforms: AES key wrap gives the RFC 3394 vectors, Triple DES key wrap follows RFC 3217 as the openssl
// command line reproduces it step by step, altered wrapped keys and wrong wrapping keys fail the integrity check,
// and EncryptedKey documents exchange with the xmlsec1 command line both ways.
#include <algorithm>
#include <optional>
#include <string>

#include <xmlsec/xmlenc.h>
#include <xmlsec/errors.h>

#include "tests/common/test_env.h"
#include "tests/mscrypto/cipher_support.h"
#include "tests/mscrypto/engine_fixture.h"

namespace tessarin::test {
namespace {

// RFC 3394 section 4: the wrapping key is 00 01 02 ..., the key data the first bytes of kKeyData.
const char* const kKeyData = "00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F";

// Gives 00 01 02 and so on, the form of the RFC 3394 wrapping keys: Counting(16) ends in 0F.
// Values would start again at 00 after 256 bytes.
Bytes Counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(i);
  return b;
}

TEST(KeyWraps, AesWrapGivesTheRfc3394VectorsAndUnwrapsThem) {
  // The kek and data columns are sizes in bytes. AES key wrap adds one 8-byte integrity block, so
  // 16 bytes of key data give 24 wrapped bytes (48 hex digits) and 32 give 40.
  const struct {
    xmlSecTransformId (*klass)();
    size_t kek;
    size_t data;
    const char* wrapped;
  } vectors[] = {
      {xmlSecMSCryptoTransformKWAes128GetKlass, 16, 16, "1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5"},
      {xmlSecMSCryptoTransformKWAes192GetKlass, 24, 16, "96778B25AE6CA435F92B5B97C050AED2468AB8A17AD84E5D"},
      {xmlSecMSCryptoTransformKWAes256GetKlass, 32, 16, "64E8C3F9CE0F5BA263E9777905818A2A93C8191E7D6E8AE7"},
      {xmlSecMSCryptoTransformKWAes192GetKlass, 24, 24,
       "031D33264E15D33268F24EC260743EDCE1C6C7DDEE725A936BA814915C6762D2"},
      {xmlSecMSCryptoTransformKWAes256GetKlass, 32, 24,
       "A8F9BC1612C68B3FF6E6F4FBE30E71E4769C8B80A32CB8958CD5D17D6B254DA1"},
      {xmlSecMSCryptoTransformKWAes256GetKlass, 32, 32,
       "28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21"},
  };
  const Bytes keyData = FromHex(kKeyData);
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.wrapped);
    xmlSecKeyPtr kek = RawKey(xmlSecMSCryptoKeyDataAesId, Counting(v.kek));
    const Bytes data(keyData.begin(), keyData.begin() + static_cast<long>(v.data));
    // AES key wrap uses no random input, so the output can be compared with a fixed vector; Triple
    // DES key wrap below needs another approach.
    EXPECT_EQ(RunCipher(v.klass(), kek, true, data), FromHex(v.wrapped));
    EXPECT_EQ(RunCipher(v.klass(), kek, false, FromHex(v.wrapped)), data);
    xmlSecKeyDestroy(kek);
  }

  // A single 64-bit block is wrapped by one AES encryption of the initial value and the block.
  Forged dir;
  xmlSecKeyPtr kek = RawKey(xmlSecMSCryptoKeyDataAesId, Counting(16));
  const Bytes block = Pattern(8, 3);
  // Eight A6 bytes are the default initial value of RFC 3394. Followed by the 8-byte block they
  // fill exactly one 16-byte AES block.
  Bytes plain = FromHex("A6A6A6A6A6A6A6A6");
  plain.insert(plain.end(), block.begin(), block.end());
  WriteBytes(dir.Path("in"), plain);
  // Without nopad, openssl would append a whole padding block and the output would be 32 bytes
  // instead of 16.
  dir.Run("enc -e -aes-128-ecb -nopad -K " + HexOf(Counting(16)) + " -in " + dir.P("in") + " -out " + dir.P("out"));
  EXPECT_EQ(RunCipher(xmlSecMSCryptoTransformKWAes128GetKlass(), kek, true, block), ReadBytes(dir.Path("out")));
  EXPECT_EQ(RunCipher(xmlSecMSCryptoTransformKWAes128GetKlass(), kek, false, ReadBytes(dir.Path("out"))), block);
  xmlSecKeyDestroy(kek);
}

// Triple DES CBC without padding by the openssl command line.
Bytes OpensslDes3(Forged& dir, bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& data) {
  // The data must be a whole number of 8-byte blocks because padding is off. The same two file
  // names serve each call, so the output is read back before returning and a later call may
  // overwrite it.
  WriteBytes(dir.Path("des-in"), data);
  dir.Run(std::string("enc ") + (encrypt ? "-e" : "-d") + " -des-ede3-cbc -nopad -K " + HexOf(key) + " -iv " +
          HexOf(iv) + " -in " + dir.P("des-in") + " -out " + dir.P("des-out"));
  return ReadBytes(dir.Path("des-out"));
}

// The first 8 bytes of SHA-1 by the openssl command line.
Bytes OpensslIcv(Forged& dir, const Bytes& key) {
  WriteBytes(dir.Path("sha-in"), key);
  // The binary option writes the raw 20-byte digest instead of hex text, so the first 8 bytes
  // taken below are digest bytes.
  dir.Run("dgst -sha1 -binary -out " + dir.P("sha-out") + " " + dir.P("sha-in"));
  const Bytes digest = ReadBytes(dir.Path("sha-out"));
  return Bytes(digest.begin(), digest.begin() + 8);
}

// Takes its argument by value, so the caller's bytes keep their order. Reversing twice restores
// the input, which is why wrapping and unwrapping can share this step.
Bytes Reversed(Bytes b) {
  std::reverse(b.begin(), b.end());
  return b;
}

// The random IV makes the wrapped bytes unpredictable, so they are not compared with a vector.
// Instead openssl takes our output apart and the pieces are checked, then openssl builds a wrapped
// key that the transform has to open.
TEST(KeyWraps, TripleDesWrapFollowsRfc3217BothWays) {
  Forged dir;
  const Bytes kekBytes = Pattern(24, 5);
  // The constant IV that RFC 3217 prescribes for the second, outer encryption; both sides must use
  // the same one.
  const Bytes secondIv = FromHex("4ADDA22C79E82105");
  xmlSecKeyPtr kek = RawKey(xmlSecMSCryptoKeyDataDesId, kekBytes);
  // A Triple DES content key, and an AES-128 one: any whole number of 64-bit blocks is wrapped.
  for (const Bytes& cek : {Pattern(24, 9), Pattern(16, 40)}) {
    SCOPED_TRACE(cek.size());
    const std::optional<Bytes> wrapped = RunCipher(xmlSecMSCryptoTransformKWDes3GetKlass(), kek, true, cek);
    ASSERT_TRUE(wrapped.has_value());
    // The overhead is an 8-byte IV and an 8-byte checksum, so 24 bytes become 40 and 16 become 32.
    // Being an ASSERT, it also protects the fixed offsets used below.
    ASSERT_EQ(wrapped->size(), cek.size() + 16);
    // A fresh random IV each time.
    EXPECT_NE(RunCipher(xmlSecMSCryptoTransformKWDes3GetKlass(), kek, true, cek), wrapped);
    EXPECT_EQ(RunCipher(xmlSecMSCryptoTransformKWDes3GetKlass(), kek, false, *wrapped), cek);

    // Opened step by step there: the fixed IV, the reversal, the random IV, then CEK || ICV.
    const Bytes temp2 = Reversed(OpensslDes3(dir, false, kekBytes, secondIv, *wrapped));
    // After the outer layer is removed and the bytes reversed, the first 8 are the random IV and
    // the rest is the inner ciphertext: 8 + 32 bytes for a 24-byte key.
    const Bytes iv(temp2.begin(), temp2.begin() + 8);
    const Bytes cekIcv = OpensslDes3(dir, false, kekBytes, iv, Bytes(temp2.begin() + 8, temp2.end()));
    // The last 8 decrypted bytes are the checksum and what precedes them is the key, so 32 bytes
    // split into 24 and 8.
    EXPECT_EQ(Bytes(cekIcv.begin(), cekIcv.end() - 8), cek);
    EXPECT_EQ(Bytes(cekIcv.end() - 8, cekIcv.end()), OpensslIcv(dir, cek));

    // Sealed step by step there with an IV of its choosing, opened here.
    const Bytes theirIv = Pattern(8, 77);
    Bytes plain = cek;
    const Bytes icv = OpensslIcv(dir, cek);
    plain.insert(plain.end(), icv.begin(), icv.end());
    Bytes theirTemp2 = theirIv;
    // The checksum is already appended, so this inner encryption covers key and checksum together
    // under the chosen IV.
    const Bytes temp1 = OpensslDes3(dir, true, kekBytes, theirIv, plain);
    theirTemp2.insert(theirTemp2.end(), temp1.begin(), temp1.end());
    // The IV goes in front before the reversal, so that both are covered by the outer encryption.
    // Another order would not match the unwrapping steps above.
    const Bytes theirs = OpensslDes3(dir, true, kekBytes, secondIv, Reversed(theirTemp2));
    // This wrapped key was not made by the transform, so unwrapping has to recover the IV from the
    // data itself.
    EXPECT_EQ(RunCipher(xmlSecMSCryptoTransformKWDes3GetKlass(), kek, false, theirs), cek);
  }
  xmlSecKeyDestroy(kek);
  TakeErrors();
}

// Uses wrapping keys of the right size and inputs of the right length, so that the key and length
// checks pass and the integrity check is what has to refuse them.
TEST(KeyWraps, AlteredWrappedKeysAndOtherWrappingKeysFailTheIntegrityCheck) {
  const struct {
    xmlSecTransformId (*klass)();
    xmlSecKeyDataId (*keyData)();
    size_t kekSize;
    const char* decode;
  } families[] = {
      {xmlSecMSCryptoTransformKWAes128GetKlass, xmlSecMSCryptoKeyDataAesGetKlass, 16, "xmlSecKWAesDecode"},
      {xmlSecMSCryptoTransformKWAes256GetKlass, xmlSecMSCryptoKeyDataAesGetKlass, 32, "xmlSecKWAesDecode"},
      {xmlSecMSCryptoTransformKWDes3GetKlass, xmlSecMSCryptoKeyDataDesGetKlass, 24, "xmlSecKWDes3Decode"},
  };
  for (const auto& f : families) {
    SCOPED_TRACE(f.decode);
    xmlSecKeyPtr kek = RawKey(f.keyData(), Pattern(f.kekSize, 1));
    xmlSecKeyPtr other = RawKey(f.keyData(), Pattern(f.kekSize, 2));
    // 32 bytes are a whole number of 8-byte blocks, which both algorithms require. The wrapped
    // form is 40 bytes for AES and 48 for Triple DES.
    const std::optional<Bytes> wrapped = RunCipher(f.klass(), kek, true, Pattern(32, 8));
    ASSERT_TRUE(wrapped.has_value());
    TakeErrors();
    // Covers the first, a middle and the last byte: positions 0, 20 and 39 for the AES rows, 0, 24
    // and 47 for Triple DES.
    for (size_t pos : {size_t{0}, wrapped->size() / 2, wrapped->size() - 1}) {
      SCOPED_TRACE(pos);
      Bytes altered = *wrapped;
      // Flips a single bit in a new copy, so alterations do not add up from one position to the
      // next.
      altered[pos] ^= 0x01;
      EXPECT_EQ(RunCipher(f.klass(), kek, false, altered), std::nullopt);
      const std::vector<EngineError> errors = TakeErrors();
      EXPECT_TRUE(Reported(errors, "bad integrity check value"));
      // The name of the decoding function must be reported too, which ties the failure to the
      // unwrapping step of this algorithm.
      EXPECT_TRUE(Reported(errors, f.decode));
    }
    EXPECT_EQ(RunCipher(f.klass(), other, false, *wrapped), std::nullopt);
    EXPECT_TRUE(Reported(TakeErrors(), "bad integrity check value"));
    xmlSecKeyDestroy(other);
    xmlSecKeyDestroy(kek);
  }
}

// Two separate checks are told apart by their messages: a length that is not a multiple of 8, and
// a length that is a multiple but too small to hold a wrapped key.
TEST(KeyWraps, InputOfPartBlocksOrTooShortToUnwrapIsRefused) {
  xmlSecKeyPtr aes = RawKey(xmlSecMSCryptoKeyDataAesId, Pattern(16, 1));
  xmlSecKeyPtr des = RawKey(xmlSecMSCryptoKeyDataDesId, Pattern(24, 1));
  // 20 bytes are two blocks and a half. For AES, 8 bytes hold just the integrity block; for Triple
  // DES, 16 bytes are used up by the IV and checksum. Neither leaves room for a key.
  const struct {
    xmlSecTransformId (*klass)();
    xmlSecKeyPtr key;
    bool encrypt;
    size_t size;
    const char* reported;
  } cases[] = {
      {xmlSecMSCryptoTransformKWAes128GetKlass, aes, true, 20, "not a multiple of"},
      {xmlSecMSCryptoTransformKWAes128GetKlass, aes, false, 20, "not a multiple of"},
      {xmlSecMSCryptoTransformKWDes3GetKlass, des, true, 20, "not a multiple of"},
      {xmlSecMSCryptoTransformKWAes128GetKlass, aes, false, 8, "'Input data'"},
      {xmlSecMSCryptoTransformKWDes3GetKlass, des, false, 16, "'Input data'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.encrypt ? " wrap" : " unwrap"));
    EXPECT_EQ(RunCipher(c.klass(), c.key, c.encrypt, Pattern(c.size, 4)), std::nullopt);
    EXPECT_TRUE(Reported(TakeErrors(), c.reported));
  }
  xmlSecKeyDestroy(des);
  xmlSecKeyDestroy(aes);
}

// Wraps under a 32-byte key and unwraps under its first 24 bytes; getting the content key back
// shows that the extra 8 bytes had no effect.
TEST(KeyWraps, TripleDesKeyDataLongerThanTheKeyIsCutAndShorterIsRefused) {
  const Bytes long32 = Pattern(32, 11);
  xmlSecKeyPtr longKey = RawKey(xmlSecMSCryptoKeyDataDesId, long32);
  xmlSecKeyPtr exact = RawKey(xmlSecMSCryptoKeyDataDesId, Bytes(long32.begin(), long32.begin() + 24));
  const Bytes cek = Pattern(24, 2);
  const std::optional<Bytes> wrapped = RunCipher(xmlSecMSCryptoTransformKWDes3GetKlass(), longKey, true, cek);
  ASSERT_TRUE(wrapped.has_value());
  EXPECT_EQ(RunCipher(xmlSecMSCryptoTransformKWDes3GetKlass(), exact, false, *wrapped), cek);

  xmlSecKeyPtr shortKey = RawKey(xmlSecMSCryptoKeyDataDesId, Pattern(16, 1));
  // The refusal comes when the key is set on the transform, before there is data to process, so
  // the reason code is checked without running the cipher.
  EXPECT_EQ(SetKeyRefusal(xmlSecMSCryptoTransformKWDes3GetKlass(), shortKey), XMLSEC_ERRORS_R_INVALID_KEY_DATA_SIZE);
  for (xmlSecKeyPtr k : {longKey, exact, shortKey}) xmlSecKeyDestroy(k);
}

// An EncryptedData template of the content cipher whose key travels in an EncryptedKey under the key wrap, with
// the wrapping key named kek.
std::string WrappedKeyTemplate(const std::string& cipher, const std::string& wrap) {
  // No prefixes are used: each KeyInfo switches the default namespace to XML Signature and
  // EncryptedKey switches it back. Of the two empty CipherValue elements, the inner one receives
  // the wrapped key and the outer one the encrypted content.
  const std::string xenc = kXenc;
  return "<EncryptedData xmlns=\"" + xenc + "\"><EncryptionMethod Algorithm=\"" + xenc + cipher + "\"/>" +
         "<KeyInfo xmlns=\"" + kDs + "\"><EncryptedKey xmlns=\"" + xenc + "\"><EncryptionMethod Algorithm=\"" + xenc +
         wrap + "\"/><KeyInfo xmlns=\"" + kDs + "\"><KeyName>kek</KeyName></KeyInfo>" +
         "<CipherData><CipherValue/></CipherData></EncryptedKey></KeyInfo>" +
         "<CipherData><CipherValue/></CipherData></EncryptedData>";
}

// Both programs hold the same wrapping key under the name kek, while the content key exists just
// for one document and travels inside it. Decrypting therefore requires finding the wrapping key
// by name, unwrapping the content key and then decrypting the content.
TEST(KeyWraps, WrappedKeyDocumentsExchangeWithXmlsec1) {
  Forged dir;
  // The part of kekOption after the colon is the key name and must equal the KeyName in the
  // template. The session key and cekBits must suit the content cipher: tripledes-cbc goes with
  // des-192 and 192 bits, parity bits included.
  const struct {
    const char* wrap;
    const char* kekOption;
    size_t kekSize;
    xmlSecKeyDataId (*kekData)();
    const char* cipher;
    const char* sessionKey;  // xmlsec1's name
    xmlSecKeyDataId (*cekData)();
    size_t cekBits;
  } cases[] = {
      {"kw-aes128", "--aeskey:kek", 16, xmlSecMSCryptoKeyDataAesGetKlass, "aes128-cbc", "aes-128",
       xmlSecMSCryptoKeyDataAesGetKlass, 128},
      {"kw-aes256", "--aeskey:kek", 32, xmlSecMSCryptoKeyDataAesGetKlass, "tripledes-cbc", "des-192",
       xmlSecMSCryptoKeyDataDesGetKlass, 192},
      {"kw-tripledes", "--deskey:kek", 24, xmlSecMSCryptoKeyDataDesGetKlass, "aes256-cbc", "aes-256",
       xmlSecMSCryptoKeyDataAesGetKlass, 256},
      {"kw-tripledes", "--deskey:kek", 24, xmlSecMSCryptoKeyDataDesGetKlass, "tripledes-cbc", "des-192",
       xmlSecMSCryptoKeyDataDesGetKlass, 192},
  };
  // 700 is a multiple of neither 8 nor 16, so both content ciphers have to pad the last block and
  // remove the padding again.
  const Bytes plain = Pattern(700, 23);
  WriteBytes(dir.Path("plain.bin"), plain);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.wrap) + " " + c.cipher);
    const Bytes kekBytes = Pattern(c.kekSize, 31);
    WriteBytes(dir.Path("kek.bin"), kekBytes);
    WriteFile(dir.Path("template.xml"), WrappedKeyTemplate(c.cipher, c.wrap));
    const std::string kekOption = std::string(" ") + c.kekOption + " " + dir.P("kek.bin");
    xmlSecKeysMngrPtr mngr = xmlSecKeysMngrCreate();
    ASSERT_EQ(xmlSecMSCryptoAppDefaultKeysMngrInit(mngr), 0);
    xmlSecKeyPtr kek = RawKey(c.kekData(), kekBytes);
    ASSERT_EQ(xmlSecKeySetName(kek, BAD_CAST "kek"), 0);
    // Adopting hands the key over to the manager, so it is not destroyed here; destroying the
    // manager at the end of the case releases it.
    ASSERT_EQ(xmlSecMSCryptoAppDefaultKeysMngrAdoptKey(mngr, kek), 0);

    // Encrypted by xmlsec1 under a session key of its own, decrypted here.
    std::string out;
    ASSERT_EQ(RunCommand("xmlsec1 --encrypt --session-key " + std::string(c.sessionKey) + kekOption +
                             " --binary-data " + dir.P("plain.bin") + " --output " + dir.P("theirs.xml") + " " +
                             dir.P("template.xml") + " 2>&1",
                         &out),
              0)
        << out;
    {
      Doc doc(ReadFile(dir.Path("theirs.xml")));
      xmlSecEncCtxPtr ctx = xmlSecEncCtxCreate(mngr);
      // The result buffer belongs to the context, so its content is compared before the context is
      // destroyed.
      xmlSecBufferPtr result = xmlSecEncCtxDecryptToBuffer(ctx, xmlDocGetRootElement(doc.doc));
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(Bytes(xmlSecBufferGetData(result), xmlSecBufferGetData(result) + xmlSecBufferGetSize(result)), plain);
      xmlSecEncCtxDestroy(ctx);
    }

    // Encrypted here under a generated session key, decrypted by xmlsec1.
    {
      Doc doc(WrappedKeyTemplate(c.cipher, c.wrap));
      xmlSecEncCtxPtr ctx = xmlSecEncCtxCreate(mngr);
      // This is the content key. The wrapping key is not set on the context and comes from the
      // manager through its KeyName. The context owns encKey and frees it.
      ctx->encKey = xmlSecKeyGenerate(c.cekData(), c.cekBits, xmlSecKeyDataTypeSession);
      ASSERT_NE(ctx->encKey, nullptr);
      // Encryption fills the template in place, so the document outlives the context and is
      // written out as the finished message.
      ASSERT_EQ(xmlSecEncCtxBinaryEncrypt(ctx, xmlDocGetRootElement(doc.doc), plain.data(),
                                          static_cast<xmlSecSize>(plain.size())),
                0);
      xmlSecEncCtxDestroy(ctx);
      WriteFile(dir.Path("ours.xml"), doc.Text());
    }
    ASSERT_EQ(RunCommand("xmlsec1 --decrypt" + kekOption + " --output " + dir.P("decrypted.bin") + " " +
                             dir.P("ours.xml") + " 2>&1",
                         &out),
              0)
        << out;
    // An exit code of 0 shows that xmlsec1 accepted the document; comparing the bytes shows that
    // it recovered the same content.
    EXPECT_EQ(ReadBytes(dir.Path("decrypted.bin")), plain);
    xmlSecKeysMngrDestroy(mngr);
  }
  TakeErrors();
}

}  // namespace
}  // namespace tessarin::test
