// The application layer's loaders and the keys store: PKCS#12 files, formats, the configured store, and keys
// found by name among adopted keys and in the current user's personal store.
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <iterator>
#include <string>

#include <xmlsec/keyinfo.h>
#include <xmlsec/keys.h>
#include <xmlsec/keysmngr.h>

#include "tests/common/test_env.h"
#include "tests/mscrypto/engine_fixture.h"

namespace tessarin::test {
namespace {

// Checks key loading end to end against real files made by the test PKI and OpenSSL, pairing many
// of the refusals with the text the engine reports. The plain tests load PKCS#12 or DER input
// straight through the application calls, or round-trip keys through a saved XML file. The fixture
// tests first put a signer with its key container into the "My" store, then look keys up through a
// keys manager or adopt bare certificates. Reported errors collect in a shared queue that
// TakeErrors empties, so a check reads it right after the call it concerns. The configured store
// name and the personal store also outlive a single call, which is why tests restore, replace or
// clear what they set.
const std::string kFamily = "gost2012_256";
const std::u16string kFriendlyName = u"Engine Test Signer";

// A key without X509 data counts as 0, so a lost chain shows up as a wrong number instead of a
// null dereference.
xmlSecSize CertCount(xmlSecKeyPtr key) {
  xmlSecKeyDataPtr x509 = xmlSecKeyGetData(key, xmlSecMSCryptoKeyDataX509Id);
  return x509 != nullptr ? xmlSecMSCryptoKeyDataX509GetCertsSize(x509) : 0;
}

TEST(Loaders, Pkcs12Files) {
  // A key with its chain: the private key and every certificate of the file.
  xmlSecKeyPtr key = LoadPfxKey(kFamily);
  ASSERT_NE(key, nullptr);
  // The type is a bit mask, and equality demands both halves: a key that came in as public only
  // would fail here.
  EXPECT_EQ(xmlSecKeyDataGetType(xmlSecKeyGetValue(key)), xmlSecKeyDataTypePublic | xmlSecKeyDataTypePrivate);
  EXPECT_TRUE(xmlSecKeyCheckId(key, xmlSecMSCryptoKeyDataGost2001Id));
  EXPECT_EQ(CertCount(key), 3u);
  // The key's own certificate is held apart from the plain list, so a correct count of 3 does not
  // prove that it was identified.
  EXPECT_NE(xmlSecMSCryptoKeyDataX509GetKeyCert(xmlSecKeyGetData(key, xmlSecMSCryptoKeyDataX509Id)), nullptr);
  xmlSecKeyDestroy(key);

  const std::string pfx = Pki().File(kFamily, "signer.pfx").string();
  // A wrong password must be caught as such, and the report names the verifying call, which tells
  // this case from a damaged file.
  EXPECT_EQ(xmlSecMSCryptoAppPkcs12Load(pfx.c_str(), "wrong password", nullptr, nullptr), nullptr);
  EXPECT_TRUE(Reported(TakeErrors(), "PFXVerifyPassword"));

  const std::filesystem::path dir = MakeTempDir("pkcs12");
  std::string out;
  // With -nokeys the result is a well-formed PFX that opens with the right password. The load
  // therefore gets past the password check and fails only because no private key is inside.
  ASSERT_EQ(Pki().Openssl("pkcs12 -export -nokeys -in '" + Pki().File("rsa", "signer.pem").string() +
                              "' -passout pass:" + Pki().password + " -out '" + (dir / "certs.pfx").string() + "'",
                          &out),
            0)
      << out;
  EXPECT_EQ(xmlSecMSCryptoAppPkcs12Load((dir / "certs.pfx").c_str(), Pki().password.c_str(), nullptr, nullptr),
            nullptr);
  EXPECT_TRUE(Reported(TakeErrors(), "private key not found in PKCS12 file"));

  // The empty file has to yield null and nothing more; the reported text is asserted after the
  // garbage load below.
  WriteFile(dir / "empty.pfx", "");
  EXPECT_EQ(xmlSecMSCryptoAppPkcs12Load((dir / "empty.pfx").c_str(), "x", nullptr, nullptr), nullptr);
  WriteFile(dir / "garbage.pfx", "not a pfx at all");
  EXPECT_EQ(xmlSecMSCryptoAppPkcs12Load((dir / "garbage.pfx").c_str(), "x", nullptr, nullptr), nullptr);
  EXPECT_TRUE(Reported(TakeErrors(), "PFXIsPFXBlob"));
}

// The certificate itself is valid DER; only its key algorithm is foreign to the engine. The OID in
// the expected message is the one X.509 uses for EC public keys, so the report tells a maintainer
// which algorithm was met.
TEST(Loaders, CertificateOfAnUnsupportedKeyIsRefused) {
  Forged f;
  f.Run("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + f.P("ec.key"));
  f.Run("req -new -x509 -key " + f.P("ec.key") + " -subj /CN=Ec -days 30 -outform DER -out " + f.P("ec.cer"));
  const std::string der = ReadFile(f.Path("ec.cer"));
  // The size is passed explicitly because DER is binary and may contain zero bytes.
  EXPECT_EQ(xmlSecMSCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte*>(der.data()),
                                           static_cast<xmlSecSize>(der.size()), xmlSecKeyDataFormatCertDer, nullptr,
                                           nullptr, nullptr),
            nullptr);
  EXPECT_TRUE(Reported(TakeErrors(), "invalid type for 'PCCERT_CONTEXT key type': actual='1.2.840.10045.2.1'"));
}

TEST(Loaders, FormatsAndConfiguration) {
  const std::string cer = Pki().File("rsa", "signer.cer").string();
  // The format argument decides, not the file's content: the same file loads two lines further
  // down as CertDer. The 2 in the report is the numeric value of xmlSecKeyDataFormatPem.
  EXPECT_EQ(xmlSecMSCryptoAppKeyLoad(cer.c_str(), xmlSecKeyDataFormatPem, nullptr, nullptr, nullptr), nullptr);
  EXPECT_TRUE(Reported(TakeErrors(), "format=2"));
  xmlSecKeyPtr key = xmlSecMSCryptoAppKeyLoad(cer.c_str(), xmlSecKeyDataFormatCertDer, nullptr, nullptr, nullptr);
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(xmlSecKeyCheckId(key, xmlSecMSCryptoKeyDataRsaId));
  // The size is in bits, not bytes.
  EXPECT_EQ(xmlSecKeyDataGetSize(xmlSecKeyGetValue(key)), 2048u);
  xmlSecKeyDestroy(key);

  // The store name is process-wide state. A null config succeeds and leaves it unset, which is why
  // the "Other" call after it is still accepted.
  EXPECT_EQ(xmlSecMSCryptoAppInit(nullptr), 0);
  EXPECT_EQ(xmlSecMSCryptoAppGetCertStoreName(), nullptr);
  EXPECT_EQ(xmlSecMSCryptoAppInit("Other"), 0);
  EXPECT_EQ(std::u16string(xmlSecMSCryptoAppGetCertStoreName()), u"Other");
  // Once a name is set, a different one is refused and the first stays in force. Shutdown is what
  // clears it, so the setting does not outlive this test.
  EXPECT_EQ(xmlSecMSCryptoAppInit("Third"), -1);
  EXPECT_TRUE(Reported(TakeErrors(), "config=Third, config already set"));
  EXPECT_EQ(std::u16string(xmlSecMSCryptoAppGetCertStoreName()), u"Other");
  EXPECT_EQ(xmlSecMSCryptoAppShutdown(), 0);
  EXPECT_EQ(xmlSecMSCryptoAppGetCertStoreName(), nullptr);
}

TEST(Loaders, KeysFiles) {
  // Keys saved by a manager load into another and are found by name.
  const std::filesystem::path dir = MakeTempDir("keys");
  xmlSecKeysMngrPtr mngr = xmlSecKeysMngrCreate();
  ASSERT_EQ(xmlSecMSCryptoAppDefaultKeysMngrInit(mngr), 0);
  const std::string cer = ReadFile(Pki().File("rsa", "signer.cer"));
  xmlSecKeyPtr key = xmlSecMSCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte*>(cer.data()),
                                                    static_cast<xmlSecSize>(cer.size()), xmlSecKeyDataFormatCertDer,
                                                    nullptr, nullptr, nullptr);
  ASSERT_NE(key, nullptr);
  // The name has to be set before the key is adopted, since it is what the saved file carries and
  // what the second manager searches for.
  ASSERT_EQ(xmlSecKeySetName(key, BAD_CAST "saved"), 0);
  // On success the manager owns the key, so the test does not destroy it; destroying the manager
  // does.
  ASSERT_EQ(xmlSecMSCryptoAppDefaultKeysMngrAdoptKey(mngr, key), 0);
  ASSERT_EQ(xmlSecMSCryptoAppDefaultKeysMngrSave(mngr, (dir / "keys.xml").c_str(), xmlSecKeyDataTypeAny), 0);
  xmlSecKeysMngrDestroy(mngr);

  // A fresh manager holds no keys, so whatever is found below can only have come from the file.
  mngr = xmlSecKeysMngrCreate();
  ASSERT_EQ(xmlSecMSCryptoAppDefaultKeysMngrInit(mngr), 0);
  ASSERT_EQ(xmlSecMSCryptoAppDefaultKeysMngrLoad(mngr, (dir / "keys.xml").c_str()), 0);
  xmlSecKeyInfoCtx ctx;
  ASSERT_EQ(xmlSecKeyInfoCtxInitialize(&ctx, mngr), 0);
  // The key came from a certificate, so only its public half exists; asking for a private key
  // would not match.
  ctx.keyReq.keyType = xmlSecKeyDataTypePublic;
  xmlSecKeyPtr found = xmlSecKeysMngrFindKey(mngr, BAD_CAST "saved", &ctx);
  // The context can go before the key is examined, because the found key belongs to the caller and
  // is destroyed separately.
  xmlSecKeyInfoCtxFinalize(&ctx);
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(xmlSecKeyCheckId(found, xmlSecMSCryptoKeyDataRsaId));
  xmlSecKeyDestroy(found);

  // A file whose root is not Keys is refused.
  WriteFile(dir / "wrong.xml", "<Foo xmlns=\"http://www.aleksey.com/xmlsec/2002\"/>");
  // The root has the right namespace and the wrong local name, so the refusal rests on the element
  // name alone.
  EXPECT_EQ(xmlSecMSCryptoAppDefaultKeysMngrLoad(mngr, (dir / "wrong.xml").c_str()), -1);
  EXPECT_TRUE(Reported(TakeErrors(), "actual=Foo; expected=Keys"));
  xmlSecKeysMngrDestroy(mngr);
}

// Saves once normally, then again under a file size limit too small for the document, and compares
// the file's bytes before and after. A save that truncated the target before writing would fail
// the comparison.
TEST(Loaders, ASaveThatCannotCompleteLeavesThePreviousKeysFile) {
  const std::filesystem::path dir = MakeTempDir("keys-save");
  const std::filesystem::path file = dir / "keys.xml";
  xmlSecKeysMngrPtr mngr = xmlSecKeysMngrCreate();
  ASSERT_EQ(xmlSecMSCryptoAppDefaultKeysMngrInit(mngr), 0);
  const std::string cer = ReadFile(Pki().File("rsa", "signer.cer"));
  xmlSecKeyPtr key = xmlSecMSCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte*>(cer.data()),
                                                    static_cast<xmlSecSize>(cer.size()), xmlSecKeyDataFormatCertDer,
                                                    nullptr, nullptr, nullptr);
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(xmlSecMSCryptoAppDefaultKeysMngrAdoptKey(mngr, key), 0);
  ASSERT_EQ(xmlSecMSCryptoAppDefaultKeysMngrSave(mngr, file.c_str(), xmlSecKeyDataTypeAny), 0);
  const std::string before = ReadFile(file);

  // Writes beyond 64 bytes fail (EFBIG) while the limit holds, as on a full disk.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Exceeding the limit raises SIGXFSZ, whose default action ends the process. Ignoring it before
  // the limit is lowered turns the overrun into an ordinary write error that the save can report.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit drops; the hard limit keeps its value, so an unprivileged process can
  // raise the soft one again afterwards.
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked later. An assertion here could leave the test with the limit
  // still in place, and later writes in the same process would fail too.
  const int res = xmlSecMSCryptoAppDefaultKeysMngrSave(mngr, file.c_str(), xmlSecKeyDataTypeAny);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);
  TakeErrors();
  xmlSecKeysMngrDestroy(mngr);

  EXPECT_EQ(res, -1);
  EXPECT_EQ(ReadFile(file), before);
  // Exactly one entry means keys.xml alone remains, with no partial or temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
}

// The certificate is installed once for the suite, while the manager is new for each test, so keys
// adopted in one test are not visible in the next.
class KeysStore : public ::testing::Test {
 protected:
  // The family's signer in the current user's personal store, with its key container and a friendly name.
  static void SetUpTestSuite() {
    const std::string bytes = ReadFile(Pki().File(kFamily, "signer.pfx"));
    // The blob only points into the string, so bytes must stay alive until the import returns. The
    // cast is needed because the structure has no const variant.
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
    // Widening character by character is correct only for an ASCII password.
    const std::u16string password(Pki().password.begin(), Pki().password.end());
    HCERTSTORE imported = PFXImportCertStore(&blob, password.c_str(), CRYPT_EXPORTABLE);
    ASSERT_NE(imported, nullptr);
    HCERTSTORE my = CertOpenSystemStoreW(0, u"My");
    ASSERT_NE(my, nullptr);
    // The enumeration call frees the context passed to it, so c is not freed in the loop and
    // skipping an entry with continue leaks nothing.
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(imported, nullptr); c != nullptr;
         c = CertEnumCertificatesInStore(imported, c)) {
      DWORD len = 0;
      // Asking with a null buffer only tests whether the property exists. Chain certificates have
      // no key container and are passed over, so only the signer reaches "My".
      if (!CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &len)) continue;
      PCCERT_CONTEXT added = nullptr;
      // Replacing an existing copy keeps repeated runs from failing or piling up duplicates. The
      // property is then set on added, the store's own context, because setting it on c would
      // change only the temporary import store.
      ASSERT_TRUE(CertAddCertificateContextToStore(my, c, CERT_STORE_ADD_REPLACE_EXISTING, &added));
      // The size is in bytes and includes the terminator: 18 characters give (18 + 1) * 2 = 38.
      CRYPT_DATA_BLOB friendly{static_cast<DWORD>((kFriendlyName.size() + 1) * 2),
                               reinterpret_cast<BYTE*>(const_cast<char16_t*>(kFriendlyName.c_str()))};
      EXPECT_TRUE(CertSetCertificateContextProperty(added, CERT_FRIENDLY_NAME_PROP_ID, 0, &friendly));
      CertFreeCertificateContext(added);
    }
    CertCloseStore(my, 0);
    CertCloseStore(imported, 0);
  }
  void SetUp() override {
    mngr_ = xmlSecKeysMngrCreate();
    ASSERT_EQ(xmlSecMSCryptoAppDefaultKeysMngrInit(mngr_), 0);
  }
  // Lookups that find nothing may leave reports behind; emptying the queue keeps them out of the
  // next test's checks.
  void TearDown() override {
    xmlSecKeysMngrDestroy(mngr_);
    TakeErrors();
  }
  // The caller owns the returned key. Null stands both for a failed context setup and for no
  // match.
  xmlSecKeyPtr Find(const std::string& name, xmlSecKeyDataType type) {
    xmlSecKeyInfoCtx ctx;
    if (xmlSecKeyInfoCtxInitialize(&ctx, mngr_) < 0) return nullptr;
    ctx.keyReq.keyType = type;
    xmlSecKeyPtr key = xmlSecKeysMngrFindKey(mngr_, BAD_CAST name.c_str(), &ctx);
    xmlSecKeyInfoCtxFinalize(&ctx);
    return key;
  }
  xmlSecKeysMngrPtr mngr_ = nullptr;
};

TEST_F(KeysStore, NamesFindAdoptedKeysThenPersonalCertificates) {
  // An adopted key is found under its name (the system's own use: a recipient's thumbprint).
  xmlSecKeyPtr adopted = LoadPfxKey("rsa");
  ASSERT_NE(adopted, nullptr);
  // The name is an arbitrary label of 40 hex digits and is not computed from the certificate, so a
  // hit proves that adopted keys are matched by their name.
  ASSERT_EQ(xmlSecKeySetName(adopted, BAD_CAST "0123456789abcdef0123456789abcdef01234567"), 0);
  ASSERT_EQ(xmlSecMSCryptoAppDefaultKeysMngrAdoptKey(mngr_, adopted), 0);
  xmlSecKeyPtr byThumbprint = Find("0123456789abcdef0123456789abcdef01234567", xmlSecKeyDataTypePublic);
  ASSERT_NE(byThumbprint, nullptr);
  EXPECT_TRUE(xmlSecKeyCheckId(byThumbprint, xmlSecMSCryptoKeyDataRsaId));
  xmlSecKeyDestroy(byThumbprint);

  struct Case {
    const char* name;
    std::string keyName;
    xmlSecKeyDataType type;
    bool found;
  };
  // The row without a key type repeats the friendly name that succeeds in the first row, so the
  // type is the only reason for its miss.
  const Case cases[] = {
      {"friendly name, private key", "Engine Test Signer", xmlSecKeyDataTypePrivate, true},
      {"distinguished name", "CN=Tessarin GOST 2012-256 Signer, OU=GOST 2012-256, O=Tessarin Test, C=RU",
       xmlSecKeyDataTypePublic, true},
      {"part of the subject", "2012-256 Signer", xmlSecKeyDataTypePublic, true},
      {"no key type asked", "Engine Test Signer", 0, false},
      {"nothing of that name", "No Such Certificate Anywhere", xmlSecKeyDataTypePublic, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xmlSecKeyPtr key = Find(c.keyName, c.type);
    EXPECT_EQ(key != nullptr, c.found);
    if (key == nullptr) continue;
    // The key carries the name that was searched for, not the certificate's subject: a search for
    // "2012-256 Signer" returns a key with just that name.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(xmlSecKeyGetName(key))), c.keyName);
    EXPECT_TRUE(xmlSecKeyCheckId(key, xmlSecMSCryptoKeyDataGost2001Id));
    EXPECT_NE(xmlSecMSCryptoKeyDataX509GetKeyCert(xmlSecKeyGetData(key, xmlSecMSCryptoKeyDataX509Id)), nullptr);
    if (c.type == xmlSecKeyDataTypePrivate) {
      // A nonzero key spec shows that a key container was reached; signing then proves that the
      // private key in it is usable.
      EXPECT_NE(xmlSecMSCryptoKeyDataGetMSCryptoKeySpec(xmlSecKeyGetValue(key)), 0u);
      // The key found in the personal store signs.
      EXPECT_FALSE(Sign(Template(std::string(kUrn) + "gostr34102012-gostr34112012-256",
                                 std::string(kUrn) + "gostr34112012-256")
                            .Xml(),
                        key)
                       .empty());
    }
    xmlSecKeyDestroy(key);
  }
}

TEST_F(KeysStore, PrivateKeyOfADocumentCertificateThroughThePersonalStore) {
  // A certificate decoded from bytes has no key-provider property; its copy in "My" has.
  auto decoded = [](const std::string& family) {
    const std::string der = ReadFile(Pki().File(family, "signer.cer"));
    return CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                        reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
  };
  PCCERT_CONTEXT inMy = decoded(kFamily);
  // On success the key data takes over the certificate context, so inMy is not freed here;
  // destroying data releases it.
  xmlSecKeyDataPtr data = xmlSecMSCryptoCertAdopt(inMy, xmlSecKeyDataTypePrivate);
  ASSERT_NE(data, nullptr);
  EXPECT_NE(xmlSecMSCryptoKeyDataGetMSCryptoKeySpec(data), 0u);
  // A public request needs no private key: key spec 0.
  xmlSecKeyDataPtr pub = xmlSecMSCryptoCertAdopt(CertDuplicateCertificateContext(xmlSecMSCryptoKeyDataGetCert(data)),
                                                 xmlSecKeyDataTypePublic);
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(xmlSecMSCryptoKeyDataGetMSCryptoKeySpec(pub), 0u);
  xmlSecKeyDataDestroy(pub);
  xmlSecKeyDataDestroy(data);

  // Found nowhere with a private key: reported, and the caller keeps its certificate.
  PCCERT_CONTEXT elsewhere = decoded("gost2012_512");
  // This family's signer is not put into "My" by the suite, so the private key search has nothing
  // to find.
  EXPECT_EQ(xmlSecMSCryptoCertAdopt(elsewhere, xmlSecKeyDataTypePrivate), nullptr);
  // The report carries the code and the system's text for it.
  EXPECT_TRUE(Reported(TakeErrors(),
                       "MSCrypto error: -2146885628: 0x80092004: Cannot find object or property."));
  // Reading through the context checks that the failed adoption did not release it; the test then
  // frees it itself.
  EXPECT_NE(elsewhere->pCertInfo, nullptr);
  CertFreeCertificateContext(elsewhere);
}

}  // namespace
}  // namespace tessarin::test
