// Canonical forms of single signature elements under every canonicalisation method, and time-stamp imprints
// checked against OpenSSL's own digests.
#include <gtest/gtest.h>

#include <wincrypt.h>

#include <openssl/evp.h>

#include <string>

#include "support/CXMLDoc.h"
#include "support/CXMLXPathInternal.h"
#include "tests/common/trace_capture.h"
#include "xades/Canonicalization.h"
#include "xades/XmlInit.h"

namespace {

using tessarin::test::TraceCapture;

// The irregular parts each have a visible effect on a canonical form: single quotes, blanks after
// the Id attribute, comments inside and outside the signature value, an empty element, and the
// prefix x, which is declared on the root but used by the leaf alone.
constexpr char kDocument[] =
    "<?xml version='1.0'?>"
    "<root xmlns='urn:outer' xmlns:ds='http://www.w3.org/2000/09/xmldsig#' xmlns:x='urn:unused'>"
    "<ds:Signature><ds:SignatureValue Id='sv'   >AAAA<!-- note -->BBBB</ds:SignatureValue>"
    "<ds:Object><inner attr='1'><!-- c --><x:leaf/></inner></ds:Object></ds:Signature></root>";

class CanonicalizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(libxml2_init(), S_OK);
    // The array's size includes the terminating NUL, which is no part of the XML, so one byte is
    // taken off.
    ASSERT_EQ(document_.Import(kDocument, sizeof kDocument - 1), S_OK);
  }
  // Walks the tree in document order without recursion and returns the first element with this
  // local name, whatever its prefix, so "SignatureValue" finds ds:SignatureValue. Returns null
  // when no element matches.
  xmlNodePtr Find(const char* localName) {
    for (xmlNodePtr n = xmlDocGetRootElement(document_.document); n;) {
      if (n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST localName)) return n;
      if (n->children) n = n->children;
      else {
        while (n && !n->next) n = n->parent;
        // The climb ends at the nearest ancestor that has a next sibling. From the last node it
        // passes the document node and leaves n null, which ends the search.
        if (n) n = n->next;
      }
    }
    return nullptr;
  }
  CXmlDoc document_;
};

constexpr char kDs[] = "http://www.w3.org/2000/09/xmldsig#";

TEST_F(CanonicalizeTest, EveryMethodGivesTheElementAloneWithoutComments) {
  // Inclusive canonicalisation writes every namespace in scope at the element, even those declared
  // on the root and not used here, such as urn:unused. The exclusive form below keeps only ds,
  // which the element's own name uses. Both lose the comment and the spare blanks.
  const std::string inclusiveValue = std::string("<ds:SignatureValue xmlns=\"urn:outer\" xmlns:ds=\"") + kDs +
                                     "\" xmlns:x=\"urn:unused\" Id=\"sv\">AAAABBBB</ds:SignatureValue>";
  const std::string exclusiveValue =
      std::string("<ds:SignatureValue xmlns:ds=\"") + kDs + "\" Id=\"sv\">AAAABBBB</ds:SignatureValue>";
  struct Case {
    // A null uri selects the exclusive method, so it shares its expected text with the explicit
    // exclusive URIs. The WithComments variants expect the same text as the plain ones.
    const char* uri;
    std::string expected;
  } cases[] = {
      {nullptr, exclusiveValue},
      {"http://www.w3.org/2001/10/xml-exc-c14n#", exclusiveValue},
      {"http://www.w3.org/2001/10/xml-exc-c14n#WithComments", exclusiveValue},
      {"http://www.w3.org/TR/2001/REC-xml-c14n-20010315", inclusiveValue},
      {"http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments", inclusiveValue},
      {"http://www.w3.org/2006/12/xml-c14n11", inclusiveValue},
      {"http://www.w3.org/2006/12/xml-c14n11#WithComments", inclusiveValue},
  };
  for (const Case& c : cases) {
    CStringA out;
    ASSERT_EQ(CanonicalizeXmlNode(Find("SignatureValue"), &document_, c.uri, out), 1) << (c.uri ? c.uri : "NULL");
    EXPECT_EQ(out.str(), c.expected) << (c.uri ? c.uri : "NULL");
  }
}

TEST_F(CanonicalizeTest, ExclusiveFormCarriesOnlyTheNamespacesUsedInTheSubtree) {
  CStringA out;
  ASSERT_EQ(CanonicalizeXmlNode(Find("inner"), &document_, nullptr, out), 1);
  // The default namespace appears because inner itself belongs to it, ds is dropped, and x is
  // declared only at the leaf that uses it. The empty leaf is written as a start and end tag pair.
  EXPECT_EQ(out.str(), "<inner xmlns=\"urn:outer\" attr=\"1\"><x:leaf xmlns:x=\"urn:unused\"></x:leaf></inner>");
}

TEST_F(CanonicalizeTest, UrisOfOtherTransformsAreRefused) {
  // The first two URIs name genuine XML signature algorithms, so a known URI is not enough: it
  // must be a canonicalisation method.
  for (const char* uri : {"http://www.w3.org/2000/09/xmldsig#sha1", "http://www.w3.org/2000/09/xmldsig#enveloped-signature",
                          "urn:unknown", ""}) {
    TraceCapture trace;
    // The prefilled text shows that a refusal, reported as 0, leaves the caller's string as it
    // was.
    CStringA out("untouched");
    EXPECT_EQ(CanonicalizeXmlNode(Find("SignatureValue"), &document_, uri, out), 0) << uri;
    EXPECT_EQ(out.str(), "untouched");
    EXPECT_TRUE(trace.Has("Error: CanonicalizeXmlNode() can't get transform.\n")) << uri;
  }
}

TEST_F(CanonicalizeTest, ExecuteRefusesANonCanonicalisationKlass) {
  EXPECT_EQ(ExecuteCN14(xmlSecTransformBase64Id, document_.document, nullptr, nullptr), -1);
}

std::string Hex(const BYTE* p, size_t n) {
  // Writes the high half of each byte first, so 0x3F becomes "3f".
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += {digits[p[i] >> 4], digits[p[i] & 15]};
  return s;
}

std::string OpenSslDigest(const char* name, const std::string& data) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  // The digest may come from a provider through the fetch or, failing that, from the table of
  // names. Only a fetched one is owned here; EVP_MD_free accepts the null left in the other case.
  const EVP_MD* use = md ? md : EVP_get_digestbyname(name);
  // The text returned here can equal no hex digest, so a missing algorithm shows up as a readable
  // mismatch in the comparison.
  if (!use) return "no digest " + std::string(name);
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_Digest(data.data(), data.size(), value, &size, use, nullptr);
  EVP_MD_free(md);
  return Hex(value, size);
}

TEST(TimeStampImprint, HashesMatchOpenSsl) {
  ASSERT_EQ(libxml2_init(), S_OK);
  const std::string data = "<ds:SignatureValue>AAAA</ds:SignatureValue>";
  const Tessarin::CBlob blob(reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
  struct Case {
    ALG_ID algId;
    const char* openssl;
  } cases[] = {{CALG_SHA1, "SHA1"}, {CALG_SHA_256, "SHA256"}, {0x801E, "md_gost94"}, {0x8021, "md_gost12_256"},
               {0x8022, "md_gost12_512"}};
  for (const Case& c : cases) {
    Tessarin::CBlob hash;
    ASSERT_TRUE(CalculateTimeStampImprint(c.algId, blob, hash)) << std::hex << c.algId;
    EXPECT_EQ(Hex(hash.pbData(), hash.cbData()), OpenSslDigest(c.openssl, data)) << c.openssl;
  }
}

TEST(TimeStampImprint, AlgorithmsThatAreNoHashFailInsteadOfFallingBack) {
  // CALG_RSA_SIGN is a valid algorithm identifier, but for signing. Besides the failure result,
  // the hash must stay empty, so that no digest made with some other algorithm can be taken for
  // the imprint.
  for (ALG_ID algId : {ALG_ID(0), ALG_ID(CALG_RSA_SIGN), ALG_ID(0x661E), ALG_ID(0x8FFF)}) {
    Tessarin::CBlob hash;
    EXPECT_FALSE(CalculateTimeStampImprint(algId, Tessarin::CBlob(), hash)) << std::hex << algId;
    EXPECT_EQ(hash.cbData(), 0u);
  }
}

}  // namespace
