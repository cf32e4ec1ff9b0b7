// Same-document references by Id attributes: which elements a bare name selects with the option, what it leaves
// to xmlsec, and that the signed documents verify.
#include <string>

#include <xmlsec/keys.h>
#include <xmlsec/xmldsig.h>

#include "tests/mscrypto/engine_fixture.h"

namespace tessarin::test {
namespace {

// Each test builds a document with one reference to a name, signs it with the Id option on or off,
// and judges the selection by the bytes that reached the digest, not just by the return code.
// SignKeepingReference does the signing and keeps those bytes along with the signed text. The
// tests share one RSA key, and the public key travels in the document, so the signed result can be
// verified with nothing but its own KeyInfo.
const std::string kIdDtd = "<!DOCTYPE Envelope [<!ATTLIST a Id ID #IMPLIED>]>";

struct Signed {
  int rc = -1;
  std::string preDigest;  // the bytes the reference digested
  std::string xml;
};

// Signs with the first reference's pre-digest bytes kept.
Signed SignKeepingReference(const Template& t, xmlSecKeyPtr key, bool idReferences, bool visa3d = false) {
  Signed out;
  Doc doc(t.Xml());
  xmlNodePtr node = doc.Signature();
  if (node == nullptr) return out;
  xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
  // Without this flag the reference keeps no pre-digest buffer, and preDigest would stay empty.
  ctx->flags |= XMLSEC_DSIG_FLAGS_STORE_SIGNEDINFO_REFERENCES;
  if (visa3d) ctx->flags |= XMLSEC_DSIG_FLAGS_USE_VISA3D_HACK;
  // References are resolved during signing, so the option has to be on before xmlSecDSigCtxSign.
  if (idReferences) xmlSecMSCryptoDSigCtxEnableIdReferences(ctx);
  // The context destroys its signKey, so it gets a duplicate and the suite's key survives for the
  // next call.
  ctx->signKey = xmlSecKeyDuplicate(key);
  out.rc = xmlSecDSigCtxSign(ctx, node);
  if (out.rc == 0) {
    auto* ref = static_cast<xmlSecDSigReferenceCtxPtr>(xmlSecPtrListGetItem(&ctx->signedInfoReferences, 0));
    xmlSecBufferPtr buf = ref != nullptr ? xmlSecDSigReferenceCtxGetPreDigestBuffer(ref) : nullptr;
    if (buf != nullptr) {
      // Copied now, because the buffer is freed with the context.
      out.preDigest.assign(reinterpret_cast<const char*>(xmlSecBufferGetData(buf)), xmlSecBufferGetSize(buf));
    }
    out.xml = doc.Text();
  }
  xmlSecDSigCtxDestroy(ctx);
  return out;
}

class IdReferences : public ::testing::Test {
 protected:
  // Generated once for the suite, as making an RSA key is slow; the tests only duplicate it.
  static void SetUpTestSuite() { key_ = xmlSecKeyGenerate(xmlSecMSCryptoKeyDataRsaId, 1024, xmlSecKeyDataTypePrivate); }
  static void TearDownTestSuite() { xmlSecKeyDestroy(key_); }
  // Refused signatures leave reports behind, which must not show up in the next test.
  void TearDown() override { TakeErrors(); }

  static Template Make(const std::string& body, const std::string& uri) {
    Template t(std::string(kDsMore) + "rsa-sha256", std::string(kXenc) + "sha256", body, {uri});
    // Signing fills KeyValue with the public key, which is what lets Verify succeed when it gets
    // neither a key nor a manager.
    t.keyInfo = "<ds:KeyValue/>";
    return t;
  }
  static xmlSecKeyPtr key_;
};
xmlSecKeyPtr IdReferences::key_ = nullptr;

TEST_F(IdReferences, BareNamesSelectElementsByIdAttributes) {
  struct Case {
    const char* name;
    std::string body;
    std::string mustContain;  // in order
    std::string mustNotContain;
  };
  // The names of the attribute differ in case and namespace, while its value is always compared
  // with "abc": the last row's "abd" must not be selected. Element texts are chosen so that one
  // search tells which element was digested.
  const Case cases[] = {
      {"Id", "<a Id=\"abc\">A</a><b>B</b>", "A", "B"},
      {"id", "<a id=\"abc\">A</a><b>B</b>", "A", "B"},
      {"ID", "<a ID=\"abc\">A</a><b>B</b>", "A", "B"},
      {"namespaced Id", "<a xmlns:w=\"urn:w\" w:Id=\"abc\">A</a><b>B</b>", "A", "B"},
      {"duplicates, both in document order", "<a Id=\"abc\">one</a><b>B</b><c Id=\"abc\">two</c>", "one", "B"},
      {"another element's Id of the same value", "<a Id=\"abd\">X</a><b id=\"abc\">Y</b>", "Y", "X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Signed s = SignKeepingReference(Make(c.body, "#abc"), key_, true);
    ASSERT_EQ(s.rc, 0);
    EXPECT_NE(s.preDigest.find(c.mustContain), std::string::npos) << s.preDigest;
    EXPECT_EQ(s.preDigest.find(c.mustNotContain), std::string::npos) << s.preDigest;
    // The last argument turns the option on for verification too; it is not stored in the
    // document, so both sides have to set it.
    EXPECT_TRUE(Verify(s.xml, nullptr, nullptr, 0, 0, true).Valid());
    // Without the option the same document does not resolve the undeclared attribute.
    EXPECT_FALSE(Verify(s.xml, nullptr, nullptr, 0, 0, false).Valid());
  }
  const Signed both = SignKeepingReference(Make("<a Id=\"abc\">one</a><c Id=\"abc\">two</c>", "#abc"), key_, true);
  // Both elements carry the name, and the one that stands first in the document is digested first.
  EXPECT_LT(both.preDigest.find("one"), both.preDigest.find("two"));
}

TEST_F(IdReferences, CommentsAreNotDigested) {
  Template t = Make("<a Id=\"abc\">A<!--secret-->B</a>", "#abc");
  // This method would keep comments, so if "secret" is absent it was the selection that left the
  // comment out. The text on either side then joins up as "AB".
  t.referenceTransforms = "<ds:Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments\"/>";
  const Signed s = SignKeepingReference(t, key_, true);
  ASSERT_EQ(s.rc, 0);
  EXPECT_NE(s.preDigest.find("AB"), std::string::npos) << s.preDigest;
  EXPECT_EQ(s.preDigest.find("secret"), std::string::npos);
}

TEST_F(IdReferences, RefusedOrLeftToXmlsec) {
  struct Case {
    const char* name;
    std::string body;
    std::string uri;
    bool option;
    bool visa3d;
    std::string prolog;
    bool signs;
    // With nullptr only the outcome is checked, not the reports.
    const char* reported;
  };
  // An ambiguous name, an unknown one and one with an apostrophe fail even with the option on, and
  // the report names the URI. The rows left to xmlsec depend on the DTD: "abc" resolves only where
  // Id is declared as an ID, while xpointer(/) needs no Id at all. With the Visa3D flag the
  // undeclared name fails although the option is on.
  const Case cases[] = {
      {"two Id attributes of one element", "<a xmlns:w=\"urn:w\" Id=\"abc\" w:Id=\"abc\">A</a>", "#abc", true, false,
       "", false, "uri=#abc"},
      {"name matching nothing", "<a Id=\"abd\">A</a>", "#abc", true, false, "", false, "uri=#abc"},
      {"apostrophe in the name", "<a Id=\"a'b\">A</a>", "#a'b", true, false, "", false, "uri=#a'b"},
      {"option off, undeclared Id", "<a Id=\"abc\">A</a>", "#abc", false, false, "", false, nullptr},
      {"option off, declared ID", "<a Id=\"abc\">A</a>", "#abc", false, false, kIdDtd, true, nullptr},
      {"xpointer id() left to xmlsec, undeclared", "<a Id=\"abc\">A</a>", "#xpointer(id('abc'))", true, false, "",
       false, nullptr},
      {"xpointer id() left to xmlsec, declared", "<a Id=\"abc\">A</a>", "#xpointer(id('abc'))", true, false, kIdDtd,
       true, nullptr},
      {"xpointer(/) left to xmlsec", "<a Id=\"abc\">A</a>", "#xpointer(/)", true, false, "", true, nullptr},
      {"Visa3D takes the bare name first", "<a Id=\"abc\">A</a>", "#abc", true, true, "", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Template t = Make(c.body, c.uri);
    // The prolog goes before the document element, where the DOCTYPE makes the parser register the
    // Id of element a as an ID.
    t.prolog = c.prolog;
    const Signed s = SignKeepingReference(t, key_, c.option, c.visa3d);
    // Taken straight after signing, so the next row starts with no reports.
    const std::vector<EngineError> errors = TakeErrors();
    EXPECT_EQ(s.rc == 0, c.signs);
    if (c.reported != nullptr) {
      EXPECT_TRUE(Reported(errors, c.reported));
    }
  }
}

}  // namespace
}  // namespace tessarin::test
