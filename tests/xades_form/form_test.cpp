// The signature form read from the qualifying properties, XadesIsTypeEncoded on GOST-signed documents of every
// form, and the signing-time check.
#include <xades.h>

#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <xmlsec/app.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmltree.h>

#include <string>

#include "mscrypto/crypto.h"
#include "support/CXMLDoc.h"
#include "support/CXMLXPathInternal.h"
#include "support/XadesAttributes.h"
#include "tests/common/trace_capture.h"
#include "tests/platform_crypt32/pki.h"
#include "xades/SignatureForm.h"
#include "xades/XmlInit.h"

namespace {

using namespace tessarin::test;

constexpr char kUrn[] = "urn:ietf:params:xml:ns:qvxmlsec:algorithms:";
// Points at the SignedProperties that Qualifying writes with the Id sp-1. The two Ids must stay
// equal, or the Reference covers nothing and signing cannot resolve it.
const std::string kSignedPropertiesRef =
    "<ds:Reference Type='http://uri.etsi.org/01903#SignedProperties' URI='#sp-1'><ds:DigestMethod Algorithm='" +
    std::string(kUrn) + "gostr34112012-256'/><ds:DigestValue/></ds:Reference>";

// A ds:Signature with the given SignedInfo references, objects and signature Id; the data object is "#data".
std::string SignatureXml(const std::string& objects, const std::string& extraReferences = kSignedPropertiesRef,
                         const std::string& idAttribute = "Id='sig-1'") {
  // The empty DigestValue, SignatureValue and X509Certificate are slots for SignWithGost; tests
  // that just read the form leave them empty. The Id attribute is inserted as a whole, so an empty
  // argument removes it altogether.
  return "<ds:Signature xmlns:ds='http://www.w3.org/2000/09/xmldsig#' xmlns:xades='http://uri.etsi.org/01903/v1.3.2#' " +
         idAttribute + "><ds:SignedInfo>"
         "<ds:CanonicalizationMethod Algorithm='http://www.w3.org/TR/2001/REC-xml-c14n-20010315'/>"
         "<ds:SignatureMethod Algorithm='" + kUrn + "gostr34102012-gostr34112012-256'/>"
         "<ds:Reference URI='#data'><ds:DigestMethod Algorithm='" + kUrn + "gostr34112012-256'/><ds:DigestValue/>"
         "</ds:Reference>" + extraReferences + "</ds:SignedInfo><ds:SignatureValue/>"
         "<ds:KeyInfo><ds:X509Data><ds:X509Certificate/></ds:X509Data></ds:KeyInfo>"
         "<ds:Object Id='data'>payload</ds:Object>" + objects + "</ds:Signature>";
}

std::string Qualifying(const std::string& signedSignatureProperties, const std::string& unsignedSignatureProperties,
                       const std::string& target = "#sig-1") {
  std::string qp = "<xades:QualifyingProperties Target='" + target + "'><xades:SignedProperties Id='sp-1'>"
                   "<xades:SignedSignatureProperties>" + signedSignatureProperties +
                   "</xades:SignedSignatureProperties></xades:SignedProperties>";
  // The word "none" leaves out UnsignedProperties entirely, whereas an empty string would still
  // write the two elements with nothing in them.
  if (unsignedSignatureProperties != "none")
    qp += "<xades:UnsignedProperties><xades:UnsignedSignatureProperties>" + unsignedSignatureProperties +
          "</xades:UnsignedSignatureProperties></xades:UnsignedProperties>";
  return "<ds:Object>" + qp + "</xades:QualifyingProperties></ds:Object>";
}

// The smallest set of signed properties with which the cases below expect XADES_BES: a signing
// time and a certificate element.
const std::string kBesSigned =
    "<xades:SigningTime>2026-01-01T00:00:00Z</xades:SigningTime><xades:SigningCertificateV2/>";
// An empty element is enough where a test depends on which properties are present and not on what
// they contain.
std::string E(const char* name) { return std::string("<xades:") + name + "/>"; }
// The references and values that the X Long and A cases carry between their time-stamps. Dropping
// one of them, as the case without revocation references does, brings the expected form down to
// XADES_T.
const std::string kAllFour = E("CompleteCertificateRefsV2") + E("CompleteRevocationRefs") + E("CertificateValues") +
                             E("RevocationValues");

// Keeps the document and the XPath result alive together. Signature() returns a node of doc, to be
// used while the Parsed object exists and not freed. The member xpath is declared after doc and so
// is destroyed before it.
struct Parsed {
  CXmlDoc doc;
  explicit Parsed(const std::string& xml) {
    libxml2_init();
    // An EXPECT, since the ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(doc.Import(xml.data(), DWORD(xml.size())), S_OK);
  }
  xmlNodePtr Signature() {
    xmlNodeSetPtr nodes = xpath.GetNodesFromDoc(doc, kDefaultSignatureXPath);
    // The first match, or null when the XPath selects nothing.
    return nodes && nodes->nodeNr ? nodes->nodeTab[0] : nullptr;
  }
  CXMLXPathInternal xpath;
};

DWORD FormOf(const std::string& xml) {
  Parsed p(xml);
  return EvaluateSignatureType(p.Signature());
}

TEST(EvaluateSignatureType, ReadsTheFormFromThePropertiesOfTheSignatureItself) {
  struct Case {
    const char* name;
    std::string xml;
    DWORD form;
  };
  const std::string stamp = E("SignatureTimeStamp");
  // The second to fifth cases each take one thing away from the plain BES case: the signature Id,
  // the matching Target, the covering Reference or the SigningTime. Any of these losses gives
  // XADES_XMLDSIG. The two cases with "#other" differ by the KeyInfo between the objects, which
  // ends the search before the matching one. The later cases show that forms build on each other:
  // SigAndRefsTimeStamp without SignatureTimeStamp stays at XADES_BES.
  const Case cases[] = {
      {"plain signature", SignatureXml("", ""), XADES_XMLDSIG},
      {"no signature Id", SignatureXml(Qualifying(kBesSigned, "none"), kSignedPropertiesRef, ""), XADES_XMLDSIG},
      {"Target of another signature", SignatureXml(Qualifying(kBesSigned, "none", "#sig-2")), XADES_XMLDSIG},
      {"SignedProperties no Reference covers", SignatureXml(Qualifying(kBesSigned, "none"), ""), XADES_XMLDSIG},
      {"no SigningTime", SignatureXml(Qualifying("<xades:SigningCertificateV2/>", "none")), XADES_XMLDSIG},
      {"BES without unsigned properties", SignatureXml(Qualifying(kBesSigned, "none")), XADES_BES},
      {"BES with the version 1 certificate",
       SignatureXml(Qualifying("<xades:SigningTime>x</xades:SigningTime><xades:SigningCertificate/>", "none")),
       XADES_BES},
      {"second object matches",
       SignatureXml(Qualifying(kBesSigned, "none", "#other") + Qualifying(kBesSigned, stamp)), XADES_T},
      {"search stops at a non-Object",
       SignatureXml(Qualifying(kBesSigned, "none", "#other") + "<ds:KeyInfo/>" + Qualifying(kBesSigned, stamp)),
       XADES_XMLDSIG},
      {"T", SignatureXml(Qualifying(kBesSigned, stamp)), XADES_T},
      {"SigAndRefs without a signature time-stamp", SignatureXml(Qualifying(kBesSigned, E("SigAndRefsTimeStamp"))),
       XADES_BES},
      {"X Long type 1", SignatureXml(Qualifying(kBesSigned, stamp + kAllFour + E("SigAndRefsTimeStampV2"))),
       XADES_X_LONG_TYPE_1},
      {"X Long without revocation references",
       SignatureXml(Qualifying(kBesSigned, stamp + E("CompleteCertificateRefs") + E("CertificateValues") +
                                               E("RevocationValues") + E("SigAndRefsTimeStampV2"))),
       XADES_T},
      {"A", SignatureXml(Qualifying(kBesSigned, stamp + kAllFour + E("SigAndRefsTimeStamp") + E("ArchiveTimeStamp"))),
       XADES_A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormOf(c.xml), c.form);
  }
}

TEST(UnsignedReaders, ARunEndsAtTheFirstElementOfAnotherName) {
  // Two time-stamps with a comment between them, then a reference, then a third time-stamp. The
  // comment does not break the run but the reference does, so two stamps are expected and the
  // third is left out. The reader of the references has to pass over the leading stamps to find
  // its one element.
  const std::string usp = E("SignatureTimeStamp") + "<!-- between -->" + E("SignatureTimeStamp") +
                          E("CompleteCertificateRefs") + E("SignatureTimeStamp");
  Parsed p(SignatureXml(Qualifying(kBesSigned, usp)));
  CXmlNodeList stamps, refs;
  GetUnsignedAttributesSignatureTimestamps(GetSignatureProperties(p.Signature(), false), stamps);
  GetUnsignedAttributesCertRefs(GetSignatureProperties(p.Signature(), false), refs);
  EXPECT_EQ(stamps.size(), 2u);
  EXPECT_EQ(refs.size(), 1u);

  TraceCapture capture;
  // The list still holds its one entry from above, so a size of 1 afterwards shows that a null
  // node neither clears the list nor adds to it.
  GetUnsignedAttributesRevValues(nullptr, refs);
  EXPECT_EQ(refs.size(), 1u);
  EXPECT_TRUE(capture.Has(
      "Warning: GetUnsignedAttributesRevValues() Incorrect \"UnsignedSignatureProperties\" node param.\n"));
}

// Signs the template with the GOST 2012-256 signer's key; the signed document's text.
std::string SignWithGost(const std::string& xml) {
  libxml2_init();
  xmlDocPtr doc = xmlReadMemory(xml.data(), int(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
  xmlNodePtr signature = xmlDocGetRootElement(doc);
  const xmlChar* ids[] = {reinterpret_cast<const xmlChar*>("Id"), nullptr};
  // No DTD declares Id as an ID attribute, so it is registered by hand for the signature and its
  // descendants. Without this the references to #data and #sp-1 could not be resolved and signing
  // would fail.
  xmlSecAddIDs(doc, signature, ids);
  const std::string pfx = PkiFile("gost2012_256", "signer.pfx").string();
  xmlSecKeyPtr key = xmlSecMSCryptoAppKeyLoad(pfx.c_str(), xmlSecKeyDataFormatPkcs12, PkiPassword().c_str(),
                                              nullptr, nullptr);
  EXPECT_NE(key, nullptr);
  xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
  // The context takes ownership of the key and destroys it with itself, so the key is not
  // destroyed separately.
  ctx->signKey = key;
  // Signing writes the digests and the signature value into the tree, so the dump has to come
  // after it.
  EXPECT_EQ(xmlSecDSigCtxSign(ctx, signature), 0);
  xmlSecDSigCtxDestroy(ctx);
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpMemory(doc, &text, &size);
  // Copied by length before the libxml2 buffer and the document are released.
  std::string out(reinterpret_cast<const char*>(text), size_t(size));
  xmlFree(text);
  xmlFreeDoc(doc);
  return out;
}

TEST(XadesIsTypeEncoded, AnswersForEveryFormOfASignedDocument) {
  const std::string stamp = E("SignatureTimeStamp");
  struct Form {
    DWORD form;
    std::string xml;
  };
  const Form forms[] = {
      {XADES_XMLDSIG, SignatureXml("", "")},
      {XADES_BES, SignatureXml(Qualifying(kBesSigned, "none"))},
      {XADES_T, SignatureXml(Qualifying(kBesSigned, stamp))},
      {XADES_X_LONG_TYPE_1, SignatureXml(Qualifying(kBesSigned, stamp + kAllFour + E("SigAndRefsTimeStampV2")))},
      {XADES_A, SignatureXml(Qualifying(kBesSigned, stamp + kAllFour + E("SigAndRefsTimeStamp") +
                                                        E("ArchiveTimeStampV2")))},
  };
  const DWORD requests[] = {XADES_XMLDSIG, XADES_DEFAULT, XADES_BES, XADES_T, XADES_X_LONG_TYPE_1, XADES_A};
  for (const Form& f : forms) {
    const std::string signedXml = SignWithGost(f.xml);
    // The template has a self-closed SignatureValue, so an opening tag appears only once the value
    // has been filled in.
    ASSERT_NE(signedXml.find("<ds:SignatureValue>"), std::string::npos);
    for (DWORD requested : requests) {
      SCOPED_TRACE(testing::Message() << "form 0x" << std::hex << f.form << " requested 0x" << requested);
      // A request for XADES_DEFAULT is expected to be answered like one for XADES_X_LONG_TYPE_1.
      const DWORD effective = requested == XADES_DEFAULT ? XADES_X_LONG_TYPE_1 : requested;
      // A plain signature satisfies a request for XADES_XMLDSIG alone. A XAdES signature satisfies
      // that one too, and the forms up to its own, which relies on the constants rising with the
      // form. A T document thus answers yes to XMLDSIG, BES and T, and no to DEFAULT,
      // X_LONG_TYPE_1 and A.
      const BOOL expected = f.form == XADES_XMLDSIG ? effective == XADES_XMLDSIG
                                                    : effective == XADES_XMLDSIG || effective <= f.form;
      // Starts as the opposite of the expected answer, so a call that returns TRUE without writing
      // the result is noticed.
      BOOL result = !expected;
      EXPECT_TRUE(XadesIsTypeEncoded(nullptr, reinterpret_cast<const BYTE*>(signedXml.data()),
                                     DWORD(signedXml.size()), requested, &result));
      EXPECT_EQ(result, expected);
    }
  }
}

TEST(XadesIsTypeEncoded, RefusesBadRequestsAndCountsTheSelection) {
  const std::string xml = SignatureXml("", "");
  const auto* data = reinterpret_cast<const BYTE*>(xml.data());
  BOOL result = FALSE;
  for (DWORD bad : {0x21u, 0x30u, 0x10010u}) {
    // Cleared in each round, so that the error of the previous value cannot satisfy the check.
    SetLastError(0);
    EXPECT_FALSE(XadesIsTypeEncoded(nullptr, data, DWORD(xml.size()), bad, &result));
    EXPECT_EQ(GetLastError(), DWORD(E_INVALIDARG));
  }
  EXPECT_FALSE(XadesIsTypeEncoded(nullptr, data, DWORD(xml.size()), XADES_BES, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(E_INVALIDARG));
  EXPECT_FALSE(XadesIsTypeEncoded(nullptr, nullptr, 0, XADES_BES, &result));
  EXPECT_EQ(GetLastError(), DWORD(E_INVALIDARG));

  const std::string two = "<r>" + xml + xml + "</r>";
  // The two calls below select two signatures and then none. Both return FALSE and leave the last
  // error at 0, which sets them apart from the refused arguments above.
  SetLastError(0);
  EXPECT_FALSE(XadesIsTypeEncoded(nullptr, reinterpret_cast<const BYTE*>(two.data()), DWORD(two.size()), XADES_BES,
                                  &result));
  EXPECT_FALSE(XadesIsTypeEncoded("//nothing", data, DWORD(xml.size()), XADES_BES, &result));
  EXPECT_EQ(GetLastError(), 0u);
}

TEST(VerifyXadesSigningTime, AcceptsTheValidityBoundsAndNothingBeyond) {
  Cert signer(LoadCert("gost2012_256", "signer"));
  ASSERT_TRUE(signer);
  const Tessarin::CDateTime notAfter(signer->pCertInfo->NotAfter);
  const Tessarin::CDateTime notBefore(signer->pCertInfo->NotBefore);
  const Tessarin::CDateTimeSpan second(1, 0);
  struct Case {
    Tessarin::CDateTime at;
    HRESULT expected;
    const char* trace;
  };
  // The validity period is closed at both ends: the exact bounds pass and one second outside
  // either of them fails. Both failures return E_INVALIDARG, so the trace text is what shows which
  // bound was broken.
  const Case cases[] = {
      {notAfter, S_OK, "VerifyXadesSigningTime() signing time validated.\n"},
      {notBefore, S_OK, "VerifyXadesSigningTime() signing time validated.\n"},
      {notAfter + second, E_INVALIDARG,
       "Error: VerifyXadesSigningTime() incorrect time. XAdES-BES was created later than cert valid time.\n"},
      {notBefore - second, E_INVALIDARG,
       "Error: VerifyXadesSigningTime() incorrect time. XAdES-BES was created early than cert valid time.\n"},
  };
  for (const Case& c : cases) {
    const std::string text = Tessarin::toXsdDateTimeString(c.at).c_str();
    SCOPED_TRACE(text);
    // The signing time is the sole signed property and nothing is signed, as the check is expected
    // to work from that element and the certificate alone.
    Parsed p(SignatureXml(Qualifying("<xades:SigningTime>" + text + "</xades:SigningTime>", "none")));
    TraceCapture capture;
    Tessarin::CDateTime read;
    EXPECT_EQ(VerifyXadesSigningTime(p.Signature(), signer.ctx, read), c.expected);
    EXPECT_TRUE(capture.Has(c.trace));
    // The time went out as XSD text and must come back unchanged. It is expected in the failing
    // cases as well, so the caller gets the time that was read even when it is refused.
    EXPECT_TRUE(read == c.at);
  }
  // An empty SigningTime gives the same code as a time out of range, but a trace message of its
  // own.
  Parsed empty(SignatureXml(Qualifying("<xades:SigningTime/>", "none")));
  Tessarin::CDateTime read;
  TraceCapture capture;
  EXPECT_EQ(VerifyXadesSigningTime(empty.Signature(), signer.ctx, read), E_INVALIDARG);
  EXPECT_TRUE(capture.Has("Error: VerifyXadesSigningTime() SigningTime not set.\n"));
}

}  // namespace
