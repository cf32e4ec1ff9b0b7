// RSA key transport: EncryptedData documents whose AES or Triple DES key travels under RSA PKCS#1 v1.5 or RSA-OAEP
// (with and without OAEPparams) exchanged with the xmlsec1 command line, the sizes the transforms refuse, the OAEP
// digest check, and an OAEP label that never carries over to the next encryption with the same key.
#include <optional>
#include <string>
#include <vector>

#include <xmlsec/keysmngr.h>
#include <xmlsec/membuf.h>
#include <xmlsec/transforms.h>
#include <xmlsec/xmlenc.h>

#include "tests/common/test_env.h"
#include "tests/mscrypto/engine_fixture.h"
#include "tests/mscrypto/symkey_support.h"

namespace tessarin::test {
namespace {

Bytes Pattern(size_t n, int seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(i * 7 + seed);
  return b;
}

// An EncryptedData template with the content cipher and an EncryptedKey of the key transport method, whose
// EncryptionMethod has the given children.
std::string Template(const std::string& cipher, const std::string& transport, const std::string& methodChildren) {
  return std::string("<xenc:EncryptedData xmlns:xenc=\"") + kXenc + "\" xmlns:ds=\"" + kDs +
         "\"><xenc:EncryptionMethod Algorithm=\"" + kXenc + cipher + "\"/><ds:KeyInfo><xenc:EncryptedKey>" +
         "<xenc:EncryptionMethod Algorithm=\"" + kXenc + transport + "\">" + methodChildren +
         "</xenc:EncryptionMethod><xenc:CipherData><xenc:CipherValue/></xenc:CipherData></xenc:EncryptedKey>"
         "</ds:KeyInfo><xenc:CipherData><xenc:CipherValue/></xenc:CipherData></xenc:EncryptedData>";
}

// A keys manager holding the RSA recipient's key (private and public).
xmlSecKeysMngrPtr RecipientManager() {
  xmlSecKeysMngrPtr mngr = xmlSecKeysMngrCreate();
  EXPECT_EQ(xmlSecMSCryptoAppDefaultKeysMngrInit(mngr), 0);
  xmlSecKeyPtr key = LoadPfxKey("rsa", "recipient");
  EXPECT_NE(key, nullptr);
  EXPECT_EQ(xmlSecMSCryptoAppDefaultKeysMngrAdoptKey(mngr, key), 0);
  return mngr;
}

// The decrypted content of the document, or nothing on failure.
std::optional<Bytes> DecryptHere(const std::string& xml, xmlSecKeysMngrPtr mngr) {
  Doc doc(xml);
  xmlSecEncCtxPtr ctx = xmlSecEncCtxCreate(mngr);
  std::optional<Bytes> out;
  if (xmlSecBufferPtr result = xmlSecEncCtxDecryptToBuffer(ctx, xmlDocGetRootElement(doc.doc)); result != nullptr) {
    out = Bytes(xmlSecBufferGetData(result), xmlSecBufferGetData(result) + xmlSecBufferGetSize(result));
  }
  xmlSecEncCtxDestroy(ctx);
  return out;
}

// The template encrypted here under a fresh content key of the cipher's key data; "" on failure.
std::string EncryptHere(const std::string& tmpl, xmlSecKeysMngrPtr mngr, xmlSecKeyDataId keyData, size_t bits,
                        const Bytes& plain) {
  Doc doc(tmpl);
  xmlSecEncCtxPtr ctx = xmlSecEncCtxCreate(mngr);
  ctx->encKey = xmlSecKeyGenerate(keyData, static_cast<xmlSecSize>(bits), xmlSecKeyDataTypeSession);
  const int rc = ctx->encKey == nullptr ? -1
                                        : xmlSecEncCtxBinaryEncrypt(ctx, xmlDocGetRootElement(doc.doc), plain.data(),
                                                                    static_cast<xmlSecSize>(plain.size()));
  xmlSecEncCtxDestroy(ctx);
  return rc == 0 ? doc.Text() : "";
}

TEST(RsaKeyTransport, DocumentsExchangeWithXmlsec1) {
  Forged dir;
  const Bytes plain = Pattern(700, 3);
  WriteFile(dir.Path("plain.bin"), std::string(plain.begin(), plain.end()));
  const std::string sha1 = std::string("<ds:DigestMethod Algorithm=\"") + kDs + "sha1\"/>";
  struct Case {
    const char* cipher;
    const char* sessionKey;  // xmlsec1's name
    xmlSecKeyDataId (*keyData)();
    size_t bits;
    const char* transport;
    std::string children;
  };
  const Case cases[] = {
      {"aes128-cbc", "aes-128", xmlSecMSCryptoKeyDataAesGetKlass, 128, "rsa-1_5", ""},
      {"aes256-cbc", "aes-256", xmlSecMSCryptoKeyDataAesGetKlass, 256, "rsa-oaep-mgf1p", ""},
      {"aes256-cbc", "aes-256", xmlSecMSCryptoKeyDataAesGetKlass, 256, "rsa-oaep-mgf1p",
       sha1 + "<xenc:OAEPparams>bGFiZWwgZm9yIG9hZXA=</xenc:OAEPparams>"},
      {"tripledes-cbc", "des-192", xmlSecMSCryptoKeyDataDesGetKlass, 192, "rsa-oaep-mgf1p", sha1},
  };
  xmlSecKeysMngrPtr mngr = RecipientManager();
  const std::string pfx = "--pkcs12 " + Pki().File("rsa", "recipient.pfx").string() + " --pwd '" + Pki().password + "'";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cipher) + " " + c.transport + " " + c.children);
    const std::string tmpl = Template(c.cipher, c.transport, c.children);
    WriteFile(dir.Path("template.xml"), tmpl);
    std::string out;
    // Encrypted by xmlsec1, decrypted here.
    ASSERT_EQ(RunCommand("xmlsec1 --encrypt --pubkey-cert-pem " + Pki().File("rsa", "recipient.pem").string() +
                             " --session-key " + c.sessionKey + " --binary-data " + dir.P("plain.bin") +
                             " --output " + dir.P("theirs.xml") + " " + dir.P("template.xml") + " 2>&1",
                         &out),
              0)
        << out;
    EXPECT_EQ(DecryptHere(ReadFile(dir.Path("theirs.xml")), mngr), plain);
    // Encrypted here, decrypted by xmlsec1.
    const std::string ours = EncryptHere(tmpl, mngr, c.keyData(), c.bits, plain);
    ASSERT_NE(ours, "");
    WriteFile(dir.Path("ours.xml"), ours);
    ASSERT_EQ(RunCommand("xmlsec1 --decrypt " + pfx + " --output " + dir.P("decrypted.bin") + " " +
                             dir.P("ours.xml") + " 2>&1",
                         &out),
              0)
        << out;
    EXPECT_EQ(ReadFile(dir.Path("decrypted.bin")), std::string(plain.begin(), plain.end()));
  }
  xmlSecKeysMngrDestroy(mngr);
  TakeErrors();
}

TEST(RsaKeyTransport, AnOaepLabelDoesNotCarryOverToTheNextEncryption) {
  xmlSecKeysMngrPtr mngr = RecipientManager();
  const Bytes plain = Pattern(40, 9);
  const std::string labelled = EncryptHere(
      Template("aes128-cbc", "rsa-oaep-mgf1p", "<xenc:OAEPparams>c3RpY2t5</xenc:OAEPparams>"), mngr,
      xmlSecMSCryptoKeyDataAesId, 128, plain);
  ASSERT_NE(labelled, "");
  // The same recipient key next, without a label: the recipient decrypts it without one.
  const std::string plainOaep = EncryptHere(Template("aes128-cbc", "rsa-oaep-mgf1p", ""), mngr,
                                            xmlSecMSCryptoKeyDataAesId, 128, plain);
  ASSERT_NE(plainOaep, "");
  EXPECT_EQ(DecryptHere(plainOaep, mngr), plain);
  EXPECT_EQ(DecryptHere(labelled, mngr), plain);
  xmlSecKeysMngrDestroy(mngr);
  TakeErrors();
}

// Runs the key transport over the input with the recipient's key; the output, or nothing on failure.
std::optional<Bytes> RunTransport(xmlSecTransformId id, bool encrypt, const Bytes& in) {
  xmlSecKeyPtr key = LoadPfxKey("rsa", "recipient");
  xmlSecTransformCtxPtr ctx = xmlSecTransformCtxCreate();
  xmlSecTransformPtr t = xmlSecTransformCtxCreateAndAppend(ctx, id);
  t->operation = encrypt ? xmlSecTransformOperationEncrypt : xmlSecTransformOperationDecrypt;
  std::optional<Bytes> out;
  if (xmlSecTransformSetKey(t, key) == 0 && xmlSecTransformCtxPrepare(ctx, xmlSecTransformDataTypeBin) == 0 &&
      xmlSecTransformPushBin(ctx->first, in.data(), static_cast<xmlSecSize>(in.size()), 1, ctx) == 0) {
    xmlSecBufferPtr result = xmlSecTransformMemBufGetBuffer(ctx->last);
    out = Bytes(xmlSecBufferGetData(result), xmlSecBufferGetData(result) + xmlSecBufferGetSize(result));
  }
  xmlSecTransformCtxDestroy(ctx);
  xmlSecKeyDestroy(key);
  return out;
}

TEST(RsaKeyTransport, SizesAndTheOaepDigest) {
  xmlSecKeyPtr key = LoadPfxKey("rsa", "recipient");
  ASSERT_NE(key, nullptr);
  const size_t keyBytes = xmlSecKeyDataGetSize(xmlSecKeyGetValue(key)) / 8;
  xmlSecKeyDestroy(key);
  for (xmlSecTransformId id : {xmlSecMSCryptoTransformRsaPkcs1GetKlass(), xmlSecMSCryptoTransformRsaOaepGetKlass()}) {
    SCOPED_TRACE(reinterpret_cast<const char*>(id->name));
    const Bytes session = Pattern(32, 1);
    const std::optional<Bytes> wrapped = RunTransport(id, true, session);
    ASSERT_TRUE(wrapped.has_value());
    EXPECT_EQ(wrapped->size(), keyBytes);
    EXPECT_EQ(RunTransport(id, false, *wrapped), session);
    TakeErrors();
    EXPECT_FALSE(RunTransport(id, true, Pattern(keyBytes, 2)).has_value());
    EXPECT_TRUE(Reported(TakeErrors(), "Input data"));
    EXPECT_FALSE(RunTransport(id, false, Bytes(wrapped->begin(), wrapped->end() - 1)).has_value());
    EXPECT_TRUE(Reported(TakeErrors(), "is not equal to expected"));
  }

  xmlSecKeysMngrPtr mngr = RecipientManager();
  const std::string sha256 = std::string("<ds:DigestMethod Algorithm=\"") + kXenc + "sha256\"/>";
  EXPECT_EQ(EncryptHere(Template("aes128-cbc", "rsa-oaep-mgf1p", sha256), mngr, xmlSecMSCryptoKeyDataAesId, 128,
                        Pattern(16, 4)),
            "");
  EXPECT_TRUE(Reported(TakeErrors(), "is not supported for rsa/oaep"));
  xmlSecKeysMngrDestroy(mngr);
}

}  // namespace
}  // namespace tessarin::test
