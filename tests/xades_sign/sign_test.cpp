// XadesSign through libtessarin-xades.so: every placement and form over the GOST signers of the test PKI, each
// result checked by the independent verifier; the refusals; the certificate chooser; threads.
#include <xades.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/test_env.h"
#include "tests/platform_crypt32/pki.h"
#include "tests/xades_encrypt/machine.h"
#include "tests/xades_sign/signer.h"
#include "tests/xades_sign/verifier.h"

namespace tessarin::test {
namespace {

constexpr char kDs[] = "http://www.w3.org/2000/09/xmldsig#";
// MethodsOf appends the algorithm names to this prefix. The verifier's digest table holds the
// resulting URIs in full, so a change here has to be matched there.
constexpr char kUrn[] = "urn:ietf:params:xml:ns:qvxmlsec:algorithms:";
// Several tests depend on details of this text: the default namespace on the root, the name of the
// closing tag, and a Line element that an XPath can select although it is no Signature.
const std::string kDocument = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<Invoice xmlns=\"urn:example:invoice\"><Line n=\"1\">Tea</Line><!-- note --></Invoice>";

struct Methods {
  std::string signature, digest;
};
// Any name other than the first two gets the 512-bit URIs, so a misspelt family is not reported
// here.
Methods MethodsOf(const std::string& family) {
  if (family == "gost2001")
    return {std::string(kUrn) + "gostr34102001-gostr3411", std::string(kUrn) + "gostr3411"};
  if (family == "gost2012_256")
    return {std::string(kUrn) + "gostr34102012-gostr34112012-256", std::string(kUrn) + "gostr34112012-256"};
  return {std::string(kUrn) + "gostr34102012-gostr34112012-512", std::string(kUrn) + "gostr34112012-512"};
}

// The search resumes one character after the start of the last hit, so overlapping hits count too:
// "aa" is found twice in "aaa".
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class XadesSignTest : public ::testing::Test {
 protected:
  // Imported once for the whole suite, so the tests share these signers and fetch them through
  // SignerInMy. The RSA signer is there only to be refused.
  static void SetUpTestSuite() {
    for (const char* family : {"gost2001", "gost2012_256", "gost2012_512", "rsa"}) ImportIntoMy(family, "signer");
  }
};

// Three families, two placements, two forms and two encodings make 24 signatures, each checked by
// a verifier that does not use the signing library.
TEST_F(XadesSignTest, EveryPlacementAndFormVerifiesIndependently) {
  for (const char* family : kGostFamilies) {
    Cert signer(SignerInMy(family));
    ASSERT_TRUE(signer) << family;
    for (DWORD placement : {XML_XADES_SIGNATURE_TYPE_ENVELOPED, XML_XADES_SIGNATURE_TYPE_ENVELOPING}) {
      for (DWORD form : {XADES_XMLDSIG, XADES_BES}) {
        for (bool base64 : {false, true}) {
          // The trace names the combination, because a failure inside four nested loops would
          // otherwise not tell which one it was.
          SCOPED_TRACE(std::string(family) + " placement " + std::to_string(placement) + " form " +
                       std::to_string(form) + (base64 ? " base64" : " xml"));
          // Form and placement share one type word. Nothing in the call announces Base64, so the
          // library has to recognise it from the bytes alone.
          SignResult r = Sign({form | placement, signer.ctx}, base64 ? Base64Of(kDocument) : kDocument);
          ASSERT_TRUE(r.ok) << std::hex << r.error;
          std::string xml = r.text;
          if (base64) {
            // Base64 in, Base64 out.
            ASSERT_EQ(r.text.find('<'), std::string::npos);
            xml = DecodeBase64(r.text);
          }
          const Verdict v = VerifyIndependently(xml, family);
          EXPECT_EQ(v.fault, "");
          ASSERT_EQ(v.signatures.size(), 1u);
          const CheckedSignature& s = v.signatures[0];
          EXPECT_EQ(s.xades, form == XADES_BES);
          // A BES signature carries a second reference, over its own SignedProperties. The size is
          // asserted, not just expected, because the lines below index into the list.
          ASSERT_EQ(s.references.size(), form == XADES_BES ? 2u : 1u);
          if (placement == XML_XADES_SIGNATURE_TYPE_ENVELOPED) {
            // An empty URI means the whole document; the verifier then leaves out the signature
            // itself because of the enveloped-signature transform.
            EXPECT_EQ(s.references[0], "");
          } else {
            // Calling rfind with position 0 can only match at the very start, so this is a prefix
            // test. What follows the dash in the generated id is left open.
            EXPECT_EQ(s.references[0].rfind("#Object1-", 0), 0u);
          }
          if (form == XADES_BES) EXPECT_EQ(s.references[1].rfind("#SignedPropertiesReferenceId1-", 0), 0u);
          EXPECT_EQ(s.id.rfind("Signature1-", 0), 0u);
          // The XAdES forms print the XMLDSig elements as ds:, plain XMLDSig under the default namespace.
          EXPECT_EQ(Count(xml, "<ds:Signature "), form == XADES_BES ? 1 : 0);
          // The namespace declaration right after the name keeps SignatureMethod and
          // SignatureValue from being counted along with Signature.
          EXPECT_EQ(Count(xml, "<Signature xmlns=\"" + std::string(kDs) + "\""), form == XADES_BES ? 0 : 1);
        }
      }
    }
  }
}

TEST_F(XadesSignTest, EnvelopedSignatureIsTheRootsLastChildAfterEarlierSignatures) {
  Cert signer(SignerInMy("gost2012_256"));
  SignResult first = Sign({XADES_BES, signer.ctx}, kDocument);
  ASSERT_TRUE(first.ok);
  // The two forms differ on purpose: the first signature ends in a ds: tag and this one in a plain
  // tag, which lets the check on the closing tags below tell them apart.
  SignResult second = Sign({XADES_XMLDSIG, signer.ctx}, first.text);
  ASSERT_TRUE(second.ok);
  // The second signature covers the document with the first one in it.
  const Verdict v = VerifyIndependently(second.text, "gost2012_256");
  // Both signatures must be found before the first is indexed below. The verifier lists them in
  // document order, so index 0 is the earlier one.
  ASSERT_EQ(v.signatures.size(), 2u);
  // Only the unprefixed XMLDSig form can produce this sequence, so finding it shows that the
  // second signature directly precedes the root's end tag.
  EXPECT_NE(second.text.rfind("</Signature></Invoice>"), std::string::npos);
  // Only the second signature verifies: the first one's document changed under it.
  EXPECT_NE(v.fault.find("signature " + v.signatures[0].id + ": digest"), std::string::npos) << v.fault;
}

// A root element without namespace is copied into the Object with an explicit empty default namespace, decided
// by the root element even when a comment or processing instruction comes first, and declared only once.
TEST_F(XadesSignTest, EnvelopingKeepsARootWithoutNamespaceOutsideTheSignatureNamespace) {
  Cert signer(SignerInMy("gost2012_256"));
  const struct {
    const char* name;
    std::string document;
  } cases[] = {
      {"plain root", "<Data><Item>1</Item></Data>"},
      {"leading comment", "<!-- first --><Data><Item>1</Item></Data>"},
      {"leading instruction", "<?app go?><Data><Item>1</Item></Data>"},
      {"declared empty default", "<Data xmlns=\"\"><Item>1</Item></Data>"},
  };
  for (const auto& c : cases) {
    // In the plain XMLDSig form the Object lies under the Signature's default namespace, and an
    // undeclared Data element would fall into that namespace. The BES form uses the ds: prefix,
    // yet the same declaration is expected there.
    for (DWORD form : {XADES_XMLDSIG, XADES_BES}) {
      SCOPED_TRACE(std::string(c.name) + " form " + std::to_string(form));
      SignResult r = Sign({form | XML_XADES_SIGNATURE_TYPE_ENVELOPING, signer.ctx}, c.document);
      ASSERT_TRUE(r.ok) << std::hex << r.error;
      EXPECT_EQ(VerifyIndependently(r.text, "gost2012_256").fault, "");
      // The declaration has to sit on the root element itself; Item inherits it.
      EXPECT_EQ(Count(r.text, "<Data xmlns=\"\">"), 1) << r.text;
      // Counted over the whole text, so a second empty declaration on Item, on the Object or next
      // to one the input already had would make this 2.
      EXPECT_EQ(Count(r.text, "xmlns=\"\""), 1) << r.text;
    }
  }
  // A root in a namespace is copied as it is.
  SignResult r = Sign({XADES_XMLDSIG | XML_XADES_SIGNATURE_TYPE_ENVELOPING, signer.ctx}, kDocument);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(Count(r.text, "xmlns=\"\""), 0);
  EXPECT_EQ(Count(r.text, "<Invoice xmlns=\"urn:example:invoice\">"), 1);
}

// Builds an unsigned Signature whose DigestValue and SignatureValue are empty for the signer to
// fill. The attributes argument is pasted straight after a closing quote and so must begin with a
// space; transforms and keyInfo are raw markup.
std::string TemplateSignature(const std::string& family, const std::string& attributes, const std::string& uri,
                              const std::string& transforms, const std::string& keyInfo) {
  const Methods m = MethodsOf(family);
  return "<Signature xmlns=\"" + std::string(kDs) + "\"" + attributes + "><SignedInfo>"
         "<CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
         "<SignatureMethod Algorithm=\"" + m.signature + "\"/><Reference URI=\"" + uri + "\"><Transforms>" +
         transforms + "</Transforms><DigestMethod Algorithm=\"" + m.digest + "\"/><DigestValue/></Reference>"
         "</SignedInfo><SignatureValue/>" + keyInfo + "</Signature>";
}

// Two templates in one document, completed in document order: the first with its own Id over an element by Id
// with inclusive canonicalisation and without KeyInfo, the second over the whole document with a blank KeyInfo.
TEST_F(XadesSignTest, TwoTemplatesAreCompletedInOneCall) {
  for (const char* family : kGostFamilies) {
    for (DWORD form : {XADES_XMLDSIG, XADES_BES}) {
      SCOPED_TRACE(std::string(family) + " form " + std::to_string(form));
      Cert signer(SignerInMy(family));
      // The order of the two templates matters. The second covers the whole document, including
      // the first signature, so the first must have its final values before the second is
      // digested. The first covers only Body, so completing the second does not disturb it.
      const std::string document =
          "<Envelope><Body Id=\"body\">payload</Body>" +
          TemplateSignature(family, " Id=\"own\"", "#body",
                            "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>", "") +
          TemplateSignature(family, "", "",
                            "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
                            "<Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>",
                            "<KeyInfo>\n  \r\n</KeyInfo>") +
          "</Envelope>";
      SignCall call{form | XML_XADES_SIGNATURE_TYPE_TEMPLATE, signer.ctx};
      // Sign passes the options structure only when this is set; without it the flag on the next
      // line would never reach XadesSign.
      call.withOptions = true;
      call.options = XADES_FLAG_RESOLVE_ID_REFERENCES;
      SignResult r = Sign(call, document);
      ASSERT_TRUE(r.ok) << std::hex << r.error;
      const Verdict v = VerifyIndependently(r.text, family);
      // An empty fault speaks for both signatures, since the verifier keeps the first fault it
      // meets in either of them.
      EXPECT_EQ(v.fault, "");
      ASSERT_EQ(v.signatures.size(), 2u);
      EXPECT_EQ(v.signatures[0].id, "own");
      EXPECT_EQ(v.signatures[0].references[0], "#body");
      EXPECT_EQ(v.signatures[1].references[0], "");
      // A template without an Id gets one only in the BES form, where the QualifyingProperties
      // need an Id to point at. The XMLDSig form leaves it without.
      EXPECT_EQ(v.signatures[1].id.empty(), form == XADES_XMLDSIG);
      for (const CheckedSignature& s : v.signatures) {
        EXPECT_EQ(s.xades, form == XADES_BES);
        EXPECT_EQ(s.references.size(), form == XADES_BES ? 2u : 1u);
      }
    }
  }
}

// The "ds" prefix of a template whose XMLDSig namespace is declared above it and shared with an element outside
// the Signature: the Signature gets a declaration of its own, the element outside keeps its prefix.
TEST_F(XadesSignTest, DsPrefixNeverRenamesElementsOutsideTheSignature) {
  Cert signer(SignerInMy("gost2012_256"));
  const Methods m = MethodsOf("gost2012_256");
  // The dsig prefix is declared on Envelope and used both by the KeyName outside and by the
  // template. Renaming that shared declaration would therefore change KeyName as well.
  const std::string document =
      "<Envelope xmlns:dsig=\"" + std::string(kDs) + "\"><dsig:KeyName>outside</dsig:KeyName><dsig:Signature>"
      "<dsig:SignedInfo><dsig:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
      "<dsig:SignatureMethod Algorithm=\"" + m.signature + "\"/><dsig:Reference URI=\"\"><dsig:Transforms>"
      "<dsig:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></dsig:Transforms>"
      "<dsig:DigestMethod Algorithm=\"" + m.digest + "\"/><dsig:DigestValue/></dsig:Reference></dsig:SignedInfo>"
      "<dsig:SignatureValue/></dsig:Signature></Envelope>";
  SignResult r = Sign({XADES_BES | XML_XADES_SIGNATURE_TYPE_TEMPLATE, signer.ctx}, document);
  ASSERT_TRUE(r.ok) << std::hex << r.error;
  EXPECT_EQ(VerifyIndependently(r.text, "gost2012_256").fault, "");
  EXPECT_EQ(Count(r.text, "<dsig:KeyName>outside</dsig:KeyName>"), 1) << r.text;
  // The declaration must stand on the Signature itself, and only once.
  EXPECT_EQ(Count(r.text, "<ds:Signature xmlns:ds=\"" + std::string(kDs) + "\""), 1) << r.text;
  // The Signature, SignedInfo, SignatureMethod and SignatureValue elements all begin with S, so
  // this one search finds any of them left under the old prefix. KeyName does not match it.
  EXPECT_EQ(Count(r.text, "<dsig:S"), 0) << r.text;
}

TEST_F(XadesSignTest, RefusalsCarryTheirCodes) {
  Cert signer(SignerInMy("gost2012_256"));
  Cert rsa(SignerInMy("rsa"));
  constexpr DWORD kNotFound = 0x80092004u, kInvalidArg = 0x80070057u;
  // The braces fill SignCall by position: type, signer, xpath, options, withOptions, digestMethod.
  // The rows with a digest therefore need the fillers before it, and reordering SignCall's fields
  // would change the meaning of the rows. An XPath that selects nothing and one that selects a
  // wrong element are expected to give different codes.
  const struct {
    const char* name;
    SignCall call;
    std::string document;
    DWORD error;
  } cases[] = {
      {"XAdES-A", {XADES_A, signer.ctx}, kDocument, kInvalidArg},
      {"unknown form", {0x30, signer.ctx}, kDocument, kInvalidArg},
      {"placement 3 of a XAdES form", {XADES_BES | 3, signer.ctx}, kDocument, kInvalidArg},
      {"RSA signer", {XADES_BES, rsa.ctx}, kDocument, kNotFound},
      {"RSA signer with a GOST digest",
       {XADES_BES, rsa.ctx, nullptr, 0, false, "urn:ietf:params:xml:ns:qvxmlsec:algorithms:gostr34112012-256"},
       kDocument, kNotFound},
      {"digest outside the GOST table",
       {XADES_BES, signer.ctx, nullptr, 0, false, "http://www.w3.org/2001/04/xmlenc#sha256"}, kDocument, kNotFound},
      {"no template", {XADES_BES | XML_XADES_SIGNATURE_TYPE_TEMPLATE, signer.ctx}, kDocument, kNotFound},
      {"XPath selecting nothing",
       {XADES_BES | XML_XADES_SIGNATURE_TYPE_TEMPLATE, signer.ctx, "//NoSuchElement"}, kDocument, kNotFound},
      {"XPath selecting no Signature",
       {XADES_BES | XML_XADES_SIGNATURE_TYPE_TEMPLATE, signer.ctx, "//*[local-name()='Line']"}, kDocument,
       kInvalidArg},
      {"unparsable document", {XADES_BES, signer.ctx}, "<Invoice>", 0x800705B9u},
      {"XAdES-T without a time-stamp authority", {XADES_T, signer.ctx}, kDocument, kInvalidArg},
      {"X Long type 1 without a time-stamp authority", {XADES_X_LONG_TYPE_1 | 1, signer.ctx}, kDocument, kInvalidArg},
      {"default form without a time-stamp authority", {XADES_DEFAULT, signer.ctx}, kDocument, kInvalidArg},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sign clears the last error before the call, so a code left by the previous row cannot
    // satisfy this one.
    SignResult r = Sign(c.call, c.document);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error) << std::hex << r.error;
    // The text stays empty unless XadesSign returned a blob with content, so a refusal must not
    // hand out a partial document.
    EXPECT_EQ(r.text, "");
  }
}

// Calls XadesSign directly, because Sign always supplies valid pointers and could not pass the
// null arguments used here.
TEST_F(XadesSignTest, ParameterStructuresAreCheckedBySize) {
  Cert signer(SignerInMy("gost2012_256"));
  const BYTE* doc = reinterpret_cast<const BYTE*>(kDocument.data());
  const DWORD size = static_cast<DWORD>(kDocument.size());
  XADES_SIGN_PARA para{sizeof para, XADES_BES, signer.ctx};
  // Holds a pointer to para, not a copy, so the later changes to para take effect through this
  // structure without touching it.
  XML_SIGN_PARA signPara{sizeof signPara, &para};
  CRYPT_DATA_BLOB* blob = nullptr;
  auto call = [&](XML_SIGN_PARA* p, const BYTE* bytes, CRYPT_DATA_BLOB** out) {
    // A marker value: if it is still there after the call, XadesSign failed without setting an
    // error of its own.
    SetLastError(0x12345678u);
    const BOOL ok = XadesSign(p, nullptr, FALSE, bytes, size, out);
    return std::make_pair(ok, GetLastError());
  };
  using Outcome = std::pair<BOOL, DWORD>;
  // A missing structure, here or in pXadesSignPara below, gives a different code from a missing
  // document or output pointer.
  EXPECT_EQ(call(nullptr, doc, &blob), Outcome(FALSE, 0x80092004u));
  EXPECT_EQ(call(&signPara, nullptr, &blob), Outcome(FALSE, 0x80070057u));
  EXPECT_EQ(call(&signPara, doc, nullptr), Outcome(FALSE, 0x80070057u));
  signPara.cbSize = 8;
  EXPECT_EQ(call(&signPara, doc, &blob), Outcome(FALSE, 0x80070057u));
  signPara.cbSize = sizeof signPara;
  // Four bytes cover just the size field and not the type word. Eight is the smallest size these
  // tests use successfully, in SignWithTypeWordOnly.
  para.cbSize = 4;
  EXPECT_EQ(call(&signPara, doc, &blob), Outcome(FALSE, 0x80070057u));
  signPara.pXadesSignPara = nullptr;
  EXPECT_EQ(call(&signPara, doc, &blob), Outcome(FALSE, 0x80092004u));
  signPara.pXadesSignPara = &para;
  // An unsupported placement that passes the checks returns FALSE and leaves the last error alone.
  para.cbSize = sizeof para;
  // XADES_BES with placement 3 alone is refused with 0x80070057 in RefusalsCarryTheirCodes. With
  // one of the extra flags added the outcome differs: the call still fails, but the marker set
  // before it survives.
  for (DWORD type : {XADES_XMLDSIG | 3u, XADES_BES | 3u | XADES_DISABLE_REDUNDANCY,
                     XADES_BES | 5u | XADES_USE_OCSP_AUTHORIZED_POLICY}) {
    para.dwSignatureType = type;
    EXPECT_EQ(call(&signPara, doc, &blob), Outcome(FALSE, 0x12345678u)) << std::hex << type;
  }
  // None of the refused calls above may have left an output behind.
  EXPECT_EQ(blob, nullptr);
  // Fields beyond cbSize are not read: with cbSize 16 the digest-method field is ignored.
  para.dwSignatureType = XADES_BES;
  // The same URI makes signing fail in RefusalsCarryTheirCodes, so success here shows that the
  // field was not read.
  para.szDigestMethod = "http://www.w3.org/2001/04/xmlenc#sha256";
  // With 8-byte pointers, 16 bytes end right after the signer: two DWORDs and one pointer. The
  // signer is therefore still used, while the digest method lies beyond the end.
  para.cbSize = 16;
  ASSERT_EQ(call(&signPara, doc, &blob).first, TRUE);
  const std::string text(reinterpret_cast<const char*>(blob->pbData), blob->cbData);
  // The blob belongs to the caller and has its own release function. The text is copied out first
  // because pbData is gone afterwards.
  XadesFreeBlob(blob);
  EXPECT_EQ(VerifyIndependently(text, "gost2012_256").fault, "");
}

// Option 0x2: the signer's chain must be trusted and pass the signer chain policy before anything is signed.
TEST_F(XadesSignTest, SignerChainCheckRefusesAnUntrustedChain) {
  Cert signer(SignerInMy("gost2012_256"));
  SignCall call{XADES_BES, signer.ctx};
  call.withOptions = true;
  call.options = XADES_FLAG_CHECK_SIGNER_CHAIN;
  // This call has to come before the stores are filled below, since it expects a chain whose root
  // is not yet trusted.
  SignResult untrusted = Sign(call, kDocument);
  EXPECT_FALSE(untrusted.ok);
  EXPECT_EQ(untrusted.error, static_cast<DWORD>(CERT_E_CHAINING)) << std::hex << untrusted.error;

  Store root(CertOpenSystemStoreW(0, u"Root"));
  Store ca(CertOpenSystemStoreW(0, u"CA"));
  Cert rootCert(LoadCert("gost2012_256", "root")), caCert(LoadCert("gost2012_256", "ca"));
  // The root goes into Root, which makes it trusted, and the intermediate into CA, where it can be
  // found when the chain is built from the signer upwards.
  ASSERT_TRUE(CertAddCertificateContextToStore(root.h, rootCert.ctx, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
  ASSERT_TRUE(CertAddCertificateContextToStore(ca.h, caCert.ctx, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
  // Both issuers' revocation lists go into the CA store, the root's as well.
  for (const char* crl : {"root", "ca"}) {
    PCCRL_CONTEXT c = LoadCrl("gost2012_256", crl);
    ASSERT_TRUE(CertAddCRLContextToStore(ca.h, c, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    CertFreeCRLContext(c);
  }
  // The call is the same as the refused one. Only the stores have changed, so they alone account
  // for the different result.
  SignResult trusted = Sign(call, kDocument);
  ASSERT_TRUE(trusted.ok) << std::hex << trusted.error;
  EXPECT_EQ(VerifyIndependently(trusted.text, "gost2012_256").fault, "");
}

TEST_F(XadesSignTest, EightThreadsSignWithTheSameAndWithDifferentSigners) {
  constexpr int kThreads = 8, kEach = 4;
  // Sized before the threads start and never resized, so the threads write to separate slots
  // without a lock. Thread 5, document 2 uses slot 5 * 4 + 2 = 22.
  std::vector<std::string> results(kThreads * kEach);
  std::vector<DWORD> errors(kThreads * kEach, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Threads 0-3 share one signer; 4-7 use the three families in turn.
      const char* family = t < 4 ? "gost2012_256" : kGostFamilies[t % 3];
      // Each thread looks up a context of its own, so threads 0-3 share the certificate and its
      // key but not this object.
      Cert signer(SignerInMy(family));
      for (int i = 0; i < kEach; ++i) {
        const std::string doc = "<Doc thread=\"" + std::to_string(t) + "\" n=\"" + std::to_string(i) + "\"/>";
        // The remainder switches the placement bits between 0 and 1, so every thread mixes two
        // placements.
        SignResult r = Sign({XADES_BES | static_cast<DWORD>(i % 2), signer.ctx}, doc);
        // Results are only stored here and judged after the join. The verifier numbers its
        // temporary files with an unguarded static counter and must not run in several threads at
        // once.
        results[t * kEach + i] = r.ok ? r.text : "";
        errors[t * kEach + i] = r.ok ? 0 : r.error;
      }
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i) {
      SCOPED_TRACE("thread " + std::to_string(t) + " document " + std::to_string(i));
      ASSERT_EQ(errors[t * kEach + i], 0u) << std::hex << errors[t * kEach + i];
      const std::string& text = results[t * kEach + i];
      // The text must name the thread and document of its slot; otherwise output has crossed
      // between concurrent calls.
      EXPECT_NE(text.find("thread=\"" + std::to_string(t) + "\" n=\"" + std::to_string(i) + "\""), std::string::npos);
      // This must repeat the family choice made in the thread: 4, 5, 6 and 7 give indexes 1, 2, 0
      // and 1.
      EXPECT_EQ(VerifyIndependently(text, t < 4 ? "gost2012_256" : kGostFamilies[t % 3]).fault, "");
    }
}

// Without a signer in the parameters the user chooses among the current user's certificates that have a key and
// are valid now; the stand-in chooses only when exactly one qualifies.
class ChooserTest : public ::testing::Test {
 protected:
  // The tests below count eligible certificates, so they need a store that holds only what they
  // import themselves, without the signers of XadesSignTest.
  void SetUp() override {
    const char* user = std::getenv("TESSARIN_USER_DIR");
    saved_ = user ? user : "";
    UseFreshUserTree();
  }
  // Puts back the directory in use before the test, so that tests run later find the certificates
  // imported there.
  void TearDown() override { ::setenv("TESSARIN_USER_DIR", saved_.c_str(), 1); }
  std::string saved_;
};

// cbSize 8: the structure carries only the type word.
SignResult SignWithTypeWordOnly(const std::string& document) {
  SignCall call{XADES_BES};
  // Eight bytes hold the size and the type, two DWORDs, so the signer field lies outside the
  // structure and the library has to choose one.
  call.paraSize = 8;
  return Sign(call, document);
}

TEST_F(ChooserTest, TheOneEligibleCertificateSignsWithItsDefaults) {
  ImportIntoMy("gost2012_512", "signer");
  SignResult r = SignWithTypeWordOnly(kDocument);
  ASSERT_TRUE(r.ok) << std::hex << r.error;
  EXPECT_EQ(VerifyIndependently(r.text, "gost2012_512").fault, "");
  // No digest method was given, so the 512-bit signature method must have been derived from the
  // chosen certificate.
  EXPECT_NE(r.text.find(MethodsOf("gost2012_512").signature), std::string::npos);
}

TEST_F(ChooserTest, NoneOrTwoEligibleCertificatesCancelTheChoice) {
  // The fresh store is still empty at this point. The two imports below then take it from no
  // candidate straight to two, without passing through the one case that would sign.
  SignResult none = SignWithTypeWordOnly(kDocument);
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.error, 0x800704C7u);
  ImportIntoMy("gost2001", "signer");
  ImportIntoMy("gost2012_256", "signer");
  SignResult two = SignWithTypeWordOnly(kDocument);
  EXPECT_FALSE(two.ok);
  EXPECT_EQ(two.error, 0x800704C7u);
}

// The example host signs the file it is given with the one signer of the user's store.
TEST_F(ChooserTest, ExampleHostSignsADocumentGivenOnTheCommandLine) {
  const std::filesystem::path dir = MakeTempDir("example");
  WriteFile(dir / "in.xml", kDocument);
  // The paths are put in single quotes because the command line goes through a shell.
  const std::string host = std::string("'") + TESSARIN_SIGN_EXAMPLE + "' ";
  const std::string in = "'" + (dir / "in.xml").string() + "' ", out = "'" + (dir / "out.xml").string() + "'";
  std::string output;
  // Runs before the import, so there is no signer to choose. The error stream is merged into the
  // output because the code is looked for in the text; exit status 1 stands for a failed signing.
  EXPECT_EQ(RunCommand(host + in + out + " 2>&1", &output), 1) << output;
  EXPECT_NE(output.find("0x800704c7"), std::string::npos) << output;
  ImportIntoMy("gost2012_256", "signer");
  // Both runs write the same out.xml. The first expects XAdES and the second plain XMLDSig, so a
  // file left over from the first run would fail the second.
  for (const std::string& options : {"", "--form xmldsig --enveloping "}) {
    SCOPED_TRACE(options);
    ASSERT_EQ(RunCommand(host + options + in + out + " 2>&1", &output), 0) << output;
    const Verdict v = VerifyIndependently(ReadFile(dir / "out.xml"), "gost2012_256");
    EXPECT_EQ(v.fault, "");
    ASSERT_EQ(v.signatures.size(), 1u);
    EXPECT_EQ(v.signatures[0].xades, options.empty());
  }
  // A form the host does not accept is reported with exit status 2, distinct from the 1 of a
  // failed signing.
  EXPECT_EQ(RunCommand(host + "--form xades-a " + in + out + " 2>&1", &output), 2) << output;
}

}  // namespace
}  // namespace tessarin::test
