// Policy documents in the XML form of ETSI TR 102 038: what the record holds after a valid one, which documents
// are refused and with what code, and that the xmllint command line, validating against the same schemas, agrees
// with the library on every document.
#include <gtest/gtest.h>

#include <wincrypt.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "cades/SignaturePolicy.h"
#include "cades/SignaturePolicySchemas.h"
#include "platform/atl/exceptions.h"
#include "tessarin/base/Utf.h"
#include "tests/common/test_env.h"

namespace {

using tessarin::test::MakeTempDir;
using tessarin::test::ReadFile;
using tessarin::test::RunCommand;
using tessarin::test::WriteFile;

// The single code expected for every refused document, whether the parser, the schema or a reading
// rule of the library turns it down. The cast is needed because HRESULT is signed and the literal
// is above its positive range.
constexpr HRESULT kRefused = static_cast<HRESULT>(0xC00CE225u);

// Makes a self-signed P-256 certificate with openssl in its own directory. The small req.cnf,
// together with OPENSSL_CONF, keeps the machine's openssl configuration out of the result. The
// name goes into a single-quoted shell argument and into a subject string, so it must contain
// neither a quote nor a slash.
std::string MakeCertificate(const std::string& name) {
  const auto dir = MakeTempDir(name);
  WriteFile(dir / "req.cnf", "[req]\ndistinguished_name=dn\n[dn]\n");
  const std::string command = "cd '" + dir.string() +
                              "' && OPENSSL_CONF=/dev/null openssl req -config req.cnf -x509 -newkey ec "
                              "-pkeyopt ec_paramgen_curve:P-256 -nodes -keyout key.pem -days 2 -subj '/CN=" +
                              name + "' -outform DER -out cert.der 2>/dev/null";
  // Throwing, and not returning an empty string, keeps the callers' static variables
  // uninitialized, so no test goes on with an empty certificate.
  if (RunCommand(command) != 0) throw std::runtime_error("openssl req failed");
  return ReadFile(dir / "cert.der");
}

// The certificate is made once, on first use, and then kept. Each run of openssl creates a new
// key, so a second call would otherwise give different bytes and comparisons with RootA() would
// fail.
const std::string& RootA() {
  static const std::string der = MakeCertificate("Root A");
  return der;
}
const std::string& RootB() {
  static const std::string der = MakeCertificate("Root B");
  return der;
}

// Base64 in 64-character lines, as certificates are usually pasted into documents.
std::string Base64(const std::string& der) {
  DWORD size = 0;
  const auto* bytes = reinterpret_cast<const BYTE*>(der.data());
  // The first call only asks for the size, which includes the terminating zero. The second one
  // writes the text and sets `size` to the length without it, so the resize below cuts that zero
  // off.
  CryptBinaryToStringA(bytes, static_cast<DWORD>(der.size()), CRYPT_STRING_BASE64, nullptr, &size);
  std::string text(size, '\0');
  CryptBinaryToStringA(bytes, static_cast<DWORD>(der.size()), CRYPT_STRING_BASE64, text.data(), &size);
  text.resize(size);
  return text;
}

// The text is inserted without escaping. The DOCTYPE test depends on this: it passes "&oid;" and
// needs it to arrive as an entity reference.
std::string Identifier(const std::string& urn, const std::string& qualifier = "OIDAsURN") {
  return "<XAdES:Identifier Qualifier=\"" + qualifier + "\">" + urn + "</XAdES:Identifier>";
}

// `certificates` is the raw content of TrustPoint, so a case can put in no certificate, two of
// them or another element. Without OIDs the AcceptablePolicySet is left out altogether and not
// written empty.
std::string TrustPoint(const std::string& certificates, const std::vector<std::string>& oids = {}) {
  std::string policies;
  for (const auto& oid : oids) policies += "<AcceptablePolicy>" + Identifier("urn:oid:" + oid) + "</AcceptablePolicy>";
  return "<CertificateTrustPoint><TrustPoint>" + certificates + "</TrustPoint>" +
         (policies.empty() ? "" : "<AcceptablePolicySet>" + policies + "</AcceptablePolicySet>") +
         "</CertificateTrustPoint>";
}
std::string Certificate(const std::string& der) { return "<ds:X509Certificate>" + Base64(der) + "</ds:X509Certificate>"; }

// Only the end certificate's rule varies. The rule for CA certificates is always clrcheck, so a
// reader that took its value from there would fail in the cases that expect another one.
std::string RevReq(const std::string& endCert) {
  return "<EndCertRevReq><EnuRevReq>" + endCert + "</EnuRevReq></EndCertRevReq><CACerts><EnuRevReq>clrcheck" +
         "</EnuRevReq></CACerts>";
}

// The parts of a policy document that the cases vary; the defaults make a valid document.
struct Policy {
  std::string identifier = Identifier("urn:oid:1.2.643.100.1.1");
  // Holds a complete element, not just its text. Empty means that the rule is absent, and one
  // refused case uses this place to insert an element that does not belong there.
  std::string externalData;
  std::string signedProperties = "<QPropertyID>urn:oid:1.2.840.113549.1.9.16.2.47</QPropertyID>";
  std::string unsignedProperties;
  std::string certificateRef = "signerOnly";
  std::string certificateInfo = "none";
  // Has to stay empty in a valid document: the library refuses verifier rules that mandate a
  // property, although the schema allows them.
  std::string verifierProperties;
  std::string signerTrustPoints = TrustPoint(Certificate(RootA()));
  std::string signerRevReq = "ocspcheck";
  // While this is empty, the element around the trust trees is left out too.
  std::string tsaTrustPoints;
  std::string tsaRevReq = "nocheck";
  // This is the default namespace, so changing it moves every element without a prefix, not only
  // the root.
  std::string rootNamespace = "http://uri.etsi.org/2038/v1.1.1#";

  // The parts are joined as they are, with no escaping and no XML declaration. That lets tests put
  // a declaration or a DOCTYPE in front of the result.
  std::string Document() const {
    return "<SignaturePolicy xmlns=\"" + rootNamespace +
           "\" xmlns:XAdES=\"http://uri.etsi.org/01903/v1.1.1#\" xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">"
           "<SignPolicyDigestAlg Algorithm=\"urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34112012-256\"/>"
           "<SignPolicyInfo><SignPolicyIdentifier>" + identifier + "</SignPolicyIdentifier>"
           "<DateOfIssue>2026-01-01T00:00:00Z</DateOfIssue>"
           "<PolicyIssuerName><GeneralName><DirectoryName>CN=Policy Issuer</DirectoryName></GeneralName>"
           "</PolicyIssuerName><FieldOfApplication>tests</FieldOfApplication><SignatureValidationPolicy>"
           "<SigningPeriod><NotBefore>2026-01-01T00:00:00Z</NotBefore></SigningPeriod><CommonRules>"
           "<SignerAndVerifierRules><SignerRules>" + externalData +
           "<MandatedSignedQProperties>" + signedProperties + "</MandatedSignedQProperties>"
           "<MandatedUnsignedQProperties>" + unsignedProperties + "</MandatedUnsignedQProperties>"
           "<MandatedCertificateRef>" + certificateRef + "</MandatedCertificateRef>"
           "<MandatedCertificateInfo>" + certificateInfo + "</MandatedCertificateInfo></SignerRules>"
           "<VerifierRules><MandatedUnsignedQProperties>" + verifierProperties +
           "</MandatedUnsignedQProperties></VerifierRules></SignerAndVerifierRules>"
           "<SigningCertTrustCondition><SignerTrustTrees>" + signerTrustPoints + "</SignerTrustTrees>"
           "<SignerRevReq>" + RevReq(signerRevReq) + "</SignerRevReq></SigningCertTrustCondition>"
           "<TimeStampTrustCondition>" +
           (tsaTrustPoints.empty() ? "" : "<TtsCertificateTrustTrees>" + tsaTrustPoints + "</TtsCertificateTrustTrees>") +
           "<TtsRevReq>" + RevReq(tsaRevReq) + "</TtsRevReq></TimeStampTrustCondition></CommonRules>"
           "<CommitmentRules><CommitmentRule><SelCommitmentTypes><SelCommitmentType><Empty/></SelCommitmentType>"
           "</SelCommitmentTypes></CommitmentRule></CommitmentRules></SignatureValidationPolicy></SignPolicyInfo>"
           "</SignaturePolicy>";
  }
};

// The HRESULT that reading the descriptor throws; S_OK when it returns.
template <class F>
HRESULT HResultOf(F&& f) {
  try {
    f();
  } catch (CException* e) {
    // The code has to be read before Delete(), which ends the life of the exception object.
    // Exceptions that are not COleException count as E_OUTOFMEMORY, a value no test here expects,
    // so they show up as failures.
    const HRESULT hr = dynamic_cast<COleException*>(e) ? static_cast<COleException*>(e)->m_sc : E_OUTOFMEMORY;
    e->Delete();
    return hr;
  }
  return S_OK;
}

// The document as a caller hands it in: UTF-16 text in a CRYPT_DATA_BLOB.
struct Descriptor {
  // The blob points into `text` and `data` points to `blob`, so the object must stay where it was
  // built: a copy would still refer to the original's members.
  explicit Descriptor(const std::string& document) : text(Tessarin::Utf8ToUtf16(document)) {
    blob.pbData = reinterpret_cast<BYTE*>(text.data());
    // The size is in bytes, two for each UTF-16 unit, and leaves out the terminating zero: 10
    // units give 20.
    blob.cbData = static_cast<DWORD>(text.size() * sizeof(char16_t));
    data = {sizeof(CADES_POLICY_DATA), CADES_POLICY_XMLBLOBW, &blob};
  }
  std::u16string text;
  CRYPT_DATA_BLOB blob{};
  CADES_POLICY_DATA data{};
};

// The descriptor lives outside the lambda so that its text is there for the whole reading. S_OK
// only says that the constructor returned; the record is dropped at once.
HRESULT Read(const std::string& document) {
  Descriptor descriptor(document);
  return HResultOf([&] { SignaturePolicy policy(&descriptor.data); });
}

// A missing certificate gives an empty string, so a comparison with a real one fails in the usual
// way and no null pointer is followed.
std::string Der(PCCERT_CONTEXT cert) {
  return cert ? std::string(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded) : "";
}

TEST(SignaturePolicyDocument, ValidDocumentFillsTheRecord) {
  Policy p;
  // The blank in front and the line break behind must be trimmed, and the urn:oid: prefix removed,
  // before the identifier is stored.
  p.identifier = Identifier(" urn:oid:1.2.840.113549.1.9.16.2.14\n ");
  p.externalData = "<ExternalSignedObjects>true</ExternalSignedObjects>";
  p.unsignedProperties = "<QPropertyID>urn:oid:1.2.840.113549.1.9.16.2.14</QPropertyID>"
                         "<QPropertyID>urn:oid:1.2.840.113549.1.9.16.2.24</QPropertyID>";
  p.certificateRef = "fullPath";
  Descriptor descriptor(p.Document());
  SignaturePolicy policy(&descriptor.data);
  EXPECT_EQ(policy.policyIdentifier, "1.2.840.113549.1.9.16.2.14");
  EXPECT_EQ(policy.externalDataRule, kExternalDataDetached);
  EXPECT_EQ(policy.mandatedCertificateRef, kCertificatesFullPath);
  EXPECT_EQ(policy.mandatedCertificateInfo, kCertificatesNone);
  EXPECT_EQ(policy.signerRevReq, kRevReqOcspCheck);
  EXPECT_EQ(policy.tsaRevReq, kRevReqNoCheck);
  // Comes from the default of the Policy struct, which this test does not change. Like the policy
  // identifier, it is stored as a bare dotted OID.
  EXPECT_EQ(policy.mandatedSignedProperties, std::vector<std::string>{"1.2.840.113549.1.9.16.2.47"});
  EXPECT_EQ(policy.mandatedUnsignedProperties,
            (std::vector<std::string>{"1.2.840.113549.1.9.16.2.14", "1.2.840.113549.1.9.16.2.24"}));
  ASSERT_EQ(policy.signerTrustPoints.size(), 1u);
  // Compares the complete encoding, so the certificate must come through its line-broken Base64
  // unchanged.
  EXPECT_EQ(Der(policy.signerTrustPoints.front().certificate()), RootA());
  // The document has no say in this field or the next one; both keep 0 after reading.
  EXPECT_EQ(policy.callerPolicy, 0);
  EXPECT_EQ(policy.ocspAuthorized, 0);
}

// Valid documents that differ in the values the record takes from text, with the numbers expected for them: each
// EnuRevReq token for the signer and for the time-stamp authorities, each certificate-path value, and the
// external-data rule absent, false, 0 and 1.
struct ValueCase {
  // The five texts go into the document, and the numbers at the end are expected in the same
  // order. For example, "ocspcheck", "clrcheck", "fullPath", "signerOnly", "false" must give
  // kRevReqOcspCheck, kRevReqClrCheck, kCertificatesFullPath, kCertificatesSignerOnly and
  // kExternalDataEnclosed.
  const char* signerRevReq;
  const char* tsaRevReq;
  const char* ref;
  const char* info;
  const char* external;  // content of ExternalSignedObjects; nullptr: the element is absent
  DWORD signerValue, tsaValue, refValue, infoValue, externalValue;

  std::string Document() const {
    Policy p;
    p.signerRevReq = signerRevReq;
    p.tsaRevReq = tsaRevReq;
    p.certificateRef = ref;
    p.certificateInfo = info;
    // A null pointer and "false" are different cases: without the element the record says
    // kExternalDataNoRule, with false or 0 it says kExternalDataEnclosed.
    if (external) p.externalData = std::string("<ExternalSignedObjects>") + external + "</ExternalSignedObjects>";
    return p.Document();
  }
};

// In every row the signer's token differs from that of the time-stamp authorities, so a reader
// that swapped the two would be caught. The " 1 " has blanks around it because they must not
// change the value. No row has "none" as its certificate reference, since the schema does not
// allow it there.
const ValueCase kValueCases[] = {
    {"clrcheck", "nocheck", "signerOnly", "none", nullptr, kRevReqClrCheck, kRevReqNoCheck, kCertificatesSignerOnly,
     kCertificatesNone, kExternalDataNoRule},
    {"ocspcheck", "clrcheck", "fullPath", "signerOnly", "false", kRevReqOcspCheck, kRevReqClrCheck,
     kCertificatesFullPath, kCertificatesSignerOnly, kExternalDataEnclosed},
    {"bothcheck", "eithercheck", "signerOnly", "fullPath", "0", kRevReqBothCheck, kRevReqEitherCheck,
     kCertificatesSignerOnly, kCertificatesFullPath, kExternalDataEnclosed},
    {"eithercheck", "other", "fullPath", "fullPath", " 1 ", kRevReqEitherCheck, kRevReqOther, kCertificatesFullPath,
     kCertificatesFullPath, kExternalDataDetached},
    {"nocheck", "ocspcheck", "signerOnly", "none", "true", kRevReqNoCheck, kRevReqOcspCheck, kCertificatesSignerOnly,
     kCertificatesNone, kExternalDataDetached},
    {"other", "bothcheck", "signerOnly", "none", nullptr, kRevReqOther, kRevReqBothCheck, kCertificatesSignerOnly,
     kCertificatesNone, kExternalDataNoRule},
};

TEST(SignaturePolicyDocument, TextValuesMapToTheirNumbers) {
  for (const auto& c : kValueCases) {
    Descriptor descriptor(c.Document());
    SignaturePolicy policy(&descriptor.data);
    // Names the row in a failure message, as the loop itself does not show which document was
    // read.
    const std::string row = std::string(c.signerRevReq) + "/" + c.tsaRevReq + "/" + c.ref + "/" + c.info;
    EXPECT_EQ(policy.signerRevReq, c.signerValue) << row;
    EXPECT_EQ(policy.tsaRevReq, c.tsaValue) << row;
    EXPECT_EQ(policy.mandatedCertificateRef, c.refValue) << row;
    EXPECT_EQ(policy.mandatedCertificateInfo, c.infoValue) << row;
    EXPECT_EQ(policy.externalDataRule, c.externalValue) << row;
  }
}

// Each trust point of the document, under the signer's or the time-stamp authorities' trust trees, is a trust point
// of both lists; only the signer's keeps the OIDs.
TEST(SignaturePolicyDocument, TrustPointsGoToBothListsWithOidsForSigners) {
  Policy p;
  p.signerTrustPoints = TrustPoint(Certificate(RootA()));
  // The second certificate's text comes in three pieces: text, a CDATA section and text after a comment.
  const std::string base64 = Base64(RootB());
  // The cuts are at characters 10 and 30, so the three pieces together are the complete text. A
  // reader that took only the first text node would get 10 characters and no certificate.
  p.tsaTrustPoints = TrustPoint("<ds:X509Certificate>" + base64.substr(0, 10) + "<![CDATA[" + base64.substr(10, 20) +
                                    "]]><!-- split -->" + base64.substr(30) + "</ds:X509Certificate>",
                                {"1.3.6.1.5.5.7.3.8", "1.2.643.2.2.34.6"});
  Descriptor descriptor(p.Document());
  SignaturePolicy policy(&descriptor.data);
  // The document has one trust point under each tree, yet both lists must hold two, in document
  // order: the signer's first, then the one of the time-stamp authorities.
  ASSERT_EQ(policy.signerTrustPoints.size(), 2u);
  ASSERT_EQ(policy.tsaTrustPoints.size(), 2u);
  EXPECT_EQ(Der(policy.signerTrustPoints.front().certificate()), RootA());
  EXPECT_TRUE(policy.signerTrustPoints.front().usages().empty());
  EXPECT_EQ(Der(policy.signerTrustPoints.back().certificate()), RootB());
  // These OIDs were written under the time-stamp trees, but it is the signer list that keeps them,
  // in their order.
  EXPECT_EQ(policy.signerTrustPoints.back().usages(), (std::vector<std::string>{"1.3.6.1.5.5.7.3.8", "1.2.643.2.2.34.6"}));
  EXPECT_EQ(Der(policy.tsaTrustPoints.front().certificate()), RootA());
  EXPECT_EQ(Der(policy.tsaTrustPoints.back().certificate()), RootB());
  // Covers Root B as well, which does have OIDs in the document: in this list they are dropped.
  for (const auto& trustPoint : policy.tsaTrustPoints) EXPECT_TRUE(trustPoint.usages().empty());
}

TEST(SignaturePolicyDocument, DeclaredEncodingIsIgnoredForTheUtf16Text) {
  // The text is already UTF-16, so following the declared single-byte encoding would garble it.
  // The declaration has to be passed over, not obeyed and not refused.
  Descriptor descriptor("<?xml version=\"1.0\" encoding=\"ISO-8859-5\"?>" + Policy().Document());
  SignaturePolicy policy(&descriptor.data);
  EXPECT_EQ(policy.policyIdentifier, "1.2.643.100.1.1");
}

// A document the library refuses, whether schema validation refuses it too, and what the library throws.
struct RefusedCase {
  const char* name;
  std::string document;
  // True means that the schema accepts the document and a reading rule of the library refuses it;
  // false means that validation or parsing already fails. The xmllint test compares this value
  // with the tool's verdict.
  bool schemaValid;
};

std::vector<RefusedCase> RefusedCases() {
  std::vector<RefusedCase> cases;
  // Each case starts from a fresh valid document and changes one thing, so a refusal can be traced
  // to that change. The name is kept as a pointer and must therefore be a string literal.
  auto add = [&](const char* name, bool schemaValid, auto change) {
    Policy p;
    change(p);
    cases.push_back({name, p.Document(), schemaValid});
  };
  add("two certificates in one trust point", true,
      [](Policy& p) { p.signerTrustPoints = TrustPoint(Certificate(RootA()) + Certificate(RootB())); });
  add("trust point without a certificate", true,
      [](Policy& p) { p.signerTrustPoints = TrustPoint("<ds:X509SubjectName>CN=Root A</ds:X509SubjectName>"); });
  // AAAA is proper Base64 for three zero bytes, so the schema is satisfied and the failure comes
  // only when a certificate is built from them.
  add("trust point whose certificate is no certificate", true,
      [](Policy& p) { p.signerTrustPoints = TrustPoint("<ds:X509Certificate>AAAA</ds:X509Certificate>"); });
  add("policy identifier qualified OIDAsURI", true,
      [](Policy& p) { p.identifier = Identifier("urn:oid:1.2.3", "OIDAsURI"); });
  // Leaving the qualifier out is refused as well; it is not read as OIDAsURN.
  add("policy identifier without qualifier", true,
      [](Policy& p) { p.identifier = "<XAdES:Identifier>urn:oid:1.2.3</XAdES:Identifier>"; });
  add("trust point OID qualified OIDAsURI", true, [](Policy& p) {
    p.signerTrustPoints = "<CertificateTrustPoint><TrustPoint>" + Certificate(RootA()) +
                          "</TrustPoint><AcceptablePolicySet><AcceptablePolicy>" +
                          Identifier("urn:oid:1.2.3", "OIDAsURI") +
                          "</AcceptablePolicy></AcceptablePolicySet></CertificateTrustPoint>";
  });
  // DER packs the first two arcs into one number, 40 × first + second. 1.40 would give 80, which
  // is also 2.0, so under the first arcs 0 and 1 the second may not go above 39.
  add("second arc above 39", true, [](Policy& p) { p.identifier = Identifier("urn:oid:1.40.5"); });
  // The first arc can only be 0, 1 or 2. By the same formula 3.1 would give 121, which reads back
  // as 2.41.
  add("first arc 3", true, [](Policy& p) { p.identifier = Identifier("urn:oid:3.1"); });
  add("mandated property that is no OID URN", true,
      [](Policy& p) { p.signedProperties = "<QPropertyID>http://uri.etsi.org/01903#SigningTime</QPropertyID>"; });
  add("verifier rules mandating a property", true, [](Policy& p) {
    p.verifierProperties = "<QPropertyID>urn:oid:1.2.840.113549.1.9.16.2.25</QPropertyID>";
  });
  // The token differs from the valid "ocspcheck" only in one capital letter: the values are
  // compared with case.
  add("upper-case EnuRevReq", false, [](Policy& p) { p.signerRevReq = "ocspCheck"; });
  add("unknown EnuRevReq", false, [](Policy& p) { p.tsaRevReq = "crlcheck"; });
  // The value "none" is valid for MandatedCertificateInfo but not for this element, so the two
  // cannot share one list of values.
  add("MandatedCertificateRef none", false, [](Policy& p) { p.certificateRef = "none"; });
  // Unlike AAAA above, this text has characters outside the Base64 alphabet, so the schema's type
  // check already refuses it.
  add("certificate that is no Base64", false,
      [](Policy& p) { p.signerTrustPoints = TrustPoint("<ds:X509Certificate>#not base64#</ds:X509Certificate>"); });
  add("elements out of order", false, [](Policy& p) {
    p.externalData = "<MandatedCertificateInfo>none</MandatedCertificateInfo>";  // before the property lists
  });
  add("root in another namespace", false, [](Policy& p) { p.rootNamespace = "http://uri.etsi.org/2038/v1.2.1#"; });
  // The last two cases do not come from the Policy struct: a root element that is never closed,
  // and no text at all. Neither gets as far as the schema.
  cases.push_back({"not well-formed", "<SignaturePolicy xmlns=\"http://uri.etsi.org/2038/v1.1.1#\">", false});
  cases.push_back({"empty", "", false});
  return cases;
}

TEST(SignaturePolicyDocument, RefusedDocumentsThrowTheReaderCode) {
  // One code for all cases: a caller cannot tell from it whether the schema or a reading rule
  // refused the document.
  for (const auto& c : RefusedCases()) EXPECT_EQ(Read(c.document), kRefused) << c.name;
}

// xmllint with the schemas of cades/schemas judges every document of this file as the library's validation does:
// the documents valid under the schemas are the ones the library reads or refuses only for its reading rules.
TEST(SignaturePolicyDocument, XmllintAgreesOnEveryDocument) {
  const auto dir = MakeTempDir("xmllint");
  const std::string schema = (tessarin::test::SourceDir() / "cades/schemas/tr102038-v111.xsd").string();
  // Writes the same file again on each call, so only one document can be checked at a time.
  // xmllint gets the UTF-8 text while the library gets it as UTF-16, but the characters are the
  // same.
  auto xmllintValid = [&](const std::string& document) {
    WriteFile(dir / "policy.xml", document);
    // The option --nonet keeps xmllint from fetching anything over the network, so the schemas
    // must be found locally. Every exit code other than 0 counts as invalid, even when the tool
    // could not run.
    return RunCommand("xmllint --noout --nonet --schema '" + schema + "' '" + (dir / "policy.xml").string() +
                      "' 2>/dev/null") == 0;
  };
  Policy twoTrustPoints;
  twoTrustPoints.tsaTrustPoints = TrustPoint(Certificate(RootB()), {"1.3.6.1.5.5.7.3.8"});
  std::vector<std::string> valid = {Policy().Document(), twoTrustPoints.Document()};
  for (const auto& c : kValueCases) valid.push_back(c.Document());
  // The valid documents also guard the comparison below: if xmllint were missing or the schema
  // unreadable, every document would look invalid and these checks would fail.
  for (const auto& document : valid) {
    EXPECT_TRUE(xmllintValid(document));
    EXPECT_EQ(Read(document), S_OK);
  }
  // Only the verdict of xmllint is compared here; that the library refuses each of these documents
  // is checked in its own test.
  for (const auto& c : RefusedCases()) EXPECT_EQ(xmllintValid(c.document), c.schemaValid) << c.name;
}

// A policy document may not declare a DTD: no external entity is loaded, none is expanded, and the parse stops at
// the declaration.
TEST(SignaturePolicyDocument, DoctypeIsRefusedWithoutLoadingAnything) {
  const auto dir = MakeTempDir("doctype");
  // The file exists and holds a well-formed identifier, so a parser that expanded the entity would
  // find a usable value and not fail for lack of one.
  WriteFile(dir / "identifier.txt", "urn:oid:1.2.3");
  const std::string document = Policy().Document();
  Policy entity;
  entity.identifier = Identifier("&oid;");
  // The path is absolute and brings its own leading slash, which completes the file URL.
  const std::string withEntity = "<!DOCTYPE SignaturePolicy [<!ENTITY oid SYSTEM \"file://" +
                                 (dir / "identifier.txt").string() + "\">]>" + entity.Document();
  EXPECT_EQ(Read(withEntity), kRefused);
  // Even a DOCTYPE that declares nothing is refused, in front of a document that is valid without
  // it.
  EXPECT_EQ(Read("<!DOCTYPE SignaturePolicy>" + document), kRefused);
  EXPECT_EQ(Read("<!DOCTYPE SignaturePolicy SYSTEM \"http://127.0.0.1:1/policy.dtd\">" + document), kRefused);
}

TEST(SignaturePolicyDocument, BadDescriptorsAreInvalidArguments) {
  Descriptor good(Policy().Document());
  // Each call changes one field of a fresh, valid descriptor before the constructor sees it, so
  // the result depends on that field alone.
  auto readWith = [&](auto change) {
    Descriptor d(Policy().Document());
    change(d);
    return HResultOf([&] { SignaturePolicy policy(&d.data); });
  };
  // The value must differ from sizeof(CADES_POLICY_DATA), or the descriptor would still be valid.
  // Should the structure ever reach 24 bytes, this case needs another number.
  EXPECT_EQ(readWith([](Descriptor& d) { d.data.dwSize = 24; }), E_INVALIDARG);
  EXPECT_EQ(readWith([](Descriptor& d) { d.data.dwType = 0; }), E_INVALIDARG);
  EXPECT_EQ(readWith([](Descriptor& d) { d.data.pBlob = nullptr; }), E_INVALIDARG);
  // The byte count stays above zero here, so the null pointer is a bad argument. A null pointer
  // with a count of 0, tested below, is an empty document and gets the other code.
  EXPECT_EQ(readWith([](Descriptor& d) { d.blob.pbData = nullptr; }), E_INVALIDARG);
  EXPECT_EQ(HResultOf([] { SignaturePolicy policy(nullptr); }), E_INVALIDARG);
  // An empty document is a document that does not parse; so is one cut to an odd byte count's half.
  EXPECT_EQ(readWith([](Descriptor& d) { d.blob = {0, nullptr}; }), kRefused);
  // Taking 3 from an even count leaves an odd one: the last character is gone and the one before
  // it is cut in half, so the root's end tag is incomplete.
  EXPECT_EQ(readWith([](Descriptor& d) { d.blob.cbData -= 3; }), kRefused);
  // The unchanged descriptor, read last, shows that the errors above come from the changes and not
  // from the document.
  EXPECT_EQ(HResultOf([&] { SignaturePolicy policy(&good.data); }), S_OK);
}

TEST(SignaturePolicyDefaults, BuiltInPolicies) {
  SignaturePolicy fresh;
  EXPECT_EQ(fresh.signerRevReq, kRevReqEitherCheck);
  EXPECT_EQ(fresh.tsaRevReq, kRevReqEitherCheck);
  // A fresh record asks for no certificate reference, a value that no valid document can give it.
  EXPECT_EQ(fresh.mandatedCertificateRef, kCertificatesNone);
  EXPECT_TRUE(fresh.policyIdentifier.empty());

  SignaturePolicy t;
  SignaturePolicy::SetDefaultsT(t);
  EXPECT_EQ(t.mandatedCertificateRef, kCertificatesSignerOnly);
  EXPECT_EQ(t.mandatedCertificateInfo, kCertificatesNone);
  EXPECT_EQ(t.signerRevReq, kRevReqEitherCheck);
  EXPECT_EQ(t.tsaRevReq, kRevReqEitherCheck);
  EXPECT_EQ(t.mandatedUnsignedProperties, std::vector<std::string>{"1.2.840.113549.1.9.16.2.14"});
  // This default turns the field on, whereas reading a document leaves it at 0.
  EXPECT_EQ(t.ocspAuthorized, 1);

  // Runs with both settings because these defaults must leave ocspAuthorized as the caller set it,
  // unlike the rest of the fields checked here.
  for (BYTE option : {0, 1}) {
    SignaturePolicy x;
    x.ocspAuthorized = option;
    SignaturePolicy::SetDefaultsXLongType1(x);
    EXPECT_EQ(x.externalDataRule, kExternalDataNoRule);
    EXPECT_EQ(x.mandatedCertificateRef, kCertificatesSignerOnly);
    EXPECT_EQ(x.signerRevReq, kRevReqOcspCheck);
    EXPECT_EQ(x.tsaRevReq, kRevReqNoCheck);
    // The vectors are compared element by element, so the order of the three OIDs is part of what
    // is expected.
    EXPECT_EQ(x.mandatedUnsignedProperties,
              (std::vector<std::string>{"1.2.840.113549.1.9.16.2.25", "1.2.840.113549.1.9.16.2.23",
                                        "1.2.840.113549.1.9.16.2.24"}));
    EXPECT_EQ(x.ocspAuthorized, option);
    EXPECT_EQ(x.callerPolicy, 0);
  }
}

}  // namespace
