// Reading the long-term references and values of XAdES unsigned properties.
#include <gtest/gtest.h>

#include <iterator>

#include "ades-core/FindById.h"
#include "ades-core/XadesReferencedData.h"
#include "tessarin/ocsp/OcspTypes.h"
#include "tests/refdata/evidence.h"

namespace {

using namespace tessarin::test;
using namespace Tessarin::ASN1;
using namespace Tessarin::PKI;

// XML fragments are put together as text, parsed by CProperties and given to
// ExtractAttributesXades, which fills the four lists held here. The lists outlive a single reading
// on purpose: the tests read twice into one object to show that a second success appends and that
// a failure changes nothing. The first test also passes the references it read to the searches, so
// reader and search must agree on what a reference means. The other tests cover absent properties,
// the layout of Base64 text, decimal CRL numbers and the error code of each broken fragment.
struct Outputs {
  COtherCertIDList certRefs;
  CAdES::CCompleteRevocationRefs revRefs;
  CCertificateValues certValues;
  CAdES::CRevocationValues revValues;

  // Turns an exception from the reader into its HRESULT, with S_OK when nothing is thrown, so the
  // tests can compare codes directly.
  HRESULT Read(const CProperties& p) {
    return ThrownHResult([&] {
      ExtractAttributesXades(p.root(), p.certRefs, p.revRefs, p.certValues, p.revValues, certRefs, revRefs, certValues,
                             revValues);
    });
  }
};

TEST(ExtractAttributesXades, ReadsEveryPropertyAndEachReferenceResolves) {
  const CPkiObjects& k = TestPki();
  const CProperties p(FullProperties());
  Outputs out;
  ASSERT_EQ(out.Read(p), S_OK);

  ASSERT_EQ(out.certRefs.size(), 3u);
  // The first reference has only a digest and the second also an issuer-serial, so both forms are
  // read here and resolved further down.
  EXPECT_EQ(out.certRefs.front().get_issuerSerial(), nullptr);
  EXPECT_NE(std::next(out.certRefs.begin())->get_issuerSerial(), nullptr);
  ASSERT_EQ(out.certValues.size(), 3u);
  // Encoding the parsed certificate again must give exactly the original DER, otherwise its digest
  // would no longer fit a reference.
  EXPECT_EQ(out.certValues.front().encode(), k.ca);
  ASSERT_TRUE(out.revValues.get_crlVals() && out.revValues.get_ocspVals());
  EXPECT_EQ(out.revValues.get_crlVals()->size(), 2u);
  EXPECT_EQ(out.revValues.get_ocspVals()->front(), k.ocsp);

  // The whole property becomes a single entry that holds both the CRL and the OCSP references, not
  // one entry for each reference.
  ASSERT_EQ(out.revRefs.size(), 1u);
  const CAdES::CCrlOcspRef& crlOcsp = out.revRefs.front();
  ASSERT_TRUE(crlOcsp.get_crlids() && crlOcsp.get_ocspids());
  const CAdES::CCrlValidatedID& withId = crlOcsp.get_crlids()->front();
  // XAdES gives the issuer as text, which need not reproduce the DER name of the CRL. The flag
  // tells FindCRLById not to let the name decide.
  EXPECT_TRUE(withId.ignoreName);
  ASSERT_TRUE(withId.get_crlIdentifier() && withId.get_crlIdentifier()->get_crlNumber());
  EXPECT_EQ(withId.get_crlIdentifier()->get_crlNumber()->get_value(), CBlob(std::vector<BYTE>{1}));
  // Without an identifier there is no name to ignore, so the flag stays false and the hash alone
  // has to find the CRL.
  EXPECT_FALSE(crlOcsp.get_crlids()->back().ignoreName);
  EXPECT_EQ(crlOcsp.get_crlids()->back().get_crlIdentifier(), nullptr);
  const CAdES::COcspResponsesID& ocspRef = crlOcsp.get_ocspids()->front();
  // The flag is set here although the responder is identified by key, so it must not be taken as a
  // sign of a by-name reference.
  EXPECT_TRUE(ocspRef.ignoreName);
  EXPECT_EQ(ocspRef.ocspIdentifier.ocspResponderID.get_type(), OCSP::CResponderID::ByKey);

  // Each reference names its object among the candidates that the values give.
  const CCachedCertIdList certs = {CCachedCertId(k.signer), CCachedCertId(k.ca), CCachedCertId(k.root),
                                   CCachedCertId(k.responder)};
  for (const COtherCertID& ref : out.certRefs) {
    // Matching by hash alone is allowed just for the references without issuer-serial. Passing
    // true throughout would hide an issuer-serial that was lost in reading.
    PCCERT_CONTEXT found = FindCertById(certs, ref, ref.get_issuerSerial() == nullptr);
    EXPECT_NE(found, nullptr);
    CertFreeCertificateContext(found);
  }
  CCachedCrlIdList crls;
  // The candidates are the CRLs just read from the values, so this also shows that the embedded
  // CRLs are the ones referenced.
  BuildCachedCrlIdList(out.revValues.get_crlVals()->begin(), out.revValues.get_crlVals()->end(), crls);
  for (const CAdES::CCrlValidatedID& ref : *crlOcsp.get_crlids()) {
    PCCRL_CONTEXT found = FindCRLById(crls, ref);
    EXPECT_NE(found, nullptr);
    CertFreeCRLContext(found);
  }
  const CCachedOcspIdList ocsps = {CCachedOcspId(k.ocsp)};
  EXPECT_EQ(FindOCSPById(ocsps, ocspRef), k.ocsp);

  // A second reading appends after what is there.
  ASSERT_EQ(out.Read(p), S_OK);
  // Every count doubles: certificates go from 3 to 6, CRLs from 2 to 4 and OCSP responses from 1
  // to 2. A caller that wants one reading only has to start with empty outputs.
  EXPECT_EQ(out.certRefs.size(), 6u);
  EXPECT_EQ(out.revRefs.size(), 2u);
  EXPECT_EQ(out.certValues.size(), 6u);
  EXPECT_EQ(out.revValues.get_crlVals()->size(), 4u);
  EXPECT_EQ(out.revValues.get_ocspVals()->size(), 2u);
}

TEST(ExtractAttributesXades, WithoutPropertiesOneEmptyRevocationReference) {
  const CProperties p("");
  Outputs out;
  ASSERT_EQ(out.Read(p), S_OK);
  // An entry is added even when there is nothing to read. Code that walks revRefs must therefore
  // test both of its lists for NULL before using them.
  ASSERT_EQ(out.revRefs.size(), 1u);
  EXPECT_EQ(out.revRefs.front().get_crlids(), nullptr);
  EXPECT_EQ(out.revRefs.front().get_ocspids(), nullptr);
  EXPECT_TRUE(out.certRefs.empty() && out.certValues.empty());
  // Absent values leave the pointers NULL; they do not become empty lists.
  EXPECT_EQ(out.revValues.get_crlVals(), nullptr);
  EXPECT_EQ(out.revValues.get_ocspVals(), nullptr);
}

TEST(ExtractAttributesXades, RunsOfValuesAndBase64Layout) {
  const CPkiObjects& k = TestPki();
  std::string wrapped = Base64(k.ca);
  // Breaks the text after every 60 characters. The step is 62 because each insertion adds two: the
  // first break fills positions 60 and 61, the next line starts at 62 and its break goes in at
  // 122.
  for (size_t at = 60; at < wrapped.size(); at += 62) wrapped.insert(at, "\r\n");
  // Puts blanks inside a line as well. This comes after the line breaks, so it does not disturb
  // their offsets.
  wrapped.insert(10, "  ");
  // The OtherCertificate sibling ends the run: the certificate after it is not a value.
  const CProperties p("<CertificateValues><EncapsulatedX509Certificate>" + wrapped +
                      "</EncapsulatedX509Certificate><OtherCertificate>AAAA</OtherCertificate>" +
                      Encapsulated("EncapsulatedX509Certificate", k.root) + "</CertificateValues>");
  Outputs out;
  ASSERT_EQ(out.Read(p), S_OK);
  // Two values here would mean that the reader stepped over the sibling and went on collecting.
  ASSERT_EQ(out.certValues.size(), 1u);
  EXPECT_EQ(out.certValues.front().encode(), k.ca);
}

TEST(ExtractAttributesXades, CrlNumbersAreDecimal) {
  const CPkiObjects& k = TestPki();
  const struct {
    const char* text;
    // Big-endian content bytes of a signed DER INTEGER. "010" is ten, not octal eight, and blanks
    // around the digits are skipped. 128 is 0x80, whose top bit would make it negative, so a zero
    // byte goes in front.
    std::vector<BYTE> value;
  } cases[] = {{"100", {0x64}}, {"010", {0x0A}}, {" 7\n", {0x07}}, {"128", {0x00, 0x80}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const CProperties p(CompleteRevocationRefs(CrlRef(k.caCrl, true, c.text), ""));
    Outputs out;
    ASSERT_EQ(out.Read(p), S_OK);
    const auto* number = out.revRefs.front().get_crlids()->front().get_crlIdentifier()->get_crlNumber();
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->get_value(), CBlob(c.value));
  }
}

// Each broken fragment fails with its code and leaves outputs that already hold values as they were.
TEST(ExtractAttributesXades, FailuresLeaveTheOutputsUnchanged) {
  const CPkiObjects& k = TestPki();
  const std::string goodCert = CertRef(k.ca, false);
  const std::string ocsp = OcspRef(k.ocsp);
  // A missing search text fails the test; otherwise the fragment would stay intact and the row
  // would test nothing. EXPECT is used because ASSERT cannot leave a function that returns a
  // value.
  const auto replace = [](std::string s, const std::string& from, const std::string& to) {
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
  };
  // Cuts out the element with both its tags: 13 is the length of the closing tag, so the length is
  // the tag's position plus 13 minus the start. The next line does the same with 14.
  const std::string producedAt = ocsp.substr(ocsp.find("<ProducedAt>"), ocsp.find("</ProducedAt>") + 13 - ocsp.find("<ProducedAt>"));
  const std::string responder = ocsp.substr(ocsp.find("<ResponderID>"), ocsp.find("</ResponderID>") + 14 - ocsp.find("<ResponderID>"));
  // The codes tell the kinds of failure apart: a missing or unsupported part gives E_INVALIDARG,
  // and text that is not Base64 gives ERROR_INVALID_DATA. In the first row two good references
  // precede the broken one, so a reader that stored each as it went would leave them behind.
  const struct {
    const char* name;
    std::string properties;
    HRESULT hr;
  } cases[] = {
      {"third Cert without CertDigest",
       CompleteCertificateRefs(goodCert + goodCert + "<Cert><IssuerSerialV2>AA==</IssuerSerialV2></Cert>"), E_INVALIDARG},
      {"digest outside the GOST table",
       CompleteCertificateRefs(CertRef(k.ca, false, "http://www.w3.org/2000/09/xmldsig#sha1")), E_INVALIDARG},
      {"DigestMethod without Algorithm",
       CompleteCertificateRefs(replace(goodCert, std::string("Algorithm=\"") + kGost256Uri + "\"", "")), E_INVALIDARG},
      {"DigestValue not Base64", CompleteCertificateRefs(replace(goodCert, "<ds:DigestValue>", "<ds:DigestValue>*")),
       HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
      {"empty ProducedAt", CompleteRevocationRefs("", replace(ocsp, producedAt, "<ProducedAt></ProducedAt>")),
       E_INVALIDARG},
      {"ResponderID neither by name nor by key",
       CompleteRevocationRefs("", replace(ocsp, responder, "<ResponderID><ByHash>AA==</ByHash></ResponderID>")),
       HRESULT_FROM_WIN32(1608)},
      {"OCSPRef without DigestAlgAndValue",
       CompleteRevocationRefs("", "<OCSPRef><OCSPIdentifier/></OCSPRef>"), E_INVALIDARG},
      {"CRL number not a number", CompleteRevocationRefs(CrlRef(k.caCrl, true, "ten"), ""), E_INVALIDARG},
      {"CRL number in hexadecimal", CompleteRevocationRefs(CrlRef(k.caCrl, true, "0x10"), ""), E_INVALIDARG},
      {"CRLIdentifier without IssueTime",
       CompleteRevocationRefs(replace(replace(CrlRef(k.caCrl, true), "<IssueTime>", "<Other>"), "</IssueTime>", "</Other>"), ""),
       E_INVALIDARG},
      {"certificate value that is no certificate",
       "<CertificateValues><EncapsulatedX509Certificate>MAMCAQE=</EncapsulatedX509Certificate></CertificateValues>",
       CRYPT_E_ASN1_BADTAG},
  };
  const CProperties filled(FullProperties());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outputs out;
    ASSERT_EQ(out.Read(filled), S_OK);
    // Readable properties follow the broken fragment. One bad part must fail the whole reading,
    // with nothing taken from the rest.
    const CProperties p(c.properties + FullProperties());
    const HRESULT hr = out.Read(p);
    EXPECT_EQ(hr, c.hr) << std::hex << hr;
    // These are the counts after the first reading. A partial second one would raise some of them,
    // and a complete one would give 6 here.
    EXPECT_EQ(out.certRefs.size(), 3u);
    EXPECT_EQ(out.revRefs.size(), 1u);
    EXPECT_EQ(out.certValues.size(), 3u);
    EXPECT_EQ(out.revValues.get_crlVals()->size(), 2u);
    EXPECT_EQ(out.revValues.get_ocspVals()->size(), 1u);
  }
}

}  // namespace
