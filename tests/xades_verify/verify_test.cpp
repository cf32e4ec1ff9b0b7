// XadesVerify end to end over the loopback PKI: documents signed by XadesSign in every placement and by xmlsec1,
// the stage and code of each kind of damage, the parameter rules, several signatures, and threads.
#include <xades.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/common/test_env.h"
#include "tests/ocsp_tsp/loopback.h"
#include "tessarin/base/Utf.h"
#include "tests/xades_verify/documents.h"

namespace tessarin::test {
namespace {

constexpr DWORD kUntrustedRoot = 0x20;  // CERT_TRUST_IS_UNTRUSTED_ROOT

std::vector<BYTE> Der(PCCERT_CONTEXT c) { return {c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded}; }

// An XMLDSig template over the whole document for xmlsec1 (RSA-SHA256, the certificate in KeyInfo).
const std::string kRsaTemplate =
    "<Invoice xmlns=\"urn:example:invoice\"><Line n=\"1\">Tea</Line>"
    "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
    "<CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
    "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
    "<Reference URI=\"\"><Transforms><Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
    "</Transforms><DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/></Reference>"
    "</SignedInfo><SignatureValue/><KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo></Signature>"
    "</Invoice>";

class XadesVerifyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InstallLoopbackPki(true); }
};

TEST_F(XadesVerifyTest, SignedDocumentsOfEveryPlacementVerify) {
  for (const char* family : kGostFamilies) {
    PCCERT_CONTEXT signer = InMy(family, "signer");
    ASSERT_TRUE(signer) << family;
    for (DWORD placement : {XML_XADES_SIGNATURE_TYPE_ENVELOPED, XML_XADES_SIGNATURE_TYPE_ENVELOPING}) {
      for (DWORD form : {XADES_XMLDSIG, XADES_BES}) {
        SCOPED_TRACE(std::string(family) + " placement " + std::to_string(placement) + " form " +
                     std::to_string(form));
        const Verification v = Verify(Sign(kInvoice, form | placement, signer));
        EXPECT_TRUE(v.ok) << std::hex << v.error;
        ASSERT_EQ(v.records.size(), 1u);
        EXPECT_EQ(v.records[0].status, 0u);
        EXPECT_EQ(v.records[0].form, form);
        EXPECT_EQ(v.records[0].signer, Der(signer));
        EXPECT_EQ(v.records[0].signingTime, form == XADES_BES);
        EXPECT_FALSE(v.records[0].signatureStampTime || v.records[0].sigAndRefsStampTime);
      }
    }
    CertFreeCertificateContext(signer);
  }
}

TEST_F(XadesVerifyTest, RsaDocumentOfXmlsec1Verifies) {
  const Verification v = Verify(SignWithXmlsec1(kRsaTemplate));
  EXPECT_TRUE(v.ok) << std::hex << v.error;
  ASSERT_EQ(v.records.size(), 1u);
  EXPECT_EQ(v.records[0].status, 0u);
  EXPECT_EQ(v.records[0].form, XADES_XMLDSIG);
}

// References outside the document (a local file, an address on the network) are read or fetched only when the
// caller declares the signed data detached: otherwise such a signature fails at the cryptographic stage, though
// xmlsec1 signed it over the content it found there.
TEST_F(XadesVerifyTest, ReferencesOutsideTheDocumentAreFollowedOnlyForDetachedData) {
  const auto dir = MakeTempDir("outside");
  WriteFile(dir / "data.txt", "signed from outside\n");
  for (const std::string& uri :
       {"file://" + (dir / "data.txt").string(), Loopback::Get().url("http", "/rsa/root.cer")}) {
    const std::string document =
        SignWithXmlsec1(Replace(kRsaTemplate,
                                "<Reference URI=\"\"><Transforms><Transform "
                                "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></Transforms>",
                                "<Reference URI=\"" + uri + "\">"));
    for (const DWORD detached : {FALSE, TRUE}) {
      SCOPED_TRACE(uri + (detached ? " declared detached" : " not declared detached"));
      XADES_VERIFY_PARA xadesPara{};
      xadesPara.cbSize = sizeof xadesPara;
      xadesPara.fDetachedSignature = detached;
      XML_VERIFY_PARA para{sizeof para, &xadesPara};
      const Verification v = Verify(document, &para);
      EXPECT_EQ(v.ok, detached) << std::hex << v.error;
      ASSERT_EQ(v.records.size(), 1u);
      EXPECT_EQ(v.records[0].status, detached ? 0u : 8u);
    }
  }
}

// The text of the first element named name (its content between the tags).
std::string ElementText(const std::string& xml, const std::string& name) {
  const size_t open = xml.find("<" + name);
  const size_t start = xml.find('>', open) + 1;
  return xml.substr(start, xml.find("</", start) - start);
}

TEST_F(XadesVerifyTest, DamageFailsAtItsStage) {
  PCCERT_CONTEXT signer = InMy("gost2012_256", "signer");
  PCCERT_CONTEXT other = InMy("gost2012_256", "revoked");
  const std::string bes = Sign(kInvoice, XADES_BES, signer);
  const std::string xmldsig = Sign(kInvoice, XADES_XMLDSIG, signer);
  const std::string value = ElementText(bes, "ds:SignatureValue");
  const std::string signingTime = ElementText(bes, "SigningTime");
  // Signed properties carried beside a plain XMLDSig signature, which no Reference covers.
  const size_t objectAt = bes.find("<ds:Object>") + 11;
  const std::string object =
      "<Object>" + bes.substr(objectAt, bes.find("</ds:Object>") - objectAt) + "</Object>";
  const size_t idAt = xmldsig.find("Id=\"") + 4;
  const std::string xmldsigId = xmldsig.substr(idAt, xmldsig.find('"', idAt) - idAt);
  const size_t targetAt = object.find("Target=\"#") + 9;
  const std::string unreferenced =
      Replace(xmldsig, "</Signature>",
              Replace(object, object.substr(targetAt, object.find('"', targetAt) - targetAt), xmldsigId) +
                  "</Signature>");
  // The KeyInfo certificate of another signer, and the signature made again with that signer's key: the reference
  // still names the first signer.
  const std::string swapped =
      Resign(Replace(bes, ElementText(bes, "ds:X509Certificate"), CertificateBase64(other)), other);
  const struct {
    const char* name;
    std::string document;
    DWORD status;
    DWORD error;
  } cases[] = {
      {"content", Replace(bes, ">Tea<", ">Coffee<"), 8, static_cast<DWORD>(NTE_BAD_SIGNATURE)},
      {"signature value", Replace(bes, value, value.substr(0, 8) == "AAAAAAAA" ? "BBBBBBBB" + value.substr(8)
                                                                              : "AAAAAAAA" + value.substr(8)),
       8, static_cast<DWORD>(NTE_BAD_SIGNATURE)},
      {"signing time", Replace(bes, signingTime, "2020-01-01T00:00:00Z"), 8, static_cast<DWORD>(NTE_BAD_SIGNATURE)},
      {"signed properties not referenced", unreferenced, 12, static_cast<DWORD>(E_INVALIDARG)},
      {"KeyInfo certificate swapped", swapped, 12, static_cast<DWORD>(E_INVALIDARG)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Verification v = Verify(c.document);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.error, c.error) << std::hex << v.error;
    ASSERT_EQ(v.records.size(), 1u);
    EXPECT_EQ(v.records[0].status, c.status);
  }
  CertFreeCertificateContext(other);
  CertFreeCertificateContext(signer);
}

TEST_F(XadesVerifyTest, RevokedSignerFailsAtTheEndCertificatesRevocation) {
  PCCERT_CONTEXT revoked = InMy("gost2012_256", "revoked");
  const Verification v = Verify(Sign(kInvoice, XADES_BES, revoked));
  EXPECT_FALSE(v.ok);
  EXPECT_TRUE(FAILED(static_cast<HRESULT>(v.error))) << std::hex << v.error;
  ASSERT_EQ(v.records.size(), 1u);
  EXPECT_EQ(v.records[0].status, 6u);
  CertFreeCertificateContext(revoked);
}

// The signer chain policy judges the end certificate once its chain is trusted: a certificate whose key usage
// allows neither digitalSignature nor nonRepudiation (a recipient's) gives an XMLDSig record the policy's error as
// its verdict, and fails a XAdES signature at the chain stage.
TEST_F(XadesVerifyTest, SignerChainPolicyJudgesTheEndCertificate) {
  PCCERT_CONTEXT recipient = InMy("gost2012_256", "recipient");
  ASSERT_TRUE(recipient);
  const Verification xmldsig = Verify(Sign(kInvoice, XADES_XMLDSIG, recipient));
  EXPECT_TRUE(xmldsig.ok) << std::hex << xmldsig.error;
  ASSERT_EQ(xmldsig.records.size(), 1u);
  EXPECT_EQ(xmldsig.records[0].status, static_cast<DWORD>(CERT_E_WRONG_USAGE)) << std::hex << xmldsig.records[0].status;
  const Verification bes = Verify(Sign(kInvoice, XADES_BES, recipient));
  EXPECT_FALSE(bes.ok);
  EXPECT_EQ(bes.error, static_cast<DWORD>(CERT_E_WRONG_USAGE)) << std::hex << bes.error;
  ASSERT_EQ(bes.records.size(), 1u);
  EXPECT_EQ(bes.records[0].status, 5u);
  CertFreeCertificateContext(recipient);
}

// Comments, processing instructions and a DOCTYPE before the root element do not keep the Ids from being found.
TEST_F(XadesVerifyTest, DocumentsWithLeadingNodesVerify) {
  PCCERT_CONTEXT signer = InMy("gost2012_256", "signer");
  const std::string body = kInvoice.substr(kInvoice.find("<Invoice"));
  for (const char* prolog : {"<!-- first -->", "<?app go?>", "<!DOCTYPE Invoice>"}) {
    SCOPED_TRACE(prolog);
    const Verification v = Verify(Sign(std::string(prolog) + "\n" + body, XADES_BES, signer));
    EXPECT_TRUE(v.ok) << std::hex << v.error;
    ASSERT_EQ(v.records.size(), 1u);
    EXPECT_EQ(v.records[0].status, 0u);
  }
  CertFreeCertificateContext(signer);
}

TEST_F(XadesVerifyTest, ParametersDecideWhatIsAccepted) {
  PCCERT_CONTEXT signer = InMy("gost2012_256", "signer");
  const std::string bes = Sign(kInvoice, XADES_BES, signer);
  const std::string xmldsig = Sign(kInvoice, XADES_XMLDSIG, signer);
  CADES_POLICY_DATA policy{};  // refused before it is read
  const struct {
    const char* name;
    DWORD paraSize;
    DWORD type;
    bool withPolicy;
    const std::string& document;
    BOOL ok;
    DWORD error;
    bool array;
    DWORD status;
  } cases[] = {
      {"no XADES_VERIFY_PARA", 16, 0, false, bes, TRUE, 0, true, 0},
      {"policy with XADES_BES", 48, XADES_BES, true, bes, FALSE, static_cast<DWORD>(E_INVALIDARG), true, 12},
      {"policy with XADES_DEFAULT enveloping", 48, XADES_DEFAULT | XML_XADES_SIGNATURE_TYPE_ENVELOPING, true, bes,
       FALSE, static_cast<DWORD>(E_INVALIDARG), true, 12},
      {"type not covered by cbSize 40", 40, XADES_DEFAULT, true, bes, FALSE, static_cast<DWORD>(E_INVALIDARG), true,
       12},
      {"policy ignored for XMLDSig", 48, XADES_BES, true, xmldsig, TRUE, 0, true, 0},
      {"archive form requested", 48, XADES_A, false, bes, FALSE, static_cast<DWORD>(E_INVALIDARG), false, 0},
      {"unknown placement and options", 48, XADES_BES | 3 | 0x30000, false, bes, FALSE,
       static_cast<DWORD>(E_INVALIDARG), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XADES_VERIFY_PARA xadesPara{};
    xadesPara.cbSize = c.paraSize;
    xadesPara.dwSignatureType = c.type;
    xadesPara.pPolicyData = c.withPolicy ? &policy : nullptr;
    XML_VERIFY_PARA para{sizeof para, c.paraSize == 16 ? nullptr : &xadesPara};
    const Verification v = Verify(c.document, &para);
    EXPECT_EQ(v.ok, c.ok);
    if (!c.ok) {
      EXPECT_EQ(v.error, c.error) << std::hex << v.error;
    }
    EXPECT_EQ(v.array, c.array);
    if (c.array) {
      ASSERT_EQ(v.records.size(), 1u);
      EXPECT_EQ(v.records[0].status, c.status);
    }
  }
  // Without any parameters, or with an XML_VERIFY_PARA too small for its pointer.
  EXPECT_TRUE(Verify(bes).ok);
  XML_VERIFY_PARA tooSmall{8, nullptr};
  const Verification small = Verify(bes, &tooSmall);
  EXPECT_FALSE(small.ok);
  EXPECT_EQ(small.error, static_cast<DWORD>(E_INVALIDARG));
  // A selection without signatures: FALSE, the last error untouched, an empty array.
  const Verification none = Verify(kInvoice);
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.error, 0u);
  EXPECT_TRUE(none.array);
  EXPECT_TRUE(none.records.empty());
  CertFreeCertificateContext(signer);
}

// The caller's expression selects what is checked: a node that is no Signature element is refused (whatever kind
// of node it is), an expression that does not evaluate fails the call before any record exists.
TEST_F(XadesVerifyTest, SelectionDecidesWhatIsChecked) {
  PCCERT_CONTEXT signer = InMy("gost2012_256", "signer");
  const std::string bes = Sign(kInvoice, XADES_BES, signer);
  CertFreeCertificateContext(signer);
  EXPECT_TRUE(Verify(bes, nullptr, "//*[local-name()='Signature']").ok);
  for (const char* xpath : {"//*[local-name()='Line']", "//@n", "//text()", "/", "//namespace::*", "//comment()"}) {
    SCOPED_TRACE(xpath);
    const Verification v = Verify(bes, nullptr, xpath);
    EXPECT_FALSE(v.ok);
    EXPECT_TRUE(v.array);
    for (const Record& r : v.records) EXPECT_NE(r.status, 0u);
    if (!v.records.empty()) {
      EXPECT_EQ(v.error, static_cast<DWORD>(E_INVALIDARG)) << std::hex << v.error;
    }
  }
  const Verification broken = Verify(bes, nullptr, "//[");
  EXPECT_FALSE(broken.ok);
  EXPECT_EQ(broken.error, 0x800705B9u) << std::hex << broken.error;
  EXPECT_FALSE(broken.array);
}

// Two enveloping signatures side by side: the first one broken, the second one valid.
TEST_F(XadesVerifyTest, EverySignatureIsCheckedAndTheFirstFailureCounts) {
  PCCERT_CONTEXT signer = InMy("gost2012_256", "signer");
  const auto body = [](const std::string& signedText) { return signedText.substr(signedText.find("<ds:Signature")); };
  const std::string first = body(Sign(kInvoice, XADES_BES | XML_XADES_SIGNATURE_TYPE_ENVELOPING, signer));
  const std::string second = body(Sign(kInvoice, XADES_BES | XML_XADES_SIGNATURE_TYPE_ENVELOPING, signer));
  const std::string value = ElementText(first, "ds:SignatureValue");
  const std::string broken = Replace(first, value, std::string(value.rfind("AAAA", 0) == 0 ? "BBBB" : "AAAA") +
                                                       value.substr(4));
  const Verification v = Verify("<Both>" + broken + second + "</Both>");
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.error, static_cast<DWORD>(NTE_BAD_SIGNATURE)) << std::hex << v.error;
  ASSERT_EQ(v.records.size(), 2u);
  EXPECT_EQ(v.records[0].status, 8u);
  EXPECT_EQ(v.records[1].status, 0u);
  EXPECT_TRUE(Verify("<Both>" + first + second + "</Both>").ok);
  CertFreeCertificateContext(signer);
}

// XAdES made by another tool, its digests SHA-256: the signature value verifies, the signing-certificate reference
// (a digest outside the GOST tables) does not.
TEST_F(XadesVerifyTest, ShaDigestXadesFailsAtTheSigningCertificateReference) {
  const std::string xades =
      "<Invoice xmlns=\"urn:example:invoice\"><Line n=\"1\">Tea</Line>"
      "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"S1\"><SignedInfo>"
      "<CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
      "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
      "<Reference URI=\"\"><Transforms><Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
      "</Transforms><DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/></Reference>"
      "<Reference URI=\"#SP1\" Type=\"http://uri.etsi.org/01903#SignedProperties\">"
      "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/></Reference>"
      "</SignedInfo><SignatureValue/><KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo>"
      "<Object><QualifyingProperties xmlns=\"http://uri.etsi.org/01903/v1.3.2#\" Target=\"#S1\">"
      "<SignedProperties Id=\"SP1\"><SignedSignatureProperties><SigningTime>2026-12-26T12:00:00Z</SigningTime>"
      "<SigningCertificateV2><Cert><CertDigest>"
      "<DigestMethod xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
      "<DigestValue xmlns=\"http://www.w3.org/2000/09/xmldsig#\">AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=</DigestValue>"
      "</CertDigest></Cert></SigningCertificateV2></SignedSignatureProperties></SignedProperties>"
      "</QualifyingProperties></Object></Signature></Invoice>";
  const Verification v =
      Verify(SignWithXmlsec1(xades, "--id-attr:Id http://uri.etsi.org/01903/v1.3.2#:SignedProperties"));
  EXPECT_FALSE(v.ok);
  ASSERT_EQ(v.records.size(), 1u);
  EXPECT_EQ(v.records[0].form, XADES_BES);
  EXPECT_NE(v.records[0].status, 0u);
  EXPECT_TRUE(FAILED(static_cast<HRESULT>(v.error))) << std::hex << v.error;
}

// Every form on threads at once: the time-stamped ones validate authorities, responders and CRLs concurrently.
TEST_F(XadesVerifyTest, ThreadsVerifyDifferentDocuments) {
  std::vector<std::string> documents;
  for (const char* family : kGostFamilies) {
    PCCERT_CONTEXT signer = InMy(family, "signer");
    for (DWORD type : {XADES_BES, XADES_BES | XML_XADES_SIGNATURE_TYPE_ENVELOPING, XADES_XMLDSIG})
      documents.push_back(Sign(kInvoice, type, signer));
    if (std::string(family) != "gost2001") {
      for (DWORD type : {XADES_T, XADES_X_LONG_TYPE_1}) documents.push_back(Sign(kInvoice, type, signer, family));
    }
    CertFreeCertificateContext(signer);
  }
  std::vector<int> failures(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (size_t round = 0; round < documents.size(); ++round) {
        const Verification v = Verify(documents[(t + round) % documents.size()]);
        if (!v.ok || v.records.size() != 1 || v.records[0].status != 0) ++failures[t];
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

// Without trusted roots (the roots only among the CA certificates): an XMLDSig signature still passes, its record
// carrying the chain's verdict.
TEST(XadesVerifyUntrusted, XmlDsigRecordCarriesTheChainVerdict) {
  const std::string saved = getenv("TESSARIN_USER_DIR");
  setenv("TESSARIN_USER_DIR", MakeTempDir("untrusted").c_str(), 1);
  InstallLoopbackPki(false);
  const Verification v = Verify(SignWithXmlsec1(kRsaTemplate));
  EXPECT_TRUE(v.ok) << std::hex << v.error;
  ASSERT_EQ(v.records.size(), 1u);
  EXPECT_TRUE(v.records[0].status & kUntrustedRoot) << std::hex << v.records[0].status;
  setenv("TESSARIN_USER_DIR", saved.c_str(), 1);
}

// The SignatureTimeStamp elements of a T document.
std::vector<std::string> Stamps(const std::string& xml) {
  std::vector<std::string> stamps;
  for (size_t at = xml.find("<SignatureTimeStamp"); at != std::string::npos; at = xml.find("<SignatureTimeStamp", at + 1))
    stamps.push_back(xml.substr(at, xml.find("</SignatureTimeStamp>", at) + 21 - at));
  return stamps;
}

TEST_F(XadesVerifyTest, TimeStampedSignaturesVerifyByTheirEarliestValidStamp) {
  for (const char* family : {"gost2012_256", "gost2012_512"}) {
    SCOPED_TRACE(family);
    PCCERT_CONTEXT signer = InMy(family, "signer");
    const std::string t = AddSignatureTimeStamp(Sign(kInvoice, XADES_BES, signer), family);
    const Verification v = Verify(t);
    EXPECT_TRUE(v.ok) << std::hex << v.error;
    ASSERT_EQ(v.records.size(), 1u);
    EXPECT_EQ(v.records[0].status, 0u);
    EXPECT_EQ(v.records[0].form, XADES_T);
    EXPECT_TRUE(v.records[0].signingTime && v.records[0].signatureStampTime);
    EXPECT_FALSE(v.records[0].sigAndRefsStampTime);

    // A stamp of another signature (its imprint does not match) before or after the valid one hides nothing, and
    // neither does one whose token is no Base64 or no token at all; alone it fails the signature at the time-stamp
    // stage.
    const std::string own = Stamps(t).at(0);
    const std::string foreign = Stamps(AddSignatureTimeStamp(Sign(kInvoice, XADES_BES, signer), family)).at(0);
    const std::string token = ElementText(own, "EncapsulatedTimeStamp");
    const std::pair<const char*, std::string> pairs[] = {
        {"foreign first", foreign + own},
        {"foreign last", own + foreign},
        {"no Base64 first", Replace(own, token, "*not Base64*") + own},
        {"no token first", Replace(own, token, "MIIBAA==") + own},
    };
    for (const auto& [name, stamps] : pairs) {
      SCOPED_TRACE(name);
      const Verification two = Verify(Replace(t, own, stamps));
      EXPECT_TRUE(two.ok) << std::hex << two.error;
      ASSERT_EQ(two.records.size(), 1u);
      EXPECT_EQ(two.records[0].status, 0u);
    }
    const Verification wrong = Verify(Replace(t, own, foreign));
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.error, static_cast<DWORD>(E_INVALIDARG)) << std::hex << wrong.error;
    ASSERT_EQ(wrong.records.size(), 1u);
    EXPECT_EQ(wrong.records[0].status, 3u);
    EXPECT_FALSE(wrong.records[0].signatureStampTime);
    CertFreeCertificateContext(signer);
  }
}

// The first element named name, whole (its start tag to its end tag).
std::string Element(const std::string& xml, const std::string& name) {
  size_t at = xml.find("<" + name);
  while (at != std::string::npos && xml[at + 1 + name.size()] != '>' && xml[at + 1 + name.size()] != ' ')
    at = xml.find("<" + name, at + 1);
  const std::string end = "</" + name + ">";
  return xml.substr(at, xml.find(end, at) + end.size() - at);
}

TEST_F(XadesVerifyTest, TimeStampedSignaturesOfXadesSignVerify) {
  for (const char* family : {"gost2012_256", "gost2012_512"}) {
    PCCERT_CONTEXT signer = InMy(family, "signer");
    for (DWORD placement : {XML_XADES_SIGNATURE_TYPE_ENVELOPED, XML_XADES_SIGNATURE_TYPE_ENVELOPING}) {
      for (DWORD form : {XADES_T, XADES_X_LONG_TYPE_1}) {
        SCOPED_TRACE(std::string(family) + " placement " + std::to_string(placement) + " form " +
                     std::to_string(form));
        const Verification v = Verify(Sign(kInvoice, form | placement, signer, family));
        EXPECT_TRUE(v.ok) << std::hex << v.error;
        ASSERT_EQ(v.records.size(), 1u);
        EXPECT_EQ(v.records[0].status, 0u);
        EXPECT_EQ(v.records[0].form, form);
        EXPECT_EQ(v.records[0].signer, Der(signer));
        EXPECT_TRUE(v.records[0].signingTime && v.records[0].signatureStampTime);
        EXPECT_EQ(v.records[0].sigAndRefsStampTime, form == XADES_X_LONG_TYPE_1);
      }
    }
    CertFreeCertificateContext(signer);
  }
}

TEST_F(XadesVerifyTest, XLongType1DamageFailsAtItsStage) {
  PCCERT_CONTEXT signer = InMy("gost2012_256", "signer");
  PCCERT_CONTEXT other = InMy("gost2012_256", "revoked");
  const std::string xl = Sign(kInvoice, XADES_X_LONG_TYPE_1, signer, "gost2012_256");
  ASSERT_FALSE(xl.empty());
  const std::string stamp = ElementText(Element(xl, "SignatureTimeStamp"), "EncapsulatedTimeStamp");
  const std::string otherStamp =
      ElementText(Element(Sign(kInvoice, XADES_X_LONG_TYPE_1, signer, "gost2012_256"), "SignatureTimeStamp"),
                  "EncapsulatedTimeStamp");
  const std::string certRefs = Element(xl, "CompleteCertificateRefsV2");
  const std::string firstCert = Element(certRefs, "Cert");
  const struct {
    const char* name;
    std::string document;
    DWORD status;
  } cases[] = {
      // The SigAndRefs stamp covers the signature time-stamp and both reference lists.
      {"signature time-stamp replaced", Replace(xl, stamp, otherStamp), 9},
      {"certificate reference removed", Replace(xl, certRefs, Replace(certRefs, firstCert, "")), 9},
      {"KeyInfo certificate swapped",
       Resign(Replace(xl, ElementText(xl, "ds:X509Certificate"), CertificateBase64(other)), other), 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Verification v = Verify(c.document);
    EXPECT_FALSE(v.ok);
    EXPECT_TRUE(FAILED(static_cast<HRESULT>(v.error))) << std::hex << v.error;
    ASSERT_EQ(v.records.size(), 1u);
    EXPECT_EQ(v.records[0].status, c.status);
  }
  CertFreeCertificateContext(other);
  CertFreeCertificateContext(signer);
}

// The evidence an X Long type 1 signature carries is enough: a machine that knows only the root verifies it without
// asking any responder (the benchmark verifies such signatures with the servers stopped).
TEST(XadesVerifyOffline, XLongType1VerifiesFromItsCarriedEvidence) {
  InstallLoopbackPki(true);
  PCCERT_CONTEXT signer = InMy("gost2012_256", "signer");
  const std::string xl = Sign(kInvoice, XADES_X_LONG_TYPE_1, signer, "gost2012_256");
  CertFreeCertificateContext(signer);
  const std::string saved = getenv("TESSARIN_USER_DIR");
  setenv("TESSARIN_USER_DIR", MakeTempDir("root-only").c_str(), 1);
  HCERTSTORE root = CertOpenSystemStoreW(0, u"Root");
  CertContext rootCert = Loopback::Get().cert("gost2012_256", "root");
  EXPECT_TRUE(CertAddCertificateContextToStore(root, rootCert.get(), CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
  CertCloseStore(root, 0);
  // OCSP requests would go through a proxy where nothing listens.
  const std::u16string nowhere = Wide("http://127.0.0.1:" + std::to_string(ClosedPort()));
  XADES_ENDPOINT_PARA proxy{sizeof proxy, nowhere.c_str(), nullptr};
  XADES_VERIFY_PARA xadesPara{};
  xadesPara.cbSize = sizeof xadesPara;
  xadesPara.pOcspProxyPara = &proxy;
  XML_VERIFY_PARA para{sizeof para, &xadesPara};
  const Verification v = Verify(xl, &para);
  EXPECT_TRUE(v.ok) << std::hex << v.error;
  ASSERT_EQ(v.records.size(), 1u);
  EXPECT_EQ(v.records[0].status, 0u);
  EXPECT_TRUE(v.records[0].sigAndRefsStampTime);
  setenv("TESSARIN_USER_DIR", saved.c_str(), 1);
}

// A caller's policy document (ETSI TR 102 038) whose signer trust point is the root given (accepting end
// certificates with one of the extended key usages ekus, any when there are none), requiring OCSP for the signer
// and CRLs for the CA certificates.
std::string PolicyDocument(PCCERT_CONTEXT trustPoint, const std::vector<std::string>& ekus = {}) {
  std::string usages;
  for (const std::string& eku : ekus)
    usages += "<AcceptablePolicy><XAdES:Identifier Qualifier=\"OIDAsURN\">urn:oid:" + eku +
              "</XAdES:Identifier></AcceptablePolicy>";
  if (!usages.empty()) usages = "<AcceptablePolicySet>" + usages + "</AcceptablePolicySet>";
  return "<SignaturePolicy xmlns=\"http://uri.etsi.org/2038/v1.1.1#\" xmlns:XAdES=\"http://uri.etsi.org/01903/v1.1.1#\""
         " xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">"
         "<SignPolicyDigestAlg Algorithm=\"urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34112012-256\"/>"
         "<SignPolicyInfo><SignPolicyIdentifier><XAdES:Identifier Qualifier=\"OIDAsURN\">urn:oid:1.2.643.100.1.1"
         "</XAdES:Identifier></SignPolicyIdentifier><DateOfIssue>2026-01-01T00:00:00Z</DateOfIssue>"
         "<PolicyIssuerName><GeneralName><DirectoryName>CN=Policy Issuer</DirectoryName></GeneralName>"
         "</PolicyIssuerName><FieldOfApplication>tests</FieldOfApplication><SignatureValidationPolicy>"
         "<SigningPeriod><NotBefore>2026-01-01T00:00:00Z</NotBefore></SigningPeriod><CommonRules>"
         "<SignerAndVerifierRules><SignerRules><MandatedSignedQProperties/><MandatedUnsignedQProperties/>"
         "<MandatedCertificateRef>signerOnly</MandatedCertificateRef>"
         "<MandatedCertificateInfo>none</MandatedCertificateInfo></SignerRules>"
         "<VerifierRules><MandatedUnsignedQProperties/></VerifierRules></SignerAndVerifierRules>"
         "<SigningCertTrustCondition><SignerTrustTrees><CertificateTrustPoint><TrustPoint><ds:X509Certificate>" +
         CertificateBase64(trustPoint) + "</ds:X509Certificate></TrustPoint>" + usages +
         "</CertificateTrustPoint></SignerTrustTrees><SignerRevReq>"
         "<EndCertRevReq><EnuRevReq>ocspcheck</EnuRevReq></EndCertRevReq><CACerts><EnuRevReq>clrcheck</EnuRevReq>"
         "</CACerts></SignerRevReq></SigningCertTrustCondition><TimeStampTrustCondition><TtsRevReq><EndCertRevReq>"
         "<EnuRevReq>nocheck</EnuRevReq></EndCertRevReq><CACerts><EnuRevReq>clrcheck</EnuRevReq></CACerts>"
         "</TtsRevReq></TimeStampTrustCondition></CommonRules><CommitmentRules><CommitmentRule><SelCommitmentTypes>"
         "<SelCommitmentType><Empty/></SelCommitmentType></SelCommitmentTypes></CommitmentRule></CommitmentRules>"
         "</SignatureValidationPolicy></SignPolicyInfo></SignaturePolicy>";
}

// The caller's policy is used with XADES_DEFAULT: its trust point decides whether the signer's chain is accepted,
// and a refusal when the chain is judged, after every earlier stage passed, never leaves the record at status 0.
// The trust point's usages are demanded of every chain validated under the signer's trust points, the OCSP
// responder's included.
TEST_F(XadesVerifyTest, CallersPolicyTrustPointsDecide) {
  PCCERT_CONTEXT signer = InMy("gost2012_256", "signer");
  const std::string bes = Sign(kInvoice, XADES_BES, signer);
  const Loopback& lb = Loopback::Get();
  const struct {
    const char* name;
    std::string family, trustPoint;
    std::vector<std::string> ekus;
    HRESULT error;  // S_OK: the signature passes
  } cases[] = {
      {"the signer's root", "gost2012_256", "root", {}, S_OK},
      {"the signer's root for the signer's and the responder's usages", "gost2012_256", "root",
       {"1.3.6.1.5.5.7.3.4", "1.3.6.1.5.5.7.3.9"}, S_OK},
      {"another root", "gost2012_512", "root", {}, CERT_E_CHAINING},
      // The root's name and key with a validity that has ended: the chain ends in it and is not time valid.
      {"the signer's root, expired", "gost2012_256", "root_expired", {}, CERT_E_EXPIRED},
      {"the signer's root for another usage", "gost2012_256", "root", {"1.3.6.1.5.5.7.3.3"}, CERT_E_WRONG_USAGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string document = Tessarin::Utf8ToUtf16(PolicyDocument(lb.cert(c.family, c.trustPoint).get(), c.ekus));
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(document.size() * sizeof(char16_t)),
                         reinterpret_cast<BYTE*>(const_cast<char16_t*>(document.data()))};
    CADES_POLICY_DATA policy{sizeof(CADES_POLICY_DATA), CADES_POLICY_XMLBLOBW, &blob};
    XADES_VERIFY_PARA xadesPara{};
    xadesPara.cbSize = sizeof xadesPara;
    xadesPara.pPolicyData = &policy;
    xadesPara.dwSignatureType = XADES_DEFAULT;
    XML_VERIFY_PARA para{sizeof para, &xadesPara};
    const Verification v = Verify(bes, &para);
    EXPECT_EQ(v.ok, c.error == S_OK ? TRUE : FALSE);
    ASSERT_EQ(v.records.size(), 1u);
    if (c.error == S_OK) {
      EXPECT_EQ(v.records[0].status, 0u);
    } else {
      EXPECT_EQ(v.error, static_cast<DWORD>(c.error)) << std::hex << v.error;
      EXPECT_EQ(v.records[0].status, 5u);
    }
  }
  CertFreeCertificateContext(signer);
}

}  // namespace
}  // namespace tessarin::test
