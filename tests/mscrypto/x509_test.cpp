// X.509 data: certificates named by subject, issuer and serial, and key identifier; the end certificate chosen
// among a document's certificates; chains verified against the stores, with untrusted, expired and revoked
// certificates refused, certificates that issue each other and issuers that are no CA.
#include <string>
#include <tuple>

#include <xmlsec/bn.h>
#include <xmlsec/keyinfo.h>
#include <xmlsec/keys.h>
#include <xmlsec/keysmngr.h>

#include "tests/common/test_env.h"
#include "tests/mscrypto/engine_fixture.h"

namespace tessarin::test {
namespace {

// SignedWith takes this signature and digest pair as its defaults, and both must fit the kFamily
// keys. The RSA tests sign through SignWithPfx, which names its own pair.
const std::string kFamily = "gost2012_256";
const std::string kSig = std::string(kUrn) + "gostr34102012-gostr34112012-256";
const std::string kDig = std::string(kUrn) + "gostr34112012-256";

// The file must hold DER, since X509Certificate carries the base64 of the DER bytes. The ds prefix
// is not declared here, so the text fits only inside markup that already binds it.
std::string CertElement(const std::filesystem::path& cer) {
  return "<ds:X509Certificate>" + Base64File(cer) + "</ds:X509Certificate>";
}

class X509 : public ::testing::Test {
 protected:
  // Errors a test leaves unread are taken here, so that a Reported check in the next test cannot
  // match them.
  void TearDown() override { TakeErrors(); }
  // A document signed with the PFX key whose X509Data holds the given children.
  static std::string SignedWith(const std::string& family, const std::string& pfx, const std::string& x509Children,
                                const std::string& sig = kSig, const std::string& dig = kDig) {
    xmlSecKeyPtr key = LoadPfxKey(family, pfx);
    // A key that does not load gives an empty string instead of a failure at this point; callers
    // notice it by checking the returned text for emptiness.
    if (key == nullptr) return "";
    Template t(sig, dig);
    t.keyInfo = "<ds:X509Data>" + x509Children + "</ds:X509Data>";
    const std::string xml = Sign(t.Xml(), key);
    xmlSecKeyDestroy(key);
    return xml;
  }
};

// One manager serves the whole test: the three naming forms are verified against it first, then
// the serial is compared with openssl's, and last a name that is not in the store is looked up.
TEST_F(X509, CertificatesNamedBySubjectIssuerSerialAndSki) {
  xmlSecKeysMngrPtr mngr = TrustingManager(kFamily);
  ASSERT_NE(mngr, nullptr);
  const std::string signer = Pki().File(kFamily, "signer.cer").string();
  // The type None puts the signer's certificate among the untrusted ones: it can be found by name,
  // but its trust must still come from the root the manager already holds.
  ASSERT_EQ(xmlSecMSCryptoAppKeysMngrCertLoad(mngr, signer.c_str(), xmlSecKeyDataFormatCertDer, xmlSecKeyDataTypeNone),
            0);
  // The template's empty children are filled from the key's certificates; the verifier finds the signer's
  // certificate in its store by what they name.
  for (const char* child : {"X509SubjectName", "X509IssuerSerial", "X509SKI"}) {
    SCOPED_TRACE(child);
    const std::string xml = SignedWith(kFamily, "signer", std::string("<ds:") + child + "/>");
    ASSERT_FALSE(xml.empty());
    // With no certificate in the document, the successful verification that follows can only rest
    // on the copy loaded into the manager.
    EXPECT_TRUE(ElementText(xml, "ds:X509Certificate").empty());
    EXPECT_TRUE(Verify(xml, mngr).Valid());
  }
  // The serial number is written in decimal: the same number the openssl command line prints in hexadecimal.
  const std::string xml = SignedWith(kFamily, "signer", "<ds:X509IssuerSerial/>");
  // openssl prints a line such as "serial=01AB"; the XML holds the same value in decimal, so the
  // decimal text is parsed into a big number and written back as hexadecimal before the two are
  // compared.
  std::string out;
  ASSERT_EQ(Pki().Openssl("x509 -inform DER -noout -serial -in '" + signer + "'", &out), 0);
  xmlSecBn bn;
  xmlSecBnInitialize(&bn, 0);
  ASSERT_EQ(xmlSecBnFromDecString(&bn, BAD_CAST ElementText(xml, "ds:X509SerialNumber").c_str()), 0);
  xmlChar* hex = xmlSecBnToHexString(&bn);
  // For "serial=01AB" and a line end, the part after '=' loses its line end to give "01AB" and
  // then its leading zero to give "1AB". The size check in the second loop keeps the last digit,
  // so a serial of zero would stay "0".
  std::string expected = out.substr(out.find('=') + 1);
  while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
  while (expected.size() > 1 && expected[0] == '0') expected.erase(0, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(hex)), expected);
  // The hexadecimal text was allocated by the library and belongs to the caller, so it is released
  // apart from the number itself.
  xmlFree(hex);
  xmlSecBnFinalize(&bn);

  // A name the store does not hold is skipped, or an error under the flag that asks for it.
  const std::string unknown = ReplaceElementText(SignedWith(kFamily, "signer", "<ds:X509SubjectName/>"),
                                                 "ds:X509SubjectName", "CN=Nobody,O=Nowhere");
  EXPECT_FALSE(Verify(unknown, mngr).Valid());
  // The verdict is the same with and without the flag, because no key is found either way; what
  // the flag adds is the error that names the missing subject.
  EXPECT_FALSE(Verify(unknown, mngr, nullptr, XMLSEC_KEYINFO_FLAGS_X509DATA_STOP_ON_UNKNOWN_CERT).Valid());
  EXPECT_TRUE(Reported(TakeErrors(), "subject=CN=Nobody,O=Nowhere"));
  xmlSecKeysMngrDestroy(mngr);
}

// Each row signs a fresh document with its PFX, puts its own X509Data into it and verifies it with
// the row's manager, flags and time.
TEST_F(X509, ChainVerdicts) {
  const std::string signerCert = CertElement(Pki().File(kFamily, "signer.cer"));
  const std::string caCert = CertElement(Pki().File(kFamily, "ca.cer"));
  const std::string rootCert = CertElement(Pki().File(kFamily, "root.cer"));
  const std::string revokedCert = CertElement(Pki().File(kFamily, "revoked.cer"));
  const std::string caCrl = "<ds:X509CRL>" + Base64File(Pki().File(kFamily, "ca.crl")) + "</ds:X509CRL>";
  // Seconds since 1970 for the first of January 2200, UTC: 230 years with 56 leap days are 84006
  // days, times 86400.
  const time_t year2200 = 7258118400;

  xmlSecKeysMngrPtr trusting = TrustingManager(kFamily);
  xmlSecKeysMngrPtr empty = xmlSecKeysMngrCreate();
  // This manager is initialised but gets no root, so a chain that is complete in the document
  // still ends nowhere trusted.
  ASSERT_EQ(xmlSecMSCryptoAppDefaultKeysMngrInit(empty), 0);
  struct Case {
    const char* name;
    std::string pfx;
    std::string x509;
    // Borrowed: several rows share a manager, and both managers are destroyed after the loop.
    xmlSecKeysMngrPtr mngr;
    unsigned flags;
    // The verification time handed to Verify; rows that are not about expiry leave it 0.
    time_t at;
    bool valid;
    // Text that must appear among the errors of the verification; nullptr leaves the errors
    // unchecked.
    const char* reported;
  };
  // Neighbouring rows differ in one respect. The two expired rows share document and time and
  // differ in the flag; the two CRL rows carry the same CRL, so the verdict depends on whether it
  // lists the signing certificate.
  const Case cases[] = {
      {"chain to the trusted root", "signer", signerCert, trusting, 0, 0, true, nullptr},
      {"end certificate chosen whatever the order", "signer", rootCert + caCert + signerCert, trusting, 0, 0, true,
       nullptr},
      {"no trusted root", "signer", signerCert + caCert, empty, 0, 0, false, nullptr},
      {"expired at the verification time", "signer", signerCert, trusting, 0, year2200, false, "subject="},
      {"expired but not verified", "signer", signerCert, trusting, XMLSEC_KEYINFO_FLAGS_X509DATA_DONT_VERIFY_CERTS,
       year2200, true, nullptr},
      {"revoked by the document's CRL", "revoked", revokedCert + caCrl, trusting, 0, 0, false,
       "CertFindCertificateInCRL: cert found in crl list"},
      {"a CRL that does not list the signer", "signer", signerCert + caCrl, trusting, 0, 0, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string xml = SignedWith(kFamily, c.pfx, c.x509);
    ASSERT_FALSE(xml.empty());
    // Errors from signing are dropped here, so the list taken after Verify holds those of the
    // verification.
    TakeErrors();
    EXPECT_EQ(Verify(xml, c.mngr, nullptr, c.flags, c.at).Valid(), c.valid);
    const std::vector<EngineError> errors = TakeErrors();
    if (c.reported != nullptr) {
      EXPECT_TRUE(Reported(errors, c.reported));
    }
  }
  xmlSecKeysMngrDestroy(trusting);
  xmlSecKeysMngrDestroy(empty);
}

// The counterpart of SignedWith for RSA keys in any PFX file: it takes a path instead of a family
// and a name, opens the file with the test PKI's password and signs with rsa-sha256 over sha256
// digests. A key that does not load gives an empty string.
std::string SignWithPfx(const std::filesystem::path& pfx, const std::string& x509Children) {
  xmlSecKeyPtr key = xmlSecMSCryptoAppPkcs12Load(pfx.c_str(), Pki().password.c_str(), nullptr, nullptr);
  if (key == nullptr) return "";
  Template t(std::string(kDsMore) + "rsa-sha256", std::string(kXenc) + "sha256");
  t.keyInfo = "<ds:X509Data>" + x509Children + "</ds:X509Data>";
  const std::string xml = Sign(t.Xml(), key);
  xmlSecKeyDestroy(key);
  return xml;
}

// A walk from S to its issuer goes to X, then Y, then X again, and never meets a self-signed
// certificate where it could stop. The test passes only if the engine notices the repetition and
// ends with a refusal.
TEST_F(X509, CertificatesThatIssueEachOtherFailWithoutOverflow) {
  // X (key a) is issued by Y, Y (key b) by X; the signer S by X. Nothing leads to the trusted root.
  Forged f;
  f.Key("a");
  f.Key("b");
  f.Key("s");
  // X and Y cannot each wait for the other's certificate, so self-signed ones come first to act as
  // issuers. The cross-issued X keeps the name and key of the self-signed X, and so matches as the
  // issuer of Y just as well; the same holds for Y.
  f.SelfSigned("X", "a");
  f.SelfSigned("Y", "b");
  f.Issue("X", "a", f.P("Y-self.pem"), f.P("b.key"), true, 1);
  f.Issue("Y", "b", f.P("X-self.pem"), f.P("a.key"), true, 2);
  f.Issue("S", "s", f.P("X.pem"), f.P("a.key"), false, 3);
  f.Pfx("S", "s");
  // The self-signed forms are left out of the document, which holds just S and the two
  // certificates that issue each other.
  const std::string xml = SignWithPfx(f.Path("S.pfx"), CertElement(f.Path("S.cer")) + CertElement(f.Path("X.cer")) +
                                                          CertElement(f.Path("Y.cer")));
  ASSERT_FALSE(xml.empty());
  xmlSecKeysMngrPtr mngr = TrustingManager("rsa");
  EXPECT_FALSE(Verify(xml, mngr).Valid());
  // A plain "invalid" would also result from the missing root, so the report has to name the loop.
  EXPECT_TRUE(Reported(TakeErrors(), "certificate loop in the chain", "xmlSecMSCrypoVerifyCertTime"));
  xmlSecKeysMngrDestroy(mngr);
}

// E and G are both end certificates and both documents carry the same extra certificates, so the
// two verdicts can differ only through the issuer.
TEST_F(X509, AnEndEntityCertificateIsNoIssuer) {
  // The trusted hierarchy's signer (no CA) "issues" a certificate: that chain is refused; a certificate issued by
  // the hierarchy's CA is accepted.
  Forged f;
  // The single quotes keep a path with spaces as one word on the openssl command line.
  auto pki = [](const char* name) { return "'" + Pki().File("rsa", name).string() + "'"; };
  f.Key("e");
  f.Issue("E", "e", pki("signer.pem"), pki("signer.key"), false, 11);
  f.Pfx("E", "e");
  f.Key("g");
  f.Issue("G", "g", pki("ca.pem"), pki("ca.key"), false, 12);
  f.Pfx("G", "g");
  // With these two certificates attached, the path from E through signer and ca is complete; its
  // refusal is not due to a missing link.
  const std::string chain = CertElement(Pki().File("rsa", "signer.cer")) + CertElement(Pki().File("rsa", "ca.cer"));
  xmlSecKeysMngrPtr mngr = TrustingManager("rsa");
  const std::string byEndEntity = SignWithPfx(f.Path("E.pfx"), CertElement(f.Path("E.cer")) + chain);
  const std::string byCa = SignWithPfx(f.Path("G.pfx"), CertElement(f.Path("G.cer")) + chain);
  ASSERT_FALSE(byEndEntity.empty());
  ASSERT_FALSE(byCa.empty());
  EXPECT_FALSE(Verify(byEndEntity, mngr).Valid());
  EXPECT_TRUE(Verify(byCa, mngr).Valid());
  xmlSecKeysMngrDestroy(mngr);
}

// KeyInfo is read on its own here, with no signature around it: the result is a key or nullptr,
// and the flags decide whether an odd child is passed over or ends the reading with an error.
TEST_F(X509, ReadingFlags) {
  xmlSecKeysMngrPtr trusting = TrustingManager(kFamily);
  xmlSecKeysMngrPtr empty = xmlSecKeysMngrCreate();
  ASSERT_EQ(xmlSecMSCryptoAppDefaultKeysMngrInit(empty), 0);
  const std::string signer = CertElement(Pki().File(kFamily, "signer.cer"));
  struct Case {
    const char* name;
    std::string children;
    xmlSecKeysMngrPtr mngr;
    unsigned flags;
    // Whether a key must come out of the reading.
    bool key;
    const char* reported;
  };
  // The rows set the lenient default against a strict flag. The blank child that is skipped holds
  // one space, while the refused one has no content. The last three rows use the manager without a
  // root: no key by default, an error under STOP_ON_INVALID_CERT, and a key once verification is
  // switched off.
  const Case cases[] = {
      {"unknown child skipped", "<ds:Foo/>" + signer, trusting, 0, true, nullptr},
      {"unknown child refused", "<ds:Foo/>" + signer, trusting, XMLSEC_KEYINFO_FLAGS_X509DATA_STOP_ON_UNKNOWN_CHILD,
       false, "node=Foo"},
      {"empty child skipped", "<ds:X509Certificate> </ds:X509Certificate>" + signer, trusting, 0, true, nullptr},
      {"empty child refused", "<ds:X509Certificate/>" + signer, trusting, XMLSEC_KEYINFO_FLAGS_STOP_ON_EMPTY_NODE,
       false, "node=X509Certificate; reason=empty"},
      {"unverifiable certificate gives no key", signer, empty, 0, false, nullptr},
      {"unverifiable certificate refused", signer, empty, XMLSEC_KEYINFO_FLAGS_X509DATA_STOP_ON_INVALID_CERT, false,
       "details=NULL"},
      {"unverifiable but not verified", signer, empty, XMLSEC_KEYINFO_FLAGS_X509DATA_DONT_VERIFY_CERTS, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TakeErrors();
    xmlSecKeyPtr key = ReadPublicKeyInfo("<ds:X509Data>" + c.children + "</ds:X509Data>", c.mngr, c.flags);
    EXPECT_EQ(key != nullptr, c.key);
    if (key != nullptr) {
      // The public key of a gost2012_256 certificate is expected under the Gost2001 key data id.
      EXPECT_TRUE(xmlSecKeyCheckId(key, xmlSecMSCryptoKeyDataGost2001Id));
      xmlSecKeyDestroy(key);
    }
    if (c.reported != nullptr) {
      EXPECT_TRUE(Reported(TakeErrors(), c.reported));
    }
  }
  xmlSecKeysMngrDestroy(trusting);
  xmlSecKeysMngrDestroy(empty);
}

// A serial number is read from decimal text in time that grows with the square of its length: a document's
// X509IssuerSerial with a serial beyond 1024 digits is refused before it is converted, one of 1024 digits is still
// converted and searched for.
TEST_F(X509, AnOversizedSerialNumberIsRefusedBeforeConversion) {
  xmlSecKeysMngrPtr mngr = TrustingManager(kFamily);
  ASSERT_NE(mngr, nullptr);
  // One length sits exactly at the limit, the other far above it, where a conversion with
  // quadratic cost would be felt.
  for (const size_t digits : {size_t(1024), size_t(300000)}) {
    SCOPED_TRACE(digits);
    // The issuer matches no certificate, so both lengths end without a key; they are told apart by
    // the size error alone.
    const std::string issuerSerial = "<ds:X509IssuerSerial><ds:X509IssuerName>CN=Nobody</ds:X509IssuerName>"
                                     "<ds:X509SerialNumber>" + std::string(digits, '9') +
                                     "</ds:X509SerialNumber></ds:X509IssuerSerial>";
    TakeErrors();
    xmlSecKeyPtr key = ReadPublicKeyInfo("<ds:X509Data>" + issuerSerial + "</ds:X509Data>", mngr, 0);
    EXPECT_EQ(key, nullptr);
    if (key != nullptr) xmlSecKeyDestroy(key);
    // For 1024 digits the text "actual=1024" must be absent, for 300000 digits "actual=300000"
    // must be present.
    EXPECT_EQ(Reported(TakeErrors(), "invalid size for 'issuerSerial': actual=" + std::to_string(digits)),
              digits > 1024);
  }
  xmlSecKeysMngrDestroy(mngr);
}

// The search resumes one character after the last hit, so overlapping hits count too: "aa" occurs
// twice in "aaa". The tags counted below cannot overlap.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Signing fills the empty children of X509Data from the key; counting the opening tags in the
// result shows how many certificates and CRLs were written.
TEST_F(X509, WritingFromTemplates) {
  // No children: every certificate of the key and every CRL.
  xmlSecKeyPtr key = LoadPfxKey(kFamily);
  ASSERT_NE(key, nullptr);
  const std::string crl = ReadFile(Pki().File(kFamily, "ca.crl"));
  PCCRL_CONTEXT crlContext = CertCreateCRLContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                  reinterpret_cast<const BYTE*>(crl.data()),
                                                  static_cast<DWORD>(crl.size()));
  ASSERT_NE(crlContext, nullptr);
  // On success the key data owns the CRL context and frees it with the key, so the test does not
  // free it.
  ASSERT_EQ(xmlSecMSCryptoKeyDataX509AdoptCrl(xmlSecKeyGetData(key, xmlSecMSCryptoKeyDataX509Id), crlContext), 0);
  Template t(kSig, kDig);
  t.keyInfo = "<ds:X509Data/>";
  const std::string all = Sign(t.Xml(), key);
  EXPECT_EQ(Count(all, "<ds:X509Certificate>"), 3u);
  EXPECT_EQ(Count(all, "<ds:X509CRL>"), 1u);
  // Two empty children are each written once per certificate, which makes three of either kind for
  // the three certificates in the key.
  t.keyInfo = "<ds:X509Data><ds:X509IssuerSerial/><ds:X509SKI/></ds:X509Data>";
  const std::string both = Sign(t.Xml(), key);
  EXPECT_EQ(Count(both, "<ds:X509IssuerSerial>"), 3u);
  EXPECT_EQ(Count(both, "<ds:X509SKI>"), 3u);
  xmlSecKeyDestroy(key);

  // A certificate without a subject key identifier cannot be named by one.
  Forged f;
  f.Key("n");
  auto pki = [](const char* name) { return "'" + Pki().File("rsa", name).string() + "'"; };
  // The extension lines switch both key identifiers off, so the certificate has no
  // subjectKeyIdentifier to write.
  f.Issue("NoSki", "n", pki("ca.pem"), pki("ca.key"), false, 21, "subjectKeyIdentifier=none\nauthorityKeyIdentifier=none\n");
  f.Pfx("NoSki", "n");
  xmlSecKeyPtr noSki = xmlSecMSCryptoAppPkcs12Load(f.Path("NoSki.pfx").c_str(), Pki().password.c_str(), nullptr, nullptr);
  ASSERT_NE(noSki, nullptr);
  Template rsa(std::string(kDsMore) + "rsa-sha256", std::string(kXenc) + "sha256");
  rsa.keyInfo = "<ds:X509Data><ds:X509SKI/></ds:X509Data>";
  // The key has loaded, so an empty result means that signing failed: a certificate that cannot be
  // named by X509SKI is an error and is not silently left out.
  EXPECT_TRUE(Sign(rsa.Xml(), noSki).empty());
  EXPECT_TRUE(Reported(TakeErrors(), "CertFindExtension"));
  xmlSecKeyDestroy(noSki);
}

}  // namespace
}  // namespace tessarin::test
