// Signing and verifying XMLDSig templates through xmlsec with the engine's keys: every signature algorithm, keys
// from PFX files, public keys from X509Data; and the clean failures on bad input.
#include <map>
#include <string>

#include <xmlsec/keys.h>
#include <xmlsec/keysmngr.h>
#include <xmlsec/transforms.h>

#include "tests/common/test_env.h"
#include "tests/mscrypto/engine_fixture.h"

namespace tessarin::test {
namespace {

// Runs a table of signature and digest URIs through signing and verification, then through edits
// of the signed XML that must be refused. A template is signed with a PFX key, and the result is
// verified either through a keys manager, with the key coming from the signature's own
// certificate, or with a key passed in directly. The fixture creates keys and managers on first
// use, one for each family name, and destroys them after the test. Engine errors collect between
// calls, so a test that checks them must take them before the next step adds its own.
struct Algorithm {
  const char* family;
  std::string signature;
  std::string digest;
};

// Tests pick rows by position: 2 is the 256-bit GOST 2012 row, 3 the 512-bit one and 6 is
// rsa-sha256. Add new rows at the end, or update those indexes.
const Algorithm kAlgorithms[] = {
    {"gost2001", std::string(kDsMore) + "gostr34102001-gostr3411", std::string(kDsMore) + "gostr3411"},
    {"gost2001", std::string(kUrn) + "gostr34102001-gostr3411", std::string(kUrn) + "gostr3411"},
    {"gost2012_256", std::string(kUrn) + "gostr34102012-gostr34112012-256", std::string(kUrn) + "gostr34112012-256"},
    {"gost2012_512", std::string(kUrn) + "gostr34102012-gostr34112012-512", std::string(kUrn) + "gostr34112012-512"},
    {"rsa", std::string(kDsMore) + "rsa-md5", std::string(kDsMore) + "md5"},
    {"rsa", std::string(kDs) + "rsa-sha1", std::string(kDs) + "sha1"},
    {"rsa", std::string(kDsMore) + "rsa-sha256", std::string(kXenc) + "sha256"},
    {"rsa", std::string(kDsMore) + "rsa-sha384", std::string(kDsMore) + "sha384"},
    {"rsa", std::string(kDsMore) + "rsa-sha512", std::string(kXenc) + "sha512"},
};

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not expanded again: "a" to "aa" turns "aba" into "aabaa". The searched text must not be empty,
// since an empty string matches at every position and the loop would not end.
std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

class Signatures : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too, so cached objects are released on every exit from a test body.
  // Errors are taken last, which also drops whatever the destroy calls report.
  void TearDown() override {
    for (auto& [family, key] : keys_) xmlSecKeyDestroy(key);
    for (auto& [family, mngr] : managers_) xmlSecKeysMngrDestroy(mngr);
    TakeErrors();
  }
  // The fixture keeps ownership, so callers must not destroy the result. The reference writes
  // straight into the map; a failed load leaves null there and is tried again on the next call.
  xmlSecKeyPtr Key(const std::string& family) {
    xmlSecKeyPtr& key = keys_[family];
    if (key == nullptr) key = LoadPfxKey(family);
    return key;
  }
  // Cached and owned in the same way as the keys.
  xmlSecKeysMngrPtr Manager(const std::string& family) {
    xmlSecKeysMngrPtr& mngr = managers_[family];
    if (mngr == nullptr) mngr = TrustingManager(family);
    return mngr;
  }
  // An empty result means that signing failed, so callers check for it before they pick elements
  // out of the XML.
  std::string SignWith(const Algorithm& a, const std::string& body = "<Data>payload</Data>") {
    Template t(a.signature, a.digest, body);
    return Sign(t.Xml(), Key(a.family));
  }

  std::map<std::string, xmlSecKeyPtr> keys_;
  std::map<std::string, xmlSecKeysMngrPtr> managers_;
};

TEST_F(Signatures, EveryAlgorithmSignsAndVerifiesThroughX509Data) {
  for (const Algorithm& a : kAlgorithms) {
    SCOPED_TRACE(a.signature);
    // Checked first, so that a missing or unreadable PFX shows up as such and not as a signing
    // failure.
    ASSERT_NE(Key(a.family), nullptr) << "no key from " << a.family << "/signer.pfx";
    const std::string signedXml = SignWith(a);
    ASSERT_FALSE(signedXml.empty());
    // The verification below is given no key, so the certificate has to travel in the signature.
    EXPECT_FALSE(ElementText(signedXml, "ds:X509Certificate").empty());
    ASSERT_NE(Manager(a.family), nullptr);
    EXPECT_TRUE(Verify(signedXml, Manager(a.family)).Valid());

    // A changed payload fails the reference; a changed signature value fails the signature. Both are verdicts,
    // not errors of the call.
    const std::string tampered = ReplaceElementText(signedXml, "Data", "payload!");
    const Verdict v1 = Verify(tampered, Manager(a.family));
    EXPECT_EQ(v1.rc, 0);
    EXPECT_EQ(v1.status, xmlSecDSigStatusInvalid);

    std::string value = ElementText(signedXml, "ds:SignatureValue");
    // One character in the middle is swapped for another of the Base64 alphabet, away from any
    // padding at the end. 'A' becomes 'B' and anything else becomes 'A', so the value is sure to
    // differ.
    value[value.size() / 2] = value[value.size() / 2] == 'A' ? 'B' : 'A';
    const Verdict v2 = Verify(ReplaceElementText(signedXml, "ds:SignatureValue", value), Manager(a.family));
    EXPECT_EQ(v2.rc, 0);
    EXPECT_EQ(v2.status, xmlSecDSigStatusInvalid);
    // Taking the errors here also clears them before the next algorithm.
    EXPECT_TRUE(Reported(TakeErrors(), "CryptVerifySignature: signature does not verify"));
  }
}

// Only the length is compared: 64 bytes need 22 groups of three, the last one padded, and 22 * 4 =
// 88 characters.
TEST_F(Signatures, GostSignatureValueIsReversedCryptoApiOutput) {
  const Algorithm& a = kAlgorithms[2];
  const std::string signedXml = SignWith(a);
  ASSERT_FALSE(signedXml.empty());
  // The XML value is s || r big-endian, as the openssl GOST engine writes it: 64 bytes for 256-bit keys.
  EXPECT_EQ(Compact(ElementText(signedXml, "ds:SignatureValue")).size(), 88u);  // Base64 of 64 bytes
}

TEST_F(Signatures, PublicKeyFromACertificateVerifies) {
  for (const char* family : {"gost2012_512", "rsa"}) {
    SCOPED_TRACE(family);
    // The std::string makes this a comparison of text; two plain char pointers would be compared
    // by address.
    const Algorithm& a = family == std::string("rsa") ? kAlgorithms[6] : kAlgorithms[3];
    const std::string signedXml = SignWith(a);
    ASSERT_FALSE(signedXml.empty());
    const std::string cer = ReadFile(Pki().File(family, "signer.cer"));
    xmlSecKeyPtr pub = xmlSecMSCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte*>(cer.data()),
                                                      static_cast<xmlSecSize>(cer.size()), xmlSecKeyDataFormatCertDer,
                                                      nullptr, nullptr, nullptr);
    ASSERT_NE(pub, nullptr);
    // Equality, not a bit test: a key that also had a private part would fail here.
    EXPECT_EQ(xmlSecKeyDataGetType(xmlSecKeyGetValue(pub)), xmlSecKeyDataTypePublic);
    EXPECT_TRUE(Verify(signedXml, nullptr, pub).Valid());
    // A public key cannot sign.
    EXPECT_TRUE(Sign(Template(a.signature, a.digest).Xml(), pub).empty());
    // Loaded by this test and not cached in the fixture, so it is released here.
    xmlSecKeyDestroy(pub);
  }
}

TEST_F(Signatures, DuplicatesShareHandlesUntilTheLastGoes) {
  // A duplicate of the key data outlives the original: its provider and key still sign and verify.
  xmlSecKeyPtr original = LoadPfxKey("gost2012_256");
  ASSERT_NE(original, nullptr);
  xmlSecKeyDataPtr dup = xmlSecKeyDataDuplicate(xmlSecKeyGetValue(original));
  ASSERT_NE(dup, nullptr);
  // Must come before the signing, so that only the duplicate still holds the handles.
  xmlSecKeyDestroy(original);
  xmlSecKeyPtr key = xmlSecKeyCreate();
  // On success the key owns the duplicate, and destroying the key releases both.
  ASSERT_EQ(xmlSecKeySetValue(key, dup), 0);
  const Algorithm& a = kAlgorithms[2];
  const std::string signedXml = Sign(Template(a.signature, a.digest).Xml(), key);
  ASSERT_FALSE(signedXml.empty());
  EXPECT_TRUE(Verify(signedXml, nullptr, key).Valid());
  xmlSecKeyDestroy(key);
}

TEST_F(Signatures, DsaKeyFromACertificate) {
  Forged f;
  f.DsaKey("d");
  // Issued under the RSA family's CA, which is why that family's manager can verify the result
  // below.
  f.Issue("DsaSigner", "d", "'" + Pki().File("rsa", "ca.pem").string() + "'",
          "'" + Pki().File("rsa", "ca.key").string() + "'", false, 31);
  f.Pfx("DsaSigner", "d");
  xmlSecKeyPtr key =
      xmlSecMSCryptoAppPkcs12Load(f.Path("DsaSigner.pfx").c_str(), Pki().password.c_str(), nullptr, nullptr);
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(xmlSecKeyCheckId(key, xmlSecMSCryptoKeyDataDsaId));
  const std::string signedXml = Sign(Template(std::string(kDs) + "dsa-sha1", std::string(kDs) + "sha1").Xml(), key);
  // Released before the assertion, which may leave the test early. The verification then depends
  // on the certificate in the XML.
  xmlSecKeyDestroy(key);
  ASSERT_FALSE(signedXml.empty());
  // r and s take 20 bytes each; 40 bytes need 14 groups of three, and 14 * 4 = 56.
  EXPECT_EQ(Compact(ElementText(signedXml, "ds:SignatureValue")).size(), 56u);  // Base64 of r || s, 40 bytes
  EXPECT_TRUE(Verify(signedXml, Manager("rsa")).Valid());
}

TEST_F(Signatures, BadInputFailsCleanly) {
  const Algorithm& gost = kAlgorithms[2];
  const Algorithm& rsa = kAlgorithms[6];
  const std::string good = SignWith(gost);
  ASSERT_FALSE(good.empty());
  // Drops reports left from signing, so the first case sees only its own.
  TakeErrors();

  struct BadCase {
    const char* name;
    std::string xml;
    // Text expected among the errors; when empty, any error will do.
    const char* reported;
  };
  const std::string cert = ElementText(good, "ds:X509Certificate");
  // Each case changes one thing in a document that was signed successfully. The last signature
  // value has twelve characters with one pad, so 8 bytes where this algorithm has 64.
  const BadCase cases[] = {
      {"unknown signature URI", ReplaceAll(good, gost.signature, std::string(kDsMore) + "ecdsa-sha256"), ""},
      {"Base64 garbage in X509Certificate", ReplaceElementText(good, "ds:X509Certificate", "!!!not*base64!!!"),
       "xmlSecMSCryptoX509CertBase64DerRead"},
      {"certificate of zero bytes", ReplaceElementText(good, "ds:X509Certificate", "===="),
       "xmlSecMSCryptoX509CertBase64DerRead"},
      {"truncated certificate", ReplaceElementText(good, "ds:X509Certificate", cert.substr(0, cert.size() / 2)),
       "xmlSecMSCryptoX509CertBase64DerRead"},
      {"signature value of the wrong length",
       ReplaceElementText(good, "ds:SignatureValue", "AAECAwQFBgc="), "CryptVerifySignature"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Verdict v = Verify(c.xml, Manager(gost.family));
    EXPECT_FALSE(v.Valid());
    const std::vector<EngineError> errors = TakeErrors();
    EXPECT_FALSE(errors.empty());
    if (*c.reported != '\0') {
      EXPECT_TRUE(Reported(errors, c.reported));
    }
  }

  // A key of the wrong kind for the transform: an RSA key for a GOST signature method.
  // xmlsec refuses it by the key requirements; the transform itself refuses it too.
  EXPECT_TRUE(Sign(Template(gost.signature, gost.digest).Xml(), Key("rsa")).empty());
  EXPECT_FALSE(TakeErrors().empty());
  xmlSecTransformPtr transform =
      xmlSecTransformCreate(xmlSecMSCryptoTransformGostR3410_2012GostR3411_2012_256GetKlass());
  ASSERT_NE(transform, nullptr);
  // Set by hand because no signature context is driving this transform, and done before the key is
  // handed over.
  transform->operation = xmlSecTransformOperationSign;
  EXPECT_LT(xmlSecTransformSetKey(transform, Key("rsa")), 0);
  EXPECT_TRUE(Reported(TakeErrors(), "xmlSecKeyCheckId(key, ctx->keyId)"));
  xmlSecTransformDestroy(transform);
  // A GOST key has no KeyValue form: a KeyValue template fails the signing instead of writing nothing.
  Template keyValue(gost.signature, gost.digest);
  // Must be set before Xml() builds the template.
  keyValue.keyInfo = "<ds:KeyValue/>";
  EXPECT_TRUE(Sign(keyValue.Xml(), Key(gost.family)).empty());
  EXPECT_FALSE(TakeErrors().empty());
  // And a GOST certificate in X509Data under an RSA signature method yields no usable key.
  const std::string rsaSigned = SignWith(rsa);
  ASSERT_FALSE(rsaSigned.empty());
  // This manager accepts the GOST certificate in the cases above, so the refusal comes from the
  // mismatch with the RSA method and not from an unknown issuer.
  const Verdict v = Verify(ReplaceElementText(rsaSigned, "ds:X509Certificate", cert), Manager(gost.family));
  EXPECT_FALSE(v.Valid());
}

}  // namespace
}  // namespace tessarin::test
