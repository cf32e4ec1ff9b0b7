// The enveloped reference canonicalised without xmlsec's node sets: the bytes digested are those of xmlsec's own
// path for every canonicalisation method on documents that stress it, and any other transform chain stays xmlsec's.
#include <cstring>
#include <string>

#include <libxml/tree.h>
#include <xmlsec/keys.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmltree.h>

#include "tests/mscrypto/engine_fixture.h"

namespace tessarin::test {
namespace {

constexpr char kC14N[] = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
constexpr char kC14N11[] = "http://www.w3.org/2006/12/xml-c14n11";
constexpr char kExcC14N[] = "http://www.w3.org/2001/10/xml-exc-c14n#";
constexpr char kEnveloped[] = "<ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>";

std::string Transform(const std::string& algorithm) { return "<ds:Transform Algorithm=\"" + algorithm + "\"/>"; }

// A signature template with Id "target" whose one reference has the URI attribute (may be empty) and transforms.
std::string SignatureXml(const std::string& uriAttribute, const std::string& transforms) {
  return std::string("<ds:Signature xmlns:ds=\"") + kDs +
         "\" Id=\"target\"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"" + kExcC14N +
         "\"/><ds:SignatureMethod Algorithm=\"" + kDsMore + "rsa-sha256\"/><ds:Reference" + uriAttribute +
         "><ds:Transforms>" + transforms + "</ds:Transforms><ds:DigestMethod Algorithm=\"" + kXenc +
         "sha256\"/><ds:DigestValue/></ds:Reference></ds:SignedInfo><ds:SignatureValue/></ds:Signature>";
}

xmlNodePtr FindTarget(xmlNodePtr node) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    xmlChar* id = xmlGetProp(node, BAD_CAST "Id");
    const bool target = id != nullptr && std::strcmp(reinterpret_cast<const char*>(id), "target") == 0;
    xmlFree(id);
    if (target) return node;
    if (xmlNodePtr inner = FindTarget(node->children)) return inner;
  }
  return nullptr;
}

struct Signed {
  int rc = -1;
  std::string preDigest;  // the bytes the reference digested
  std::string firstTransform;
  std::string xml;
};

// Signs the target signature of the document (its "@SIG@" replaced), through the engine's references or xmlsec's.
Signed Sign(const std::string& document, const std::string& signature, xmlSecKeyPtr key, bool engine) {
  Signed out;
  std::string xml = document;
  xml.replace(xml.find("@SIG@"), 5, signature);
  Doc doc(xml);
  xmlNodePtr node = doc.doc != nullptr ? FindTarget(doc.doc->children) : nullptr;
  if (node == nullptr) return out;
  xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
  ctx->flags |= XMLSEC_DSIG_FLAGS_STORE_SIGNEDINFO_REFERENCES;
  if (engine) xmlSecMSCryptoDSigCtxUseEngineReferences(ctx);
  ctx->signKey = xmlSecKeyDuplicate(key);
  out.rc = xmlSecDSigCtxSign(ctx, node);
  if (out.rc == 0) {
    auto* ref = static_cast<xmlSecDSigReferenceCtxPtr>(xmlSecPtrListGetItem(&ctx->signedInfoReferences, 0));
    xmlSecBufferPtr buf = xmlSecDSigReferenceCtxGetPreDigestBuffer(ref);
    out.preDigest.assign(reinterpret_cast<const char*>(xmlSecBufferGetData(buf)), xmlSecBufferGetSize(buf));
    out.firstTransform = reinterpret_cast<const char*>(ref->transformCtx.first->id->name);
    out.xml = doc.Text();
  }
  xmlSecDSigCtxDestroy(ctx);
  return out;
}

class EnvelopedReference : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { key_ = xmlSecKeyGenerate(xmlSecMSCryptoKeyDataRsaId, 1024, xmlSecKeyDataTypePrivate); }
  static void TearDownTestSuite() { xmlSecKeyDestroy(key_); }
  void TearDown() override { TakeErrors(); }
  static xmlSecKeyPtr key_;
};
xmlSecKeyPtr EnvelopedReference::key_ = nullptr;

TEST_F(EnvelopedReference, SameBytesAsXmlsecForEveryCanonicalisation) {
  const char* documents[] = {
      // comments and processing instructions inside and around the document element
      "<?xml version=\"1.0\"?>\n<!--lead--><?pi lead?>\n<r><!--in-->a<?pi in?>@SIG@<!--after--></r>\n<!--tail-->",
      // namespaces and xml: attributes declared on ancestors, used and unused, default namespace undeclared below
      "<r xmlns=\"urn:d\" xmlns:u=\"urn:unused\" xmlns:p=\"urn:p\" xml:lang=\"en\"><p:a b=\"1\" a=\"2\" p:c=\"3\">"
      "<x xmlns=\"\" xml:space=\"preserve\">@SIG@</x><u:y/></p:a></r>",
      // the signature inside another signature's Object, a sibling signature left in place
      "<r><ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"outer\"><ds:Object>@SIG@</ds:Object>"
      "</ds:Signature><ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"other\"/></r>",
      // whitespace around the signature, as the first, last and only child
      "<r>\n  <a>\n    @SIG@\n  </a>\n  <b>  </b>\n</r>\n",
      "<r>@SIG@<a/></r>",
      "<r><a/>@SIG@</r>",
      "<r>@SIG@</r>",
      "<!--only the signature-->@SIG@<?pi after?>",
      // escaping, CDATA, character references, attributes defaulted by the DTD
      "<!DOCTYPE r [<!ATTLIST r d CDATA \"def\">]><r t=\"&lt;&quot;&#9;&#xA;\">&amp;&gt;<![CDATA[<c>]]>&#13;@SIG@</r>",
  };
  const std::string methods[] = {kC14N, std::string(kC14N) + "#WithComments", kC14N11,
                                 std::string(kC14N11) + "#WithComments", kExcC14N,
                                 std::string(kExcC14N) + "WithComments"};
  for (const char* document : documents) {
    for (const std::string& method : methods) {
      for (const char* uri : {" URI=\"\"", ""}) {
        SCOPED_TRACE(std::string(document) + " / " + method + " /" + uri);
        const std::string signature = SignatureXml(uri, kEnveloped + Transform(method));
        const Signed general = Sign(document, signature, key_, false);
        const Signed fast = Sign(document, signature, key_, true);
        ASSERT_EQ(general.rc, 0);
        ASSERT_EQ(fast.rc, 0);
        EXPECT_EQ(fast.firstTransform, "enveloped-c14n");
        EXPECT_EQ(fast.preDigest, general.preDigest);
        EXPECT_EQ(fast.xml, general.xml);  // the same signed document, the signature back where it was
        EXPECT_EQ(fast.preDigest.find("SignedInfo"), std::string::npos);
      }
    }
  }
}

TEST_F(EnvelopedReference, OtherChainsStayXmlsecs) {
  const std::string document = "<r xmlns:p=\"urn:p\"><!--c--><p:a/>@SIG@</r>";
  struct Case {
    const char* name;
    std::string uri;
    std::string transforms;
  };
  const Case cases[] = {
      {"an inclusive prefix list", " URI=\"\"",
       kEnveloped + std::string("<ds:Transform Algorithm=\"") + kExcC14N +
           "\"><ec:InclusiveNamespaces xmlns:ec=\"" + kExcC14N + "\" PrefixList=\"p\"/></ds:Transform>"},
      {"no canonicalisation method", " URI=\"\"", kEnveloped},
      {"a filter between", " URI=\"\"",
       kEnveloped + std::string("<ds:Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\">") +
           "<ds:XPath>not(self::comment())</ds:XPath></ds:Transform>" + Transform(kExcC14N)},
      {"an XPointer to the whole document", " URI=\"#xpointer(/)\"", kEnveloped + Transform(kExcC14N)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string signature = SignatureXml(c.uri, c.transforms);
    const Signed general = Sign(document, signature, key_, false);
    const Signed fast = Sign(document, signature, key_, true);
    ASSERT_EQ(general.rc, 0);
    ASSERT_EQ(fast.rc, 0);
    EXPECT_NE(fast.firstTransform, "enveloped-c14n");
    EXPECT_EQ(fast.preDigest, general.preDigest);
  }
}

}  // namespace
}  // namespace tessarin::test
