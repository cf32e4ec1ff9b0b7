// The engine's canonicalisation paths: the enveloped reference without xmlsec's node sets, and SignedInfo and "#id"
// references with only their subtree walked. The bytes digested and signed are those of xmlsec's own path for every
// canonicalisation method on documents that stress it, and any other transform chain stays xmlsec's.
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
// This identifier already ends in "#", so its variant with comments is formed by adding just
// "WithComments", while the two above also need the "#".
constexpr char kExcC14N[] = "http://www.w3.org/2001/10/xml-exc-c14n#";
constexpr char kEnveloped[] = "<ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>";

// Every canonicalisation method, each with and without comments.
const std::string kMethods[] = {kC14N, std::string(kC14N) + "#WithComments", kC14N11,
                                std::string(kC14N11) + "#WithComments", kExcC14N,
                                std::string(kExcC14N) + "WithComments"};

std::string Transform(const std::string& algorithm) { return "<ds:Transform Algorithm=\"" + algorithm + "\"/>"; }

// The URI attribute is passed whole with its leading space, as in ' URI="#props"'; an empty string
// leaves the attribute out, which is not the same as an empty URI. The digest value stays empty
// for the signing to fill in.
std::string ReferenceXml(const std::string& uriAttribute, const std::string& transforms) {
  return "<ds:Reference" + uriAttribute + "><ds:Transforms>" + transforms +
         "</ds:Transforms><ds:DigestMethod Algorithm=\"" + kXenc + "sha256\"/><ds:DigestValue/></ds:Reference>";
}

// A signature template with Id "target" whose first reference has the URI attribute (may be empty) and transforms.
std::string SignatureXml(const std::string& uriAttribute, const std::string& transforms,
                         const std::string& signedInfoC14N = kExcC14N, const std::string& moreReferences = "") {
  // The ds prefix is declared here on the signature, and the fragments from the other helpers rely
  // on it. Further references follow the first one inside SignedInfo, so they are signed as well.
  return std::string("<ds:Signature xmlns:ds=\"") + kDs +
         "\" Id=\"target\"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"" + signedInfoC14N +
         "\"/><ds:SignatureMethod Algorithm=\"" + kDsMore + "rsa-sha256\"/>" + ReferenceXml(uriAttribute, transforms) +
         moreReferences + "</ds:SignedInfo><ds:SignatureValue/></ds:Signature>";
}

// Searches depth first in document order: siblings in the loop, children by recursion. The first
// element whose Id is "target" wins, so the other signatures in a document need different Ids.
xmlNodePtr FindTarget(xmlNodePtr node) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    // Returns a copy that the caller must free, or null if the attribute is missing. The
    // comparison is therefore finished before the copy is freed.
    xmlChar* id = xmlGetProp(node, BAD_CAST "Id");
    const bool target = id != nullptr && std::strcmp(reinterpret_cast<const char*>(id), "target") == 0;
    xmlFree(id);
    if (target) return node;
    if (xmlNodePtr inner = FindTarget(node->children)) return inner;
  }
  return nullptr;
}

// A buffer that was not kept reads as an empty string.
std::string Bytes(xmlSecBufferPtr buf) {
  if (buf == nullptr) return "";
  return std::string(reinterpret_cast<const char*>(xmlSecBufferGetData(buf)), xmlSecBufferGetSize(buf));
}

// The transforms' names, in order.
std::string Chain(const xmlSecTransformCtx& ctx) {
  // Each name is followed by a space, so a test can look for "subtree " as a whole name at the
  // start of the chain.
  std::string names;
  for (xmlSecTransformPtr t = ctx.first; t != nullptr; t = t->next) {
    names += std::string(reinterpret_cast<const char*>(t->id->name)) + " ";
  }
  return names;
}

// rc stays -1 unless signing was reached, so a document that does not parse, or has no target,
// fails the callers' check for 0 like a failed signing does.
struct Signed {
  int rc = -1;
  std::string preDigest;  // the bytes the first reference digested
  std::string firstTransform;
  std::string secondPreDigest, secondChain;  // of the second reference, if any
  std::string preSign, signedInfoChain;
  std::string xml;
};

// Signs the target signature of the document (its "@SIG@" replaced), through the engine's references or xmlsec's.
Signed Sign(const std::string& document, const std::string& signature, xmlSecKeyPtr key, bool engine) {
  Signed out;
  std::string xml = document;
  // The document must contain the five-character marker. The signature is put in as text before
  // parsing, so it takes its namespace context from the place where it stands.
  xml.replace(xml.find("@SIG@"), 5, signature);
  Doc doc(xml);
  xmlNodePtr node = doc.doc != nullptr ? FindTarget(doc.doc->children) : nullptr;
  if (node == nullptr) return out;
  xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
  // Without these flags xmlsec does not keep the bytes it digested and signed, and the comparisons
  // would see empty strings.
  ctx->flags |= XMLSEC_DSIG_FLAGS_STORE_SIGNEDINFO_REFERENCES | XMLSEC_DSIG_FLAGS_STORE_SIGNATURE;
  // Has to be chosen before signing, because the transform chains are built while the signature is
  // processed.
  if (engine) xmlSecMSCryptoDSigCtxUseEngineReferences(ctx);
  // The context destroys its key along with itself, so it gets a duplicate and the key shared by
  // the suite survives.
  ctx->signKey = xmlSecKeyDuplicate(key);
  out.rc = xmlSecDSigCtxSign(ctx, node);
  if (out.rc == 0) {
    // The reference contexts and their buffers belong to the signature context, so everything
    // needed is copied out before that is destroyed.
    auto* ref = static_cast<xmlSecDSigReferenceCtxPtr>(xmlSecPtrListGetItem(&ctx->signedInfoReferences, 0));
    out.preDigest = Bytes(xmlSecDSigReferenceCtxGetPreDigestBuffer(ref));
    out.firstTransform = reinterpret_cast<const char*>(ref->transformCtx.first->id->name);
    if (xmlSecPtrListGetSize(&ctx->signedInfoReferences) > 1) {
      auto* second = static_cast<xmlSecDSigReferenceCtxPtr>(xmlSecPtrListGetItem(&ctx->signedInfoReferences, 1));
      out.secondPreDigest = Bytes(xmlSecDSigReferenceCtxGetPreDigestBuffer(second));
      out.secondChain = Chain(second->transformCtx);
    }
    out.preSign = Bytes(xmlSecDSigCtxGetPreSignBuffer(ctx));
    out.signedInfoChain = Chain(ctx->transformCtx);
    out.xml = doc.Text();
  }
  xmlSecDSigCtxDestroy(ctx);
  return out;
}

// Verifies the target signature through the engine's references; the SignedInfo chain as it ran.
bool Verify(const std::string& xml, xmlSecKeyPtr key, std::string* signedInfoChain) {
  Doc doc(xml);
  xmlNodePtr node = doc.doc != nullptr ? FindTarget(doc.doc->children) : nullptr;
  if (node == nullptr) return false;
  xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
  xmlSecMSCryptoDSigCtxUseEngineReferences(ctx);
  ctx->signKey = xmlSecKeyDuplicate(key);
  // Both conditions are needed: the call returns 0 when the processing went through, even if the
  // signature does not match, and the status holds the verdict.
  const bool valid = xmlSecDSigCtxVerify(ctx, node) == 0 && ctx->status == xmlSecDSigStatusSucceeded;
  *signedInfoChain = Chain(ctx->transformCtx);
  xmlSecDSigCtxDestroy(ctx);
  return valid;
}

class EngineCanonicalisation : public ::testing::Test {
 protected:
  // One key serves the whole suite, which saves generating it per test. It also makes whole
  // documents comparable: RSA signatures of this kind contain no random part, so the same key and
  // the same bytes give the same signature value.
  static void SetUpTestSuite() { key_ = xmlSecKeyGenerate(xmlSecMSCryptoKeyDataRsaId, 1024, xmlSecKeyDataTypePrivate); }
  static void TearDownTestSuite() { xmlSecKeyDestroy(key_); }
  void TearDown() override { TakeErrors(); }
  static xmlSecKeyPtr key_;
};
xmlSecKeyPtr EngineCanonicalisation::key_ = nullptr;

TEST_F(EngineCanonicalisation, SameBytesAsXmlsecForEveryCanonicalisation) {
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
      "@SIG@",
      // escaping, CDATA, character references, attributes defaulted by the DTD
      "<!DOCTYPE r [<!ATTLIST r d CDATA \"def\">]><r t=\"&lt;&quot;&#9;&#xA;\">&amp;&gt;<![CDATA[<c>]]>&#13;@SIG@</r>",
  };
  // 10 documents, 6 methods and 2 forms of the URI make 120 combinations, each signed once by
  // xmlsec's path as the reference and once by the engine's.
  for (const char* document : documents) {
    for (const std::string& method : kMethods) {
      for (const char* uri : {" URI=\"\"", ""}) {
        SCOPED_TRACE(std::string(document) + " / " + method + " /" + uri);
        const std::string signature = SignatureXml(uri, kEnveloped + Transform(method));
        const Signed general = Sign(document, signature, key_, false);
        const Signed fast = Sign(document, signature, key_, true);
        ASSERT_EQ(general.rc, 0);
        ASSERT_EQ(fast.rc, 0);
        // Shows that the engine's transform really ran. If it fell back to xmlsec's path, the
        // comparisons below would pass without testing anything.
        EXPECT_EQ(fast.firstTransform, "enveloped-c14n");
        EXPECT_EQ(fast.preDigest, general.preDigest);
        EXPECT_EQ(fast.xml, general.xml);  // the same signed document, the signature back where it was
        // The enveloped signature must be missing from the digested bytes. The word is a reliable
        // marker because the other signatures in these documents have no SignedInfo.
        EXPECT_EQ(fast.preDigest.find("SignedInfo"), std::string::npos);
      }
    }
  }
}

TEST_F(EngineCanonicalisation, OtherChainsStayXmlsecs) {
  const std::string document = "<r xmlns:p=\"urn:p\"><!--c--><p:a/>@SIG@</r>";
  struct Case {
    const char* name;
    std::string uri;
    std::string transforms;
  };
  // Each chain differs from the supported shape in one point: a parameter on the canonicalisation,
  // no canonicalisation at all, a transform between the two, or a URI that is an XPointer.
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
    // The opposite of the check in the test above: the engine is switched on but has to leave the
    // chain alone, and the bytes must still agree.
    EXPECT_NE(fast.firstTransform, "enveloped-c14n");
    EXPECT_EQ(fast.preDigest, general.preDigest);
  }
}

TEST_F(EngineCanonicalisation, SubtreesSameBytesAsXmlsec) {
  // Properties deep in a document with siblings at every level, comments, ancestors' namespaces and xml: attributes.
  const std::string document =
      "<!--lead--><r xmlns=\"urn:d\" xmlns:p=\"urn:p\" xml:lang=\"en\"><a/>text<!--c-->"
      "<p:o xml:space=\"preserve\"><b xmlns:u=\"urn:u\"><p:props xml:id=\"props\" p:k=\"v\"> <c>&amp;<!--in--></c>"
      "<?pi in?></p:props><d/></b>@SIG@</p:o><e/></r><?pi tail?>";
  for (const std::string& method : kMethods) {
    SCOPED_TRACE(method);
    // Drops comment nodes, and is put before the canonicalisation to give a "#id" reference whose
    // chain has one more step.
    const std::string xpath = std::string("<ds:Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\">") +
                              "<ds:XPath>not(self::comment())</ds:XPath></ds:Transform>";
    // The first reference covers the whole document with a fixed method. The second and third
    // cover the element whose xml:id is "props", without and with the XPath step. The method under
    // test is also used for SignedInfo.
    const std::string signature = SignatureXml(" URI=\"\"", kEnveloped + Transform(kExcC14N), method,
                                               ReferenceXml(" URI=\"#props\"", Transform(method)) +
                                                   ReferenceXml(" URI=\"#props\"", xpath + Transform(method)));
    const Signed general = Sign(document, signature, key_, false);
    const Signed fast = Sign(document, signature, key_, true);
    ASSERT_EQ(general.rc, 0);
    ASSERT_EQ(fast.rc, 0);
    // A result of 0 from rfind with position 0 means that the chain starts with this name. The
    // second reference is checked less strictly: the name may stand at any place in its chain.
    EXPECT_EQ(fast.signedInfoChain.rfind("subtree ", 0), 0u) << fast.signedInfoChain;
    EXPECT_NE(fast.secondChain.find("subtree "), std::string::npos) << fast.secondChain;
    EXPECT_EQ(fast.secondPreDigest, general.secondPreDigest);
    // The text runs straight from "&amp;" to the closing tag, so the comment between them is gone
    // even for the methods that keep comments, because a plain "#id" reference selects its subtree
    // without them. The processing instruction stays.
    EXPECT_NE(fast.secondPreDigest.find("&amp;</c><?pi in?></p:props>"), std::string::npos) << fast.secondPreDigest;
    // Also covers the third reference, whose bytes are not compared directly: its digest value is
    // part of SignedInfo, so a difference there would show here.
    EXPECT_EQ(fast.preSign, general.preSign);
    EXPECT_EQ(fast.xml, general.xml);

    std::string chain;
    EXPECT_TRUE(Verify(fast.xml, key_, &chain));
    EXPECT_EQ(chain.rfind("subtree ", 0), 0u) << chain;
    // The first change is inside the "props" element, which all three references cover. The second
    // is outside it, so just the reference to the whole document can notice it. Both must make the
    // verification fail.
    for (const auto& [from, to] : {std::pair{"&amp;", "&lt;"}, std::pair{"<d/>", "<d>x</d>"}}) {
      std::string tampered = fast.xml;
      tampered.replace(tampered.find(from), std::strlen(from), to);
      EXPECT_FALSE(Verify(tampered, key_, &chain)) << from;
    }
  }
  TakeErrors();
}

}  // namespace
}  // namespace tessarin::test
