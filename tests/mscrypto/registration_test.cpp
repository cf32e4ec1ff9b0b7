// The engine's klasses in xmlsec's registries: found by URI and by name, the GOST additions included.
#include <algorithm>
#include <iterator>
#include <string>

#include <xmlsec/keysdata.h>
#include <xmlsec/transforms.h>

#include "mscrypto/errors.h"
#include "tests/mscrypto/engine_fixture.h"

namespace tessarin::test {
namespace {

// Compares the engine's function table with the registries it was registered into, in both
// directions, then exercises the helper calls the engine is built on. The expected transforms are
// rows of name, URI and usage; lookups go from row to klass, and a second pass goes from the
// table's slots back to the rows. Klasses are compared by pointer, since a klass is identified by
// its address. The error tests empty the shared queue before or between calls so that an exact
// count of reports can be asserted.
struct Registered {
  std::string name;
  std::string href;
  xmlSecTransformUsage usage;
};

TEST(Registration, EveryTransformIsFoundByHrefAndName) {
  const std::string urn = kUrn;
  // Some URIs end alike and differ only in their prefix, as with the two gostr34102001-gostr3411
  // rows, so the full URI is what separates them. The klass names have to differ too, because
  // lookup by name would otherwise return the first match for both.
  const Registered transforms[] = {
      {"aes128-cbc", std::string(kXenc) + "aes128-cbc", xmlSecTransformUsageEncryptionMethod},
      {"aes192-cbc", std::string(kXenc) + "aes192-cbc", xmlSecTransformUsageEncryptionMethod},
      {"aes256-cbc", std::string(kXenc) + "aes256-cbc", xmlSecTransformUsageEncryptionMethod},
      {"tripledes-cbc", std::string(kXenc) + "tripledes-cbc", xmlSecTransformUsageEncryptionMethod},
      {"kw-aes128", std::string(kXenc) + "kw-aes128", xmlSecTransformUsageEncryptionMethod},
      {"kw-aes192", std::string(kXenc) + "kw-aes192", xmlSecTransformUsageEncryptionMethod},
      {"kw-aes256", std::string(kXenc) + "kw-aes256", xmlSecTransformUsageEncryptionMethod},
      {"kw-tripledes", std::string(kXenc) + "kw-tripledes", xmlSecTransformUsageEncryptionMethod},
      {"gost28147", urn + "gost28147", xmlSecTransformUsageEncryptionMethod},
      {"kt-gost2001", urn + "transport-gost2001", xmlSecTransformUsageEncryptionMethod},
      {"kt-gost2012-256", urn + "transport-gost2012-256", xmlSecTransformUsageEncryptionMethod},
      {"kt-gost2012-512", urn + "transport-gost2012-512", xmlSecTransformUsageEncryptionMethod},
      {"gostr34102001-gostr3411", std::string(kDsMore) + "gostr34102001-gostr3411", xmlSecTransformUsageSignatureMethod},
      {"gostr34102001-gostr3411-qvxmlsec", urn + "gostr34102001-gostr3411", xmlSecTransformUsageSignatureMethod},
      {"gostr34102012-256-gostr3411-qvxmlsec", urn + "gostr34102012-gostr34112012-256",
       xmlSecTransformUsageSignatureMethod},
      {"gostr34102012-512-gostr3411-qvxmlsec", urn + "gostr34102012-gostr34112012-512",
       xmlSecTransformUsageSignatureMethod},
      {"dsa-sha1", std::string(kDs) + "dsa-sha1", xmlSecTransformUsageSignatureMethod},
      {"hmac-md5", std::string(kDsMore) + "hmac-md5", xmlSecTransformUsageSignatureMethod},
      {"hmac-sha1", std::string(kDs) + "hmac-sha1", xmlSecTransformUsageSignatureMethod},
      {"hmac-sha256", std::string(kDsMore) + "hmac-sha256", xmlSecTransformUsageSignatureMethod},
      {"hmac-sha384", std::string(kDsMore) + "hmac-sha384", xmlSecTransformUsageSignatureMethod},
      {"hmac-sha512", std::string(kDsMore) + "hmac-sha512", xmlSecTransformUsageSignatureMethod},
      {"md5", std::string(kDsMore) + "md5", xmlSecTransformUsageDigestMethod},
      {"rsa-md5", std::string(kDsMore) + "rsa-md5", xmlSecTransformUsageSignatureMethod},
      {"rsa-sha1", std::string(kDs) + "rsa-sha1", xmlSecTransformUsageSignatureMethod},
      {"rsa-sha256", std::string(kDsMore) + "rsa-sha256", xmlSecTransformUsageSignatureMethod},
      {"rsa-sha384", std::string(kDsMore) + "rsa-sha384", xmlSecTransformUsageSignatureMethod},
      {"rsa-sha512", std::string(kDsMore) + "rsa-sha512", xmlSecTransformUsageSignatureMethod},
      {"rsa-1_5", std::string(kXenc) + "rsa-1_5", xmlSecTransformUsageEncryptionMethod},
      {"rsa-oaep-mgf1p", std::string(kXenc) + "rsa-oaep-mgf1p", xmlSecTransformUsageEncryptionMethod},
      {"gostr3411", std::string(kDsMore) + "gostr3411", xmlSecTransformUsageDigestMethod},
      {"gostr3411-qvxmlsec", urn + "gostr3411", xmlSecTransformUsageDigestMethod},
      {"gostr3411-2012-256-qvxmlsec", urn + "gostr34112012-256", xmlSecTransformUsageDigestMethod},
      {"gostr3411-2012-512-qvxmlsec", urn + "gostr34112012-512", xmlSecTransformUsageDigestMethod},
      {"sha1", std::string(kDs) + "sha1", xmlSecTransformUsageDigestMethod},
      {"sha256", std::string(kXenc) + "sha256", xmlSecTransformUsageDigestMethod},
      {"sha384", std::string(kDsMore) + "sha384", xmlSecTransformUsageDigestMethod},
      {"sha512", std::string(kXenc) + "sha512", xmlSecTransformUsageDigestMethod},
  };
  for (const Registered& r : transforms) {
    SCOPED_TRACE(r.name);
    // The usage narrows the search, so a klass registered for signatures is not found when a
    // digest is asked for. Each row thereby checks the klass's declared usage as well as its URI.
    const xmlSecTransformId byHref =
        xmlSecTransformIdListFindByHref(xmlSecTransformIdsGet(), BAD_CAST r.href.c_str(), r.usage);
    // This stops the test before the name is read through a null klass.
    ASSERT_NE(byHref, xmlSecTransformIdUnknown);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(byHref->name)), r.name);
    // Both lookups must give the same klass; a second klass registered earlier under the same name
    // would show up here.
    EXPECT_EQ(xmlSecTransformIdListFindByName(xmlSecTransformIdsGet(), BAD_CAST r.name.c_str(), r.usage), byHref);
  }
  // Every filled slot of the functions table is one of the transforms above.
  size_t filled = 0;
  // Slots for algorithms the engine lacks stay null and are skipped; the others are called to get
  // their klass.
  for (xmlSecMSCryptoTransformGetKlassMethod getKlass : xmlSecCryptoGetFunctions_mscrypto()->transforms) {
    if (!getKlass) continue;
    ++filled;
    const std::string name = reinterpret_cast<const char*>(getKlass()->name);
    EXPECT_TRUE(std::any_of(std::begin(transforms), std::end(transforms),
                            [&](const Registered& r) { return r.name == name; }))
        << name;
  }
  // The table above has 38 rows, so 38 slots must be filled. A transform added to the engine needs
  // a row here, or both this count and the name check fail.
  EXPECT_EQ(filled, std::size(transforms));
  // The two URIs of GOST R 34.11-94 are separate klasses.
  EXPECT_NE(xmlSecMSCryptoTransformGostR3411_94GetKlass(), xmlSecMSCryptoTransformGostR3411_94UrnGetKlass());
  // Algorithms the engine does not have.
  for (const std::string& href : {std::string(kDsMore) + "hmac-sha224", std::string(kDsMore) + "hmac-ripemd160",
                                 std::string(kDsMore) + "ecdsa-sha256", std::string(kDsMore) + "rsa-sha224"}) {
    // Searching under any usage means that a miss cannot be blamed on the usage filter.
    EXPECT_EQ(xmlSecTransformIdListFindByHref(xmlSecTransformIdsGet(), BAD_CAST href.c_str(),
                                              xmlSecTransformUsageAny),
              xmlSecTransformIdUnknown)
        << href;
  }
}

TEST(Registration, KeyDataAndTheUnregisteredStore) {
  for (const char* name : {"dsa", "gost2001", "rsa", "x509", "raw-x509-cert"}) {
    EXPECT_NE(xmlSecKeyDataIdListFindByName(xmlSecKeyDataIdsGet(), BAD_CAST name, xmlSecKeyDataUsageAny),
              xmlSecKeyDataIdUnknown)
        << name;
  }
  // Reading KeyInfo resolves its children by element name and namespace instead of klass name, so
  // that path gets its own check.
  EXPECT_EQ(xmlSecKeyDataIdListFindByNode(xmlSecKeyDataIdsGet(), BAD_CAST "X509Data", BAD_CAST kDs,
                                          xmlSecKeyDataUsageAny),
            xmlSecMSCryptoKeyDataX509Id);
  // The table is filled once and handed out unchanged.
  EXPECT_EQ(xmlSecCryptoGetFunctions_mscrypto(), xmlSecCryptoGetFunctions_mscrypto());
  // The store klass is in neither of the registries searched above, so it is reached through the
  // function table.
  EXPECT_EQ(xmlSecCryptoGetFunctions_mscrypto()->x509StoreGetKlass(), xmlSecMSCryptoX509StoreId);
}

TEST(Registration, AGetterWithoutAKlassStopsTheRegistration) {
  // Working on a copy keeps the engine's shared table intact for the tests that run after this
  // one.
  xmlSecMSCryptoDLFunctions functions = *xmlSecCryptoGetFunctions_mscrypto();
  // A lambda without captures converts to the plain function pointer the slot holds. The slot is
  // not null, so it counts as present, yet it delivers no klass.
  functions.keyData[0] = [] { return xmlSecKeyDataIdUnknown; };
  // Anything left from earlier calls would spoil the exact count below.
  TakeErrors();
  EXPECT_EQ(xmlSecMSCryptoDLFunctionsRegisterKeyDataAndTransforms(&functions), -1);
  const std::vector<EngineError> errors = TakeErrors();
  // A single report shows that registration stopped at the failing getter and that the failure was
  // reported at one level only.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].subject, "xmlSecKeyDataIdsRegister");
  EXPECT_EQ(errors[0].object, "");
  EXPECT_EQ(errors[0].func, "xmlSecMSCryptoDLFunctionsRegisterKeyDataAndTransforms");
}

TEST(Utilities, ByteReversalAndConversions) {
  const xmlSecByte src[] = {1, 2, 3};
  xmlSecByte dst[3] = {};
  // The bytes are written in reverse order to a separate buffer: 1, 2, 3 becomes 3, 2, 1.
  ASSERT_EQ(ConvertEndian(src, dst, 3), 0);
  EXPECT_EQ(dst[0], 3);
  EXPECT_EQ(dst[2], 1);
  // A size of zero is an error, not an empty success, so callers must not pass empty buffers.
  EXPECT_EQ(ConvertEndian(src, dst, 0), -1);
  EXPECT_TRUE(Reported(TakeErrors(), "size > 0"));

  // UTF-8 with a character outside the BMP goes to UTF-16 and back unchanged.
  const char* text = "\xD0\x9F\xD1\x80\xD0\xB8 \xF0\x9F\x94\x91 emailAddress=a@b";
  // The four-byte sequence in the text becomes a surrogate pair in UTF-16, so the way back must
  // join two units into one character. Both results are allocated for the caller and released with
  // xmlFree.
  LPWSTR wide = xmlSecMSCryptoConvertUtf8ToUnicode(BAD_CAST text);
  ASSERT_NE(wide, nullptr);
  xmlChar* back = xmlSecMSCryptoConvertUnicodeToUtf8(wide);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(back), text);
  xmlFree(back);
  xmlFree(wide);
  // The byte 0xC3 opens a two-byte sequence and "(" is no continuation byte. The conversion
  // returns null instead of putting in a replacement character.
  EXPECT_EQ(xmlSecMSCryptoConvertUtf8ToUnicode(BAD_CAST "\xC3("), nullptr);  // malformed UTF-8
}

TEST(Utilities, ProviderSearchGoesOnToTheNextEntryAndFailsCleanly) {
  // The list ends at the entry with a null name. The first provider cannot be acquired, so a valid
  // handle proves that the search moved on to the second.
  const xmlSecMSCryptoProviderInfo missingFirst[] = {
      {u"No Such Provider", 24}, {u"Microsoft Enhanced RSA and AES Cryptographic Provider", 24}, {nullptr, 0}};
  const HCRYPTPROV hProv = xmlSecMSCryptoFindProvider(missingFirst, TRUE);
  EXPECT_NE(hProv, 0u);
  // The checks on the handle do not end the test, so the release is guarded against a zero handle.
  if (hProv != 0) CryptReleaseContext(hProv, 0);
  // The empty name in the second entry does not end the list; only a null name does. When the
  // whole list fails the result is 0.
  const xmlSecMSCryptoProviderInfo allMissing[] = {{u"No Such Provider", 24}, {u"", 9999}, {nullptr, 0}};
  EXPECT_EQ(xmlSecMSCryptoFindProvider(allMissing, TRUE), 0u);
  // The engine's own provider list must lead to a provider that this machine can really acquire.
  const HCRYPTPROV gost = xmlSecMSCryptoFindProvider(xmlSecMSCryptoProviderInfo_G, TRUE);
  EXPECT_NE(gost, 0u);
  if (gost != 0) CryptReleaseContext(gost, 0);
  TakeErrors();
}

TEST(Utilities, CryptoApiFailuresCarryTheSignedCodeAndItsText) {
  // The reporter reads the thread's last error, so the code has to be set immediately before the
  // call; another system call in between could overwrite it.
  SetLastError(static_cast<DWORD>(NTE_BAD_SIGNATURE));
  xmlSecMSCryptoReportLastError("f.cpp", 1, "func", BAD_CAST "obj", "CryptThing", "size=%d", 5);
  std::vector<EngineError> errors = TakeErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].reason, XMLSEC_ERRORS_R_CRYPTO_FAILED);
  EXPECT_EQ(errors[0].subject, "CryptThing");
  // The formatted detail comes first and the system part follows without a separator. The code is
  // shown as a signed 32-bit number and in hex: 0x80090006 is 2148073478, and less 4294967296 that
  // is -2146893818.
  EXPECT_EQ(errors[0].message, "size=5MSCrypto error: -2146893818: 0x80090006: Invalid Signature.");

  // A code the system has no text for still shows itself twice.
  SetLastError(0x20001234u);
  xmlSecMSCryptoReportLastError("f.cpp", 1, "func", nullptr, "CryptThing", nullptr);
  errors = TakeErrors();
  ASSERT_EQ(errors.size(), 1u);
  // With a null format there is no detail in front, and with no system text the message ends after
  // the last colon and space.
  EXPECT_EQ(errors[0].message, "MSCrypto error: 536875572: 0x20001234: ");
}

}  // namespace
}  // namespace tessarin::test
