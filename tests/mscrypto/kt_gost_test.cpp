// GOST key transport: a generated GOST 28147-89 session key travels to each GOST recipient of the test PKI and
// comes back as the same key, the openssl command line with the GOST engine recovers it from the encrypted key, and
// encrypted keys that are damaged or meant for another recipient fail cleanly without yielding a key.
#include <cstring>
#include <fstream>
#include <string>

#include <libxml/xmlmemory.h>
#include <xmlsec/base64.h>
#include <xmlsec/keys.h>
#include <xmlsec/transforms.h>
#include <xmlsec/xmlenc.h>

#include "tests/common/test_env.h"
#include "tests/mscrypto/engine_fixture.h"
#include "tests/mscrypto/symkey_support.h"

namespace tessarin::test {
namespace {

struct Family {
  const char* name;
  xmlSecTransformId (*klass)();
};
const Family kFamilies[] = {
    {"gost2001", xmlSecMSCryptoTransformKtGost2001GetKlass},
    {"gost2012_256", xmlSecMSCryptoTransformKtGost2012_256GetKlass},
    {"gost2012_512", xmlSecMSCryptoTransformKtGost2012_512GetKlass},
};

// Runs the transform over the whole input with the key; its result, and the output in *out.
int RunTransport(xmlSecTransformId id, xmlSecTransformOperation operation, xmlSecKeyPtr key, const Bytes& input,
                 Bytes* out) {
  xmlSecTransformPtr transform = xmlSecTransformCreate(id);
  EXPECT_NE(transform, nullptr);
  transform->operation = operation;
  xmlSecTransformCtx ctx;
  EXPECT_EQ(xmlSecTransformCtxInitialize(&ctx), 0);
  int rc = xmlSecTransformSetKey(transform, key);
  if (rc == 0) rc = xmlSecBufferSetData(&transform->inBuf, input.data(), static_cast<xmlSecSize>(input.size()));
  if (rc == 0) rc = xmlSecTransformExecute(transform, 0, &ctx);
  if (rc == 0) rc = xmlSecTransformExecute(transform, 1, &ctx);
  out->assign(xmlSecBufferGetData(&transform->outBuf),
              xmlSecBufferGetData(&transform->outBuf) + xmlSecBufferGetSize(&transform->outBuf));
  xmlSecTransformCtxFinalize(&ctx);
  xmlSecTransformDestroy(transform);
  return rc;
}

// The session key's binary form, the input of the encryption.
Bytes ContentEncryptInfo(xmlSecKeyPtr key) {
  xmlSecByte* buf = nullptr;
  xmlSecSize size = 0;
  KeyInfoCtx symmetric(xmlSecKeyDataTypeSymmetric, xmlSecKeyInfoModeWrite);
  EXPECT_EQ(xmlSecKeyDataBinWrite(xmlSecMSCryptoKeyDataGost28147Id, key, &buf, &size, &symmetric.ctx), 0);
  Bytes out(buf, buf + size);
  xmlFree(buf);
  return out;
}

// Two blocks encrypted under the key with a fixed IV (no padding): equal for equal keys.
Bytes Fingerprint(HCRYPTKEY h) {
  BYTE iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_TRUE(CryptSetKeyParam(h, KP_IV, iv, 0));
  Bytes data(16, 0x5A);
  DWORD len = static_cast<DWORD>(data.size());
  EXPECT_TRUE(CryptEncrypt(h, 0, FALSE, 0, data.data(), &len, len));
  return data;
}

// The fingerprint of a GOST key data's key.
Bytes Fingerprint(xmlSecKeyPtr key, BOOL encrypt) {
  HCRYPTKEY h = 0;
  HCRYPTPROV prov = 0;
  EXPECT_EQ(xmlSecMSCryptoKeyDataGost28147GetKeyHandle(key, encrypt, &h, &prov), 0);
  Bytes out = Fingerprint(h);
  CryptDestroyKey(h);
  CryptReleaseContext(prov, 0);
  return out;
}

// The fingerprint of raw GOST 28147-89 key bytes imported into the GOST provider.
Bytes Fingerprint(const Bytes& secret) {
  HCRYPTPROV prov = 0;
  EXPECT_TRUE(CryptAcquireContextW(&prov, nullptr, nullptr, PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT));
  Bytes blob(sizeof(BLOBHEADER) + sizeof(DWORD));
  BLOBHEADER header{.bType = PLAINTEXTKEYBLOB, .bVersion = CUR_BLOB_VERSION, .reserved = 0, .aiKeyAlg = CALG_G28147};
  const DWORD size = static_cast<DWORD>(secret.size());
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, &size, sizeof size);
  blob.insert(blob.end(), secret.begin(), secret.end());
  HCRYPTKEY h = 0;
  EXPECT_TRUE(CryptImportKey(prov, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &h));
  Bytes out = Fingerprint(h);
  CryptDestroyKey(h);
  CryptReleaseContext(prov, 0);
  return out;
}

Bytes ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(KtGost, SessionKeyTravelsToEachRecipientAndBackAndOpensslRecoversIt) {
  const auto dir = MakeTempDir("kt-gost");
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.name);
    xmlSecKeyPtr recipient = LoadPfxKey(f.name, "recipient");
    ASSERT_NE(recipient, nullptr);
    xmlSecKeyPtr sender = GenerateGostKey();
    ASSERT_NE(sender, nullptr);

    // Through xmlsec's encryption context, as XML encryption carries the session key in an EncryptedKey.
    const std::string uri = std::string(reinterpret_cast<const char*>(f.klass()->href));
    Doc tmpl("<xenc:EncryptedKey xmlns:xenc='" + std::string(kXenc) + "'><xenc:EncryptionMethod Algorithm='" + uri +
             "'/><xenc:CipherData><xenc:CipherValue/></xenc:CipherData></xenc:EncryptedKey>");
    const Bytes info = ContentEncryptInfo(sender);
    xmlSecEncCtxPtr enc = xmlSecEncCtxCreate(nullptr);
    enc->mode = xmlEncCtxModeEncryptedKey;
    enc->encKey = xmlSecKeyDuplicate(recipient);
    ASSERT_EQ(xmlSecEncCtxBinaryEncrypt(enc, xmlDocGetRootElement(tmpl.doc), info.data(),
                                        static_cast<xmlSecSize>(info.size())),
              0);
    xmlSecEncCtxDestroy(enc);
    const std::string cipherValue = ElementText(tmpl.Text(), "xenc:CipherValue");
    Bytes encrypted(cipherValue.size());
    const int decoded = xmlSecBase64Decode(BAD_CAST cipherValue.c_str(), encrypted.data(),
                                           static_cast<xmlSecSize>(encrypted.size()));
    ASSERT_GT(decoded, 100);
    encrypted.resize(static_cast<size_t>(decoded));
    EXPECT_EQ(encrypted[0], 0x30);  // a DER structure

    Doc receivedDoc(tmpl.Text());
    xmlSecEncCtxPtr dec = xmlSecEncCtxCreate(nullptr);
    dec->mode = xmlEncCtxModeEncryptedKey;
    dec->encKey = xmlSecKeyDuplicate(recipient);
    xmlSecBufferPtr result = xmlSecEncCtxDecryptToBuffer(dec, xmlDocGetRootElement(receivedDoc.doc));
    ASSERT_NE(result, nullptr);
    const Bytes handles(xmlSecBufferGetData(result), xmlSecBufferGetData(result) + xmlSecBufferGetSize(result));
    xmlSecEncCtxDestroy(dec);
    ASSERT_EQ(handles.size(), 16u);
    xmlSecKeyPtr received = xmlSecKeyCreate();
    ASSERT_EQ(GostBinRead(received, handles), 0);  // recorded as issued, so the key data takes it
    // The received key holds a reference to the recipient's provider of its own and outlives the recipient key.
    xmlSecKeyDestroy(recipient);
    const Bytes sent = Fingerprint(sender, TRUE);
    EXPECT_EQ(Fingerprint(received, FALSE), sent);

    // The recipient's private key in the openssl command line with the GOST engine unwraps the same key.
    const auto in = dir / (std::string(f.name) + ".der");
    const auto out = dir / (std::string(f.name) + ".cek");
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(encrypted.data()),
                                              static_cast<std::streamsize>(encrypted.size()));
    std::string log;
    ASSERT_EQ(Pki().Openssl("pkeyutl -decrypt -inkey '" + Pki().File(f.name, "recipient.key").string() + "' -in '" +
                                in.string() + "' -out '" + out.string() + "'",
                            &log),
              0)
        << log;
    const Bytes secret = ReadBytes(out);
    ASSERT_EQ(secret.size(), 32u);
    EXPECT_EQ(Fingerprint(secret), sent);
    for (xmlSecKeyPtr k : {sender, received}) xmlSecKeyDestroy(k);
  }
  xmlSecMSCryptoKeyDataGost28147ReleaseUntaken();
  TakeErrors();
}

TEST(KtGost, MalformedOrForeignEncryptedKeysFailWithoutAKey) {
  xmlSecKeyPtr recipient = LoadPfxKey("gost2012_256", "recipient");
  xmlSecKeyPtr other = LoadPfxKey("gost2012_256", "signer");
  xmlSecKeyPtr sender = GenerateGostKey();
  ASSERT_NE(recipient, nullptr);
  ASSERT_NE(other, nullptr);
  Bytes encrypted;
  ASSERT_EQ(RunTransport(xmlSecMSCryptoTransformKtGost2012_256GetKlass(), xmlSecTransformOperationEncrypt, recipient,
                         ContentEncryptInfo(sender), &encrypted),
            0);
  TakeErrors();

  Bytes damaged = encrypted;
  damaged[damaged.size() / 3] ^= 0x40;  // inside the wrapped key
  Bytes trailing = encrypted;
  trailing.push_back(0);
  struct Case {
    const char* name;
    Bytes input;
    xmlSecKeyPtr key;
  };
  const Case cases[] = {
      {"truncated", Bytes(encrypted.begin(), encrypted.end() - 10), recipient},
      {"cut to the header", Bytes(encrypted.begin(), encrypted.begin() + 2), recipient},
      {"empty", {}, recipient},
      {"damaged", damaged, recipient},
      {"trailing byte", trailing, recipient},
      {"another recipient's key", encrypted, other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    EXPECT_EQ(RunTransport(xmlSecMSCryptoTransformKtGost2012_256GetKlass(), xmlSecTransformOperationDecrypt, c.key,
                           c.input, &out),
              -1);
    EXPECT_TRUE(out.empty());
    const auto errors = TakeErrors();
    EXPECT_TRUE(Reported(errors, "RNetMsgDllImportKeyTrans", "xmlSecMSCryptoGost2012Decrypt"));
  }
  for (xmlSecKeyPtr k : {recipient, other, sender}) xmlSecKeyDestroy(k);
}

TEST(KtGost, KeyRequirementAndKeyAndInputSizeAreChecked) {
  // Key selection: public/encrypt or private/decrypt; only the 2012 transports name the gost2001 klass.
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.name);
    for (auto operation : {xmlSecTransformOperationEncrypt, xmlSecTransformOperationDecrypt}) {
      xmlSecTransformPtr transform = xmlSecTransformCreate(f.klass());
      ASSERT_NE(transform, nullptr);
      transform->operation = operation;
      xmlSecKeyReq req;
      ASSERT_EQ(xmlSecKeyReqInitialize(&req), 0);
      ASSERT_EQ(xmlSecTransformSetKeyReq(transform, &req), 0);
      const bool encrypt = operation == xmlSecTransformOperationEncrypt;
      EXPECT_EQ(req.keyType, encrypt ? xmlSecKeyDataTypePublic : xmlSecKeyDataTypePrivate);
      EXPECT_EQ(req.keyUsage, encrypt ? xmlSecKeyUsageEncrypt : xmlSecKeyUsageDecrypt);
      EXPECT_EQ(req.keyId, f.klass() == xmlSecMSCryptoTransformKtGost2001GetKlass() ? xmlSecKeyDataIdUnknown
                                                                                   : xmlSecMSCryptoKeyDataGost2001Id);
      xmlSecKeyReqFinalize(&req);
      xmlSecTransformDestroy(transform);
    }
  }

  // An RSA key is refused at key setting, and a second key is refused.
  xmlSecKeyPtr rsa = LoadPfxKey("rsa", "recipient");
  xmlSecKeyPtr gost = LoadPfxKey("gost2001", "recipient");
  ASSERT_NE(rsa, nullptr);
  ASSERT_NE(gost, nullptr);
  Bytes out;
  EXPECT_EQ(RunTransport(xmlSecMSCryptoTransformKtGost2001GetKlass(), xmlSecTransformOperationEncrypt, rsa,
                         Bytes(128), &out),
            -1);
  EXPECT_TRUE(Reported(TakeErrors(), "xmlSecMSCryptoKeyDataGost2001Id"));
  xmlSecTransformPtr transform = xmlSecTransformCreate(xmlSecMSCryptoTransformKtGost2001GetKlass());
  transform->operation = xmlSecTransformOperationEncrypt;
  EXPECT_EQ(xmlSecTransformSetKey(transform, gost), 0);
  EXPECT_EQ(xmlSecTransformSetKey(transform, gost), -1);
  EXPECT_TRUE(Reported(TakeErrors(), "ctx->data == NULL"));
  xmlSecTransformDestroy(transform);

  // Anything but the 128-byte session key form, such as the raw bytes of an AES key, is refused.
  for (size_t size : {0, 32, 127, 129}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(RunTransport(xmlSecMSCryptoTransformKtGost2001GetKlass(), xmlSecTransformOperationEncrypt, gost,
                           Bytes(size, 7), &out),
              -1);
    EXPECT_TRUE(out.empty());
    const auto errors = TakeErrors();
    EXPECT_TRUE(Reported(errors, "Input data", "xmlSecMSCryptoGost2012Encrypt"));
  }
  xmlSecKeyDestroy(rsa);
  xmlSecKeyDestroy(gost);
}

}  // namespace
}  // namespace tessarin::test
