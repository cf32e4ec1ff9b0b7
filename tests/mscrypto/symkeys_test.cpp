// Symmetric keys: the aes, des and hmac key data in their XML and binary forms, raw key bytes imported as session
// keys through the exponent-one key, and the GOST 28147-89 key data with its in-process forms, whose transported
// handles must come from this thread's key transport.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <libxml/xmlmemory.h>
#include <xmlsec/keyinfo.h>
#include <xmlsec/keys.h>
#include <xmlsec/xmltree.h>

#include "tests/common/key_params.h"
#include "tests/mscrypto/engine_fixture.h"
#include "tests/mscrypto/symkey_support.h"

#include <xmlsec/errors.h>

namespace tessarin::test {
namespace {

constexpr const char* kXmlSecNs = "http://www.aleksey.com/xmlsec/2002";

// The binary form written for a key requirement of symmetric keys; one of public keys gets nothing written.
Bytes BinWrite(xmlSecKeyDataId id, xmlSecKeyPtr key) {
  xmlSecByte* buf = nullptr;
  xmlSecSize size = 0;
  KeyInfoCtx publicOnly(xmlSecKeyDataTypePublic, xmlSecKeyInfoModeWrite);
  EXPECT_EQ(xmlSecKeyDataBinWrite(id, key, &buf, &size, &publicOnly.ctx), 0);
  EXPECT_EQ(buf, nullptr);
  KeyInfoCtx symmetric(xmlSecKeyDataTypeSymmetric, xmlSecKeyInfoModeWrite);
  EXPECT_EQ(xmlSecKeyDataBinWrite(id, key, &buf, &size, &symmetric.ctx), 0);
  if (buf == nullptr) return {};
  Bytes out(buf, buf + size);
  xmlFree(buf);
  return out;
}

TEST(SymKeys, BinaryValueKlassesGenerateAndTravelInXmlAndBinaryForms) {
  const struct {
    xmlSecKeyDataId (*klass)();
    const char* name;
    const char* node;
  } klasses[] = {{xmlSecMSCryptoKeyDataAesGetKlass, "aes", "AESKeyValue"},
                 {xmlSecMSCryptoKeyDataDesGetKlass, "des", "DESKeyValue"},
                 {xmlSecMSCryptoKeyDataHmacGetKlass, "hmac", "HMACKeyValue"}};
  for (const auto& k : klasses) {
    SCOPED_TRACE(k.name);
    const xmlSecKeyDataId id = k.klass();
    // Registered, and found by the node a KeyValue carries.
    EXPECT_EQ(xmlSecKeyDataIdListFindByName(xmlSecKeyDataIdsGet(), BAD_CAST k.name, xmlSecKeyDataUsageAny), id);
    EXPECT_EQ(xmlSecKeyDataIdListFindByNode(xmlSecKeyDataIdsGet(), BAD_CAST k.node, BAD_CAST kXmlSecNs,
                                            xmlSecKeyDataUsageKeyValueNodeRead),
              id);

    // Empty until generated; generation rounds the bits up to whole bytes.
    xmlSecKeyDataPtr empty = xmlSecKeyDataCreate(id);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(xmlSecKeyDataGetType(empty), xmlSecKeyDataTypeUnknown);
    EXPECT_EQ(xmlSecKeyDataGetSize(empty), 0u);
    EXPECT_EQ(xmlSecKeyDataGenerate(empty, 0, xmlSecKeyDataTypeSymmetric), -1);
    EXPECT_TRUE(Reported(TakeErrors(), "sizeBits > 0"));
    xmlSecKeyDataDestroy(empty);
    xmlSecKeyPtr key = xmlSecKeyGenerate(id, 190, xmlSecKeyDataTypeSymmetric);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(xmlSecKeyDataGetSize(xmlSecKeyGetValue(key)), 192u);
    EXPECT_EQ(xmlSecKeyDataGetType(xmlSecKeyGetValue(key)), xmlSecKeyDataTypeSymmetric);
    const Bytes bytes = RawValue(key);
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_NE(bytes, Bytes(24, 0));

    // XML: Base64 of the bytes, read back into a new key.
    Doc out("<" + std::string(k.node) + " xmlns=\"" + kXmlSecNs + "\"/>");
    {
      KeyInfoCtx write(xmlSecKeyDataTypeSymmetric, xmlSecKeyInfoModeWrite);
      ASSERT_EQ(xmlSecKeyDataXmlWrite(id, key, xmlDocGetRootElement(out.doc), &write.ctx), 0);
    }
    xmlSecKeyPtr fromXml = xmlSecKeyCreate();
    {
      KeyInfoCtx read(xmlSecKeyDataTypeSymmetric);
      ASSERT_EQ(xmlSecKeyDataXmlRead(id, fromXml, xmlDocGetRootElement(out.doc), &read.ctx), 0);
    }
    EXPECT_EQ(RawValue(fromXml), bytes);
    // A duplicate copies the bytes.
    xmlSecKeyPtr copy = xmlSecKeyDuplicate(fromXml);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(RawValue(copy), bytes);

    // Binary: the raw bytes.
    EXPECT_EQ(BinWrite(id, key), bytes);
    xmlSecKeyPtr fromBin = xmlSecKeyCreate();
    {
      KeyInfoCtx read(xmlSecKeyDataTypeSymmetric);
      ASSERT_EQ(xmlSecKeyDataBinRead(id, fromBin, bytes.data(), static_cast<xmlSecSize>(bytes.size()), &read.ctx), 0);
    }
    EXPECT_EQ(RawValue(fromBin), bytes);
    for (xmlSecKeyPtr k2 : {key, fromXml, copy, fromBin}) xmlSecKeyDestroy(k2);
  }

  // Duplication between two of the klasses, and a klass that is not one of the three, are refused.
  xmlSecKeyDataPtr aes = xmlSecKeyDataCreate(xmlSecMSCryptoKeyDataAesId);
  xmlSecKeyDataPtr des = xmlSecKeyDataCreate(xmlSecMSCryptoKeyDataDesId);
  EXPECT_EQ(xmlSecMSCryptoKeyDataAesGetKlass()->duplicate(des, aes), -1);
  EXPECT_TRUE(Reported(TakeErrors(), "dst->id == src->id"));
  EXPECT_EQ(xmlSecMSCryptoKeyDataAesGetKlass()->binRead(xmlSecMSCryptoKeyDataRsaId, nullptr, nullptr, 0, nullptr), -1);
  EXPECT_TRUE(Reported(TakeErrors(), "xmlSecMSCryptoSymKeyDataKlassCheck(id)"));
  xmlSecKeyDataDestroy(aes);
  xmlSecKeyDataDestroy(des);
}

// A verify context of a named provider, released with it.
struct Provider {
  HCRYPTPROV h = 0;
  Provider(const char16_t* name, DWORD type) {
    EXPECT_TRUE(CryptAcquireContextW(&h, nullptr, name, type, CRYPT_VERIFYCONTEXT));
  }
  ~Provider() {
    if (h != 0) CryptReleaseContext(h, 0);
  }
};

struct Key {
  HCRYPTKEY h = 0;
  ~Key() {
    if (h != 0) CryptDestroyKey(h);
  }
};

TEST(SymKeys, RawBytesImportAsSessionKeysThroughTheExponentOneKey) {
  Provider aesProv(u"Microsoft Enhanced RSA and AES Cryptographic Provider", PROV_RSA_AES);
  Key identity;
  ASSERT_TRUE(xmlSecMSCryptoCreatePrivateExponentOneKey(aesProv.h, &identity.h));
  EXPECT_EQ(KeyDword(identity.h, KP_ALGID), static_cast<DWORD>(CALG_RSA_KEYX));
  EXPECT_EQ(KeyDword(identity.h, KP_KEYLEN), 1024u);

  struct Case {
    ALG_ID algId;
    size_t length;
    BOOL checkLength;
    bool imports;
    const char* reported;  // subject or message text of the failure
  };
  const Case cases[] = {
      {CALG_AES_256, 32, TRUE, true, nullptr},
      {CALG_AES_128, 16, TRUE, true, nullptr},
      {CALG_3DES, 24, TRUE, true, nullptr},
      {CALG_RC2, 40, FALSE, true, nullptr},             // HMAC keys: any length, unchecked
      {CALG_AES_256, 33, TRUE, false, "Key value (bits)"},
      {CALG_AES_128, 24, TRUE, false, "Key value (bits)"},
      {CALG_RC2, 126, FALSE, false, "Key value"},        // no room for the block's framing under n = 128
      {0x6699, 16, TRUE, false, "is not supported"},    // an ALG_ID the provider does not list
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.algId << " " << std::dec << c.length);
    Bytes material(c.length);
    for (size_t i = 0; i < c.length; ++i) material[i] = static_cast<BYTE>(0xA0 + i);
    Key session;
    const BOOL ok = xmlSecMSCryptoImportPlainSessionBlob(aesProv.h, identity.h, c.algId, material.data(),
                                                         static_cast<DWORD>(c.length), c.checkLength, &session.h);
    const std::vector<EngineError> errors = TakeErrors();
    if (c.imports) {
      ASSERT_TRUE(ok);
      EXPECT_EQ(PlainKey(session.h), material);
      EXPECT_EQ(KeyDword(session.h, KP_ALGID), static_cast<DWORD>(c.algId));
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(session.h, 0u);
      EXPECT_TRUE(Reported(errors, c.reported));
    }
  }

  // The base provider lists no Triple DES: the import stops at the algorithm enumeration.
  Provider base(u"Microsoft Base Cryptographic Provider v1.0", PROV_RSA_FULL);
  Key baseIdentity, session;
  ASSERT_TRUE(xmlSecMSCryptoCreatePrivateExponentOneKey(base.h, &baseIdentity.h));
  const Bytes des3(24, 0x5A);
  EXPECT_FALSE(xmlSecMSCryptoImportPlainSessionBlob(base.h, baseIdentity.h, CALG_3DES, des3.data(), 24, TRUE,
                                                    &session.h));
  const std::vector<EngineError> errors = TakeErrors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].subject, "CryptGetProvParam");

  // Missing arguments are assertions, never calls.
  EXPECT_FALSE(xmlSecMSCryptoCreatePrivateExponentOneKey(0, &session.h));
  EXPECT_FALSE(xmlSecMSCryptoImportPlainSessionBlob(aesProv.h, identity.h, CALG_AES_128, des3.data(), 0, TRUE,
                                                    &session.h));
  const std::vector<EngineError> asserted = TakeErrors();
  EXPECT_TRUE(Reported(asserted, "hProv != 0"));
  EXPECT_TRUE(Reported(asserted, "dwKeyMaterial > 0"));
}

// Encrypts with one handle and decrypts with the other (final calls, the CSP pads).
Bytes EncryptFinal(HCRYPTKEY hKey, Bytes data) {
  DWORD len = static_cast<DWORD>(data.size());
  data.resize(data.size() + 8);
  EXPECT_TRUE(CryptEncrypt(hKey, 0, TRUE, 0, data.data(), &len, static_cast<DWORD>(data.size())));
  data.resize(len);
  return data;
}

// Counts libxml2's allocations and releases while it lives (the calls go on to the allocator it replaced).
class LibxmlAllocatorCount {
 public:
  LibxmlAllocatorCount() {
    xmlMemGet(&free_, &malloc_, &realloc_, &strdup_);
    mallocCount_ = freeCount_ = 0;
    xmlMemSetup(CountingFree, CountingMalloc, realloc_, strdup_);
  }
  ~LibxmlAllocatorCount() { xmlMemSetup(free_, malloc_, realloc_, strdup_); }
  int mallocs() const { return mallocCount_; }
  int frees() const { return freeCount_; }

 private:
  static void* CountingMalloc(size_t size) {
    ++mallocCount_;
    return malloc_(size);
  }
  static void CountingFree(void* p) {
    ++freeCount_;
    free_(p);
  }
  static inline xmlFreeFunc free_;
  static inline xmlMallocFunc malloc_;
  static inline xmlReallocFunc realloc_;
  static inline xmlStrdupFunc strdup_;
  static inline int mallocCount_;
  static inline int freeCount_;
};

TEST(SymKeys, GostKeyIsGeneratedInTheCspAndWrittenAsItsContentEncryptInfo) {
  // Not registered: KeyInfo processing never makes one (the name is xmlsec's own KeyValue klass's).
  EXPECT_NE(xmlSecKeyDataIdListFindByName(xmlSecKeyDataIdsGet(), BAD_CAST "key-value", xmlSecKeyDataUsageAny),
            xmlSecMSCryptoKeyDataGost28147Id);
  xmlSecKeyPtr key = GenerateGostKey();
  ASSERT_NE(key, nullptr);
  xmlSecKeyDataPtr value = xmlSecKeyGetValue(key);
  EXPECT_EQ(xmlSecKeyDataGetType(value), xmlSecKeyDataTypeSymmetric);
  EXPECT_EQ(xmlSecKeyDataGetSize(value), 256u);
  EXPECT_EQ(xmlSecKeyDataGenerate(value, 256, xmlSecKeyDataTypeSymmetric), -1);
  EXPECT_TRUE(Reported(TakeErrors(), "ctx->contentEncryptInfo.hContentEncryptKey == 0"));
  // No duplicate method: the key cannot be copied.
  EXPECT_EQ(xmlSecKeyDuplicate(key), nullptr);
  TakeErrors();

  const Bytes written = BinWrite(xmlSecMSCryptoKeyDataGost28147Id, key);
  ASSERT_EQ(written.size(), sizeof(CMSG_CONTENT_ENCRYPT_INFO));
  CMSG_CONTENT_ENCRYPT_INFO info;
  std::memcpy(&info, written.data(), sizeof info);
  EXPECT_EQ(info.cbSize, 128u);
  EXPECT_STREQ(info.ContentEncryptionAlgorithm.pszObjId, "1.2.643.2.2.21");
  EXPECT_EQ(KeyDword(info.hContentEncryptKey, KP_MODE), static_cast<DWORD>(CRYPT_MODE_CBC));
  EXPECT_EQ(KeyDword(info.hContentEncryptKey, KP_PADDING), static_cast<DWORD>(ISO10126_PADDING));
  {
    // The record's allocator is libxml2's, as is the free function xmlsec and the engine release its memory with:
    // with a libxml2 allocator of the host's own, both go through it.
    LibxmlAllocatorCount count;
    void* p = info.pfnAlloc(32);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(count.mallocs(), 1);
    info.pfnFree(p);
    EXPECT_EQ(count.frees(), 1);
    EXPECT_EQ(BinWrite(xmlSecMSCryptoKeyDataGost28147Id, key).size(), 128u);
    EXPECT_EQ(count.mallocs(), 2);
  }

  // The content key's handles, handed out as duplicates with a provider reference each.
  HCRYPTKEY hKey = 0;
  HCRYPTPROV hProv = 0;
  ASSERT_EQ(xmlSecMSCryptoKeyDataGost28147GetKeyHandle(key, TRUE, &hKey, &hProv), 0);
  EXPECT_NE(hKey, info.hContentEncryptKey);
  EXPECT_EQ(hProv, info.hCryptProv);
  EXPECT_EQ(KeyBytes(hKey, KP_IV), KeyBytes(info.hContentEncryptKey, KP_IV));
  CryptDestroyKey(hKey);
  CryptReleaseContext(hProv, 0);
  // A generated key has no transported key to hand out.
  EXPECT_EQ(xmlSecMSCryptoKeyDataGost28147GetKeyHandle(key, FALSE, &hKey, &hProv), -1);
  EXPECT_TRUE(Reported(TakeErrors(), "CryptDuplicateKey"));
  xmlSecKeyDestroy(key);
}

TEST(SymKeys, GostTransportedHandlesBecomeTheKeyAndDecryptWhatTheGeneratedKeyEncrypted) {
  xmlSecKeyPtr sender = GenerateGostKey();
  ASSERT_NE(sender, nullptr);
  const Bytes transported = IssueLikeTheKeyTransport(sender);

  xmlSecKeyPtr receiver = xmlSecKeyCreate();
  ASSERT_EQ(GostBinRead(receiver, transported), 0);
  xmlSecKeyDataPtr value = xmlSecKeyGetValue(receiver);
  ASSERT_TRUE(xmlSecKeyDataCheckId(value, xmlSecMSCryptoKeyDataGost28147Id));
  EXPECT_EQ(xmlSecKeyDataGetType(value), xmlSecKeyDataTypeSymmetric);
  EXPECT_EQ(xmlSecKeyDataGetSize(value), 256u);
  // The transported key data is not generated over.
  EXPECT_EQ(xmlSecKeyDataGenerate(value, 256, xmlSecKeyDataTypeSymmetric), -1);
  EXPECT_TRUE(Reported(TakeErrors(), "ctx->hImportedKey == 0"));

  HCRYPTKEY enc = 0, dec = 0;
  HCRYPTPROV encProv = 0, decProv = 0;
  ASSERT_EQ(xmlSecMSCryptoKeyDataGost28147GetKeyHandle(sender, TRUE, &enc, &encProv), 0);
  ASSERT_EQ(xmlSecMSCryptoKeyDataGost28147GetKeyHandle(receiver, FALSE, &dec, &decProv), 0);
  EXPECT_EQ(KeyDword(dec, KP_MODE), static_cast<DWORD>(CRYPT_MODE_CBC));
  EXPECT_EQ(KeyDword(dec, KP_PADDING), static_cast<DWORD>(ISO10126_PADDING));
  const Bytes plain = {'s', 'e', 'c', 'r', 'e', 't', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't'};
  Bytes data = EncryptFinal(enc, plain);
  ASSERT_EQ(data.size(), 16u);
  DWORD len = static_cast<DWORD>(data.size());
  ASSERT_TRUE(CryptDecrypt(dec, 0, TRUE, 0, data.data(), &len));
  EXPECT_EQ(Bytes(data.begin(), data.begin() + len), plain);
  CryptDestroyKey(enc);
  CryptDestroyKey(dec);
  CryptReleaseContext(encProv, 0);
  CryptReleaseContext(decProv, 0);

  // A second read of the same bytes replaces nothing: the pair was taken once.
  xmlSecKeyPtr again = xmlSecKeyCreate();
  EXPECT_EQ(GostBinRead(again, transported), -1);
  EXPECT_EQ(xmlSecKeyGetValue(again), nullptr);
  TakeErrors();
  for (xmlSecKeyPtr k : {sender, receiver, again}) xmlSecKeyDestroy(k);
}

TEST(SymKeys, GostHandlesTheKeyTransportDidNotIssueAreRefusedUnused) {
  xmlSecKeyPtr sender = GenerateGostKey();
  ASSERT_NE(sender, nullptr);
  HCRYPTKEY live = 0;
  HCRYPTPROV liveProv = 0;
  ASSERT_EQ(xmlSecMSCryptoKeyDataGost28147GetKeyHandle(sender, TRUE, &live, &liveProv), 0);

  // Issued on another thread (another decryption): not this thread's to take.
  HCRYPTKEY elsewhere = 0;
  HCRYPTPROV elsewhereProv = 0;
  ASSERT_EQ(xmlSecMSCryptoKeyDataGost28147GetKeyHandle(sender, TRUE, &elsewhere, &elsewhereProv), 0);
  std::thread([&] { xmlSecMSCryptoKeyDataGost28147RecordIssued(elsewhereProv, elsewhere); }).join();

  const struct {
    const char* what;
    Bytes bytes;
  } forged[] = {
      {"live handles never issued by the key transport", Transported(liveProv, live)},
      {"handles issued on another thread", Transported(elsewhereProv, elsewhere)},
      {"values a document made up", Transported(0x4141414141414141ull, 0x4242424242424242ull)},
      {"zeros", Bytes(16, 0)},
  };
  for (const auto& f : forged) {
    SCOPED_TRACE(f.what);
    xmlSecKeyPtr key = GenerateGostKey();
    ASSERT_NE(key, nullptr);
    xmlSecKeyDataPtr before = xmlSecKeyGetValue(key);
    EXPECT_EQ(GostBinRead(key, f.bytes), -1);
    const std::vector<EngineError> errors = TakeErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].subject, "Input data");
    EXPECT_EQ(errors[0].reason, XMLSEC_ERRORS_R_INVALID_DATA);
    EXPECT_EQ(xmlSecKeyGetValue(key), before);  // the key keeps its value
    xmlSecKeyDestroy(key);
  }
  // Nothing was set on, destroyed or released: the handles are as they were.
  EXPECT_EQ(KeyDword(live, KP_KEYLEN), 256u);
  EXPECT_EQ(KeyDword(elsewhere, KP_KEYLEN), 256u);
  for (HCRYPTKEY k : {live, elsewhere}) EXPECT_TRUE(CryptDestroyKey(k));
  for (HCRYPTPROV p : {liveProv, elsewhereProv}) EXPECT_TRUE(CryptReleaseContext(p, 0));

  // Any size but 16 is refused before anything is read.
  for (size_t size : {15u, 17u, 128u}) {
    SCOPED_TRACE(size);
    xmlSecKeyPtr key = xmlSecKeyCreate();
    EXPECT_EQ(GostBinRead(key, Bytes(size, 1)), -1);
    const std::vector<EngineError> errors = TakeErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].reason, XMLSEC_ERRORS_R_INVALID_SIZE);
    EXPECT_NE(errors[0].message.find("'Input data'"), std::string::npos);
    xmlSecKeyDestroy(key);
  }
  xmlSecKeyDestroy(sender);
}

TEST(SymKeys, GostPairsNoReadTookAreReleasedAtTheEndOfTheDecryption) {
  xmlSecKeyPtr sender = GenerateGostKey();
  ASSERT_NE(sender, nullptr);
  const Bytes transported = IssueLikeTheKeyTransport(sender);
  HCRYPTKEY hKey = 0;
  std::memcpy(&hKey, transported.data() + 8, 8);
  xmlSecMSCryptoKeyDataGost28147ReleaseUntaken();
  // The key is gone, and its pair is no longer accepted.
  DWORD bits = 0, len = sizeof bits;
  EXPECT_FALSE(CryptGetKeyParam(hKey, KP_KEYLEN, reinterpret_cast<BYTE*>(&bits), &len, 0));
  xmlSecKeyPtr key = xmlSecKeyCreate();
  EXPECT_EQ(GostBinRead(key, transported), -1);
  TakeErrors();
  xmlSecKeyDestroy(key);
  xmlSecKeyDestroy(sender);
}

}  // namespace
}  // namespace tessarin::test
