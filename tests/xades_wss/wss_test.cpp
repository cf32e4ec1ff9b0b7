// wsu:Id registration and the certificate behind a wsse:SecurityTokenReference.
#include <gtest/gtest.h>

#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xpath.h>

#include <string>
#include <vector>

#include "platform/atl/exceptions.h"
#include "support/CXMLDoc.h"
#include "support/CXMLXPathInternal.h"
#include "tests/common/trace_capture.h"
#include "tests/platform_crypt32/pki.h"
#include "xades/CXMLDocPtrEx.h"
#include "xades/XmlInit.h"

namespace {

using namespace tessarin::test;

// Runs two library calls on small in-memory XML documents: one registers wsu:Id attributes as XML
// IDs, the other fetches the certificate a token reference points to. Doc parses the text, finds
// elements by name and asks libxml2's ID table which element owns an ID. The token tests build
// their input with TokenDocument, and most of them go through Resolve, which folds returned and
// thrown errors into one HRESULT. Where trace lines are checked, a TraceCapture is created before
// the call that should write them.
const std::string kWsu = kWsuNamespace;

// The first conversion yields the size including the terminator; the second writes the text and
// sets size to the length without it, so the final resize drops the trailing NUL.
std::string SignerBase64() {
  const auto der = ReadBytes(PkiFile("gost2012_256", "signer.cer"));
  DWORD size = 0;
  CryptBinaryToStringA(der.data(), DWORD(der.size()), CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, nullptr, &size);
  std::string text(size, '\0');
  CryptBinaryToStringA(der.data(), DWORD(der.size()), CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, text.data(), &size);
  text.resize(size);
  return text;
}

struct Doc {
  CXmlDoc doc;
  // libxml2_init has to come before the parse. A failed import is reported by EXPECT but does not
  // stop the constructor, so the test body still runs.
  explicit Doc(const std::string& xml) {
    libxml2_init();
    EXPECT_EQ(doc.Import(xml.data(), DWORD(xml.size())), S_OK);
  }
  xmlNodePtr Find(const char* name) const { return Find(xmlDocGetRootElement(doc.document), name); }
  // Depth-first search through node, its following siblings and their descendants. The name is
  // compared without its prefix, so "SecurityTokenReference" finds wsse:SecurityTokenReference. A
  // null node gives null.
  static xmlNodePtr Find(xmlNodePtr node, const char* name) {
    for (; node; node = node->next) {
      if (node->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<const char*>(node->name)) == name)
        return node;
      if (xmlNodePtr inner = Find(node->children, name)) return inner;
    }
    return nullptr;
  }
  // An ID missing from the document's table gives an empty string, which the tests use to assert
  // that an attribute was not registered.
  std::string ElementOfId(const char* id) const {
    xmlAttrPtr attr = xmlGetID(doc.document, reinterpret_cast<const xmlChar*>(id));
    return attr ? reinterpret_cast<const char*>(attr->parent->name) : "";
  }
};

TEST(RegisterWsuIds, RegistersTheWsuIdOnceInDocumentOrder) {
  // The DTD declares Header's own attribute as an ID, so the parser has put 'declared' in the
  // table before RegisterWsuIds runs, and Third must lose to it.
  Doc d("<!DOCTYPE Envelope [<!ATTLIST Header own ID #IMPLIED>]>"
        "<Envelope xmlns:wsu='" + kWsu + "' xmlns:o='urn:other'>"
        "<Header own='declared'/>"
        "<Body Id='plain' wsu:Id='body'/>"
        "<First wsu:Id='twice'/><Second wsu:Id='twice'/>"
        "<Third wsu:Id='declared'/><Other o:Id='foreign'/><Empty wsu:Id=''/>"
        "<Outer><!-- c --><Inner a='1' wsu:Id='deep'/></Outer><Late wsu:Id='deep'/>"
        "</Envelope><!-- after the root -->");
  TraceCapture capture;
  EXPECT_EQ(CXMLDocPtrEx::RegisterWsuIds(d.doc), S_OK);
  EXPECT_EQ(d.ElementOfId("body"), "Body");     // the wsu attribute, not the plain Id
  EXPECT_EQ(d.ElementOfId("plain"), "");
  EXPECT_EQ(d.ElementOfId("twice"), "First");   // the first of two
  EXPECT_EQ(d.ElementOfId("declared"), "Header");
  EXPECT_EQ(d.ElementOfId("foreign"), "");
  EXPECT_EQ(d.ElementOfId("deep"), "Inner");    // document order: a nested element before a later sibling
  EXPECT_TRUE(capture.Has("Id [twice] is already registered, the element is skipped\n"));
  EXPECT_TRUE(capture.Has("Id [declared] is already registered, the element is skipped\n"));
}

// The tree walk that finds the elements to register visits what the XPath descendant axis visits, in its order:
// neither the DTD nor entity references are entered, and nodes outside the root element count.
TEST(RegisterWsuIds, TreeWalkVisitsWhatXPathSelects) {
  // In the third document the entity's x and y must not turn up although &e; is used twice: the
  // expected elements are r and z.
  const char* const kDocuments[] = {
      "<r/>",
      "<!-- c --><?pi x?><r><a><b/><c>t<d/></c></a><!-- in --><e/>text</r><!-- after -->",
      "<!DOCTYPE r [<!ENTITY e '<x><y/></x>'><!ELEMENT r ANY>]><r>&e;<z/>&e;</r>",
      "<r><a><b><c><d/></c></b></a><f><![CDATA[<g/>]]></f></r>",
  };
  for (const char* xml : kDocuments) {
    Doc d(xml);
    std::vector<xmlNodePtr> walked;
    // A null previous element starts the walk; after that, the element just returned is the
    // position to continue from.
    for (xmlNodePtr e = NextElementInDocumentOrder(d.doc.document, nullptr); e;
         e = NextElementInDocumentOrder(d.doc.document, e))
      walked.push_back(e);
    xmlXPathContextPtr context = xmlXPathNewContext(d.doc.document);
    xmlXPathObjectPtr all = xmlXPathEval(reinterpret_cast<const xmlChar*>("//*"), context);
    ASSERT_TRUE(all && all->nodesetval) << xml;
    const xmlNodeSetPtr set = all->nodesetval;
    const std::vector<xmlNodePtr> selected(set->nodeTab, set->nodeTab + set->nodeNr);
    // Compares node pointers, so both lists must hold the same nodes of this one tree, in the same
    // order and number.
    EXPECT_EQ(walked, selected) << xml;
    xmlXPathFreeObject(all);
    xmlXPathFreeContext(context);
  }
}

// The arguments are pasted in as raw markup, so callers must escape their values. The comment
// ahead of wsse:Reference makes the resolver step over a child that is not an element.
std::string TokenDocument(const std::string& referenceAttributes, const std::string& tokenAttributes,
                          const std::string& body) {
  return "<Envelope xmlns:wsse='urn:wsse' xmlns:wsu='" + kWsu + "'><Header>"
         "<wsse:BinarySecurityToken " + tokenAttributes + ">" + body + "</wsse:BinarySecurityToken>"
         "<KeyInfo><wsse:SecurityTokenReference><!-- c --><wsse:Reference " + referenceAttributes +
         "/></wsse:SecurityTokenReference></KeyInfo></Header></Envelope>";
}

const std::string kTokenType = std::string("ValueType='") + kX509TokenValueType + "'";
const std::string kEncoding = std::string("EncodingType='") + kBase64EncodingType + "'";

// The document is destroyed on return, so the certificate handed out has to outlive it. The
// exception arrives by pointer and is released with Delete; the cast assumes that it is a
// COleException.
HRESULT Resolve(const std::string& xml, PCCERT_CONTEXT* cert) {
  Doc d(xml);
  try {
    return CXMLDocPtrEx::GetCertFromSecurityTokenReference(d.doc, d.Find("SecurityTokenReference"), cert);
  } catch (CException* e) {
    const HRESULT hr = static_cast<COleException*>(e)->m_sc;
    e->Delete();
    // For example, a thrown 0x80004005 comes back as 0x90004005. A test can thus tell a thrown
    // code from the same code returned normally.
    return hr | 0x10000000;  // marks a thrown code
  }
}

TEST(GetCertFromSecurityTokenReference, FindsTheTokenByItsLiteralId) {
  // The IDs hold an apostrophe, a double quote and a bracket, characters that would break an XPath
  // expression if the ID were pasted into it unquoted.
  const std::string ids[] = {"tok", "it's", "a]\"b"};
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    std::string quoted = id;
    // "it's" becomes "it&apos;s", which the parser turns back into the literal ID. The replacement
    // holds no apostrophe, so the loop ends.
    for (size_t at; (at = quoted.find('\'')) != std::string::npos;) quoted.replace(at, 1, "&apos;");
    const std::string xml = TokenDocument("URI='#" + quoted + "' " + kTokenType,
                                          "wsu:Id='" + quoted + "' " + kTokenType + " " + kEncoding,
                                          "\n" + SignerBase64() + "\n");
    PCCERT_CONTEXT cert = nullptr;
    // ASSERT rather than EXPECT, because cert is dereferenced below and would be null after a
    // failure.
    ASSERT_EQ(Resolve(xml, &cert), S_OK);
    Cert expected(LoadCert("gost2012_256", "signer"));
    EXPECT_TRUE(CertCompareCertificate(X509_ASN_ENCODING, cert->pCertInfo, expected->pCertInfo));
    CertFreeCertificateContext(cert);
  }
}

TEST(GetCertFromSecurityTokenReference, RefusesWhatIsNotAnX509TokenReference) {
  const std::string good = "wsu:Id='tok' " + kTokenType + " " + kEncoding;
  struct Case {
    const char* name;
    std::string xml;
    HRESULT expected;
    const char* trace;
  };
  // Expected codes with the 0x10000000 bit are thrown, the others returned. 'xtok' would match the
  // token if its first character were dropped unchecked. "AAAA" decodes to three zero bytes, so
  // the first tag is not the SEQUENCE that opens a certificate.
  const Case cases[] = {
      {"another token profile", TokenDocument("URI='#tok' ValueType='urn:saml'", good, SignerBase64()),
       kXmlDsigError, nullptr},
      {"no URI", TokenDocument(kTokenType, good, SignerBase64()), kXmlDsigError | 0x10000000,
       "Failed to get [URI] attribute value\n"},
      {"not a same-document URI", TokenDocument("URI='xtok' " + kTokenType, good, SignerBase64()), kXmlDsigError,
       "Reference URI [xtok] is not a same-document reference\n"},
      {"no such token", TokenDocument("URI='#other' " + kTokenType, good, SignerBase64()), kXmlDsigError,
       "Valid <Id> nodes not found\n"},
      {"an Id that tries to widen the selection",
       TokenDocument("URI=\"#x' or '1'='1\" " + kTokenType, good, SignerBase64()), kXmlDsigError,
       "Valid <Id> nodes not found\n"},
      {"token without EncodingType", TokenDocument("URI='#tok' " + kTokenType, "wsu:Id='tok' " + kTokenType,
                                                   SignerBase64()),
       kXmlDsigError | 0x10000000, "Failed to get [EncodingType] attribute value\n"},
      {"token that is no certificate", TokenDocument("URI='#tok' " + kTokenType, good, "AAAA"),
       static_cast<HRESULT>(CRYPT_E_ASN1_BADTAG), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceCapture capture;
    PCCERT_CONTEXT cert = nullptr;
    EXPECT_EQ(Resolve(c.xml, &cert), c.expected);
    EXPECT_EQ(cert, nullptr);
    if (c.trace) EXPECT_TRUE(capture.Has(c.trace));
  }

  // Called without Resolve, so the error has to be returned here, not thrown.
  Doc empty("<wsse:SecurityTokenReference xmlns:wsse='urn:wsse'/>");
  PCCERT_CONTEXT cert = nullptr;
  TraceCapture capture;
  EXPECT_EQ(CXMLDocPtrEx::GetCertFromSecurityTokenReference(empty.doc, empty.Find("SecurityTokenReference"), &cert),
            kXmlDsigError);
  EXPECT_TRUE(capture.Has("<SecurityTokenReference> node hasn't got children\n"));
}

}  // namespace
