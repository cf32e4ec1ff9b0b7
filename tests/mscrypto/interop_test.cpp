// Interoperability: GOST signatures checked by the openssl command line (GOST engine) and openssl's signatures
// checked here, over the canonical SignedInfo; RSA documents exchanged with the xmlsec1 command line.
#include <string>

#include <xmlsec/base64.h>
#include <xmlsec/keys.h>
#include <xmlsec/keysmngr.h>
#include <xmlsec/xmldsig.h>

#include "tests/common/test_env.h"
#include "tests/mscrypto/engine_fixture.h"

namespace tessarin::test {
namespace {

// Holds a signed document together with the exact bytes its signature was computed over, so that
// openssl can check or make a signature on the same input without canonicalizing XML itself. Both
// strings stay empty when signing fails, which the GOST test detects through xml.
struct SignedInfo {
  std::string xml;
  std::string canonical;  // the bytes the signature covers
};

// Signs with a duplicate of the key: the context owns and frees its signKey, while the caller
// keeps the key it passed in.
SignedInfo SignKeepingSignedInfo(const std::string& xml, xmlSecKeyPtr key) {
  SignedInfo out;
  Doc doc(xml);
  xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
  // The context stores the bytes fed to the signature transform when this flag is set before
  // signing; without it there is no pre-sign buffer to fetch below.
  ctx->flags |= XMLSEC_DSIG_FLAGS_STORE_SIGNATURE;
  ctx->signKey = xmlSecKeyDuplicate(key);
  if (doc.Signature() != nullptr && xmlSecDSigCtxSign(ctx, doc.Signature()) == 0) {
    xmlSecBufferPtr buf = xmlSecDSigCtxGetPreSignBuffer(ctx);
    // The buffer belongs to the context, so its bytes are copied out before the context is
    // destroyed.
    out.canonical.assign(reinterpret_cast<const char*>(xmlSecBufferGetData(buf)), xmlSecBufferGetSize(buf));
    out.xml = doc.Text();
  }
  xmlSecDSigCtxDestroy(ctx);
  return out;
}

// Decodes inside a private copy, since base64 text is longer than its bytes: the four characters
// AQAB become three. A decoding failure yields an empty string, just as empty input does.
std::string DecodeBase64(const std::string& text) {
  std::string copy = text;
  xmlSecSize size = 0;
  if (xmlSecBase64DecodeInPlace(reinterpret_cast<xmlChar*>(copy.data()), &size) < 0) return "";
  return copy.substr(0, size);
}

// A line length of 0 keeps the text free of line breaks. The library allocates the result, so it
// is copied and then released with xmlFree.
std::string EncodeBase64(const std::string& bytes) {
  xmlChar* b64 =
      xmlSecBase64Encode(reinterpret_cast<const xmlSecByte*>(bytes.data()), static_cast<xmlSecSize>(bytes.size()), 0);
  std::string s(reinterpret_cast<const char*>(b64));
  xmlFree(b64);
  return s;
}

// Quotes a path so that the shell keeps it as one word even with spaces in it; the path itself
// must not contain a single quote.
std::string Q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

TEST(Interop, GostSignaturesAgreeWithOpenssl) {
  struct Case {
    const char* family;
    std::string signature;
    std::string digest;
    const char* md;
  };
  // The digest URI and the openssl digest name of a row must denote the same hash, and the family
  // selects both the PFX key and the PKI files, so the values of a row change together.
  const Case cases[] = {
      {"gost2001", std::string(kDsMore) + "gostr34102001-gostr3411", std::string(kDsMore) + "gostr3411", "md_gost94"},
      {"gost2012_256", std::string(kUrn) + "gostr34102012-gostr34112012-256", std::string(kUrn) + "gostr34112012-256",
       "md_gost12_256"},
      {"gost2012_512", std::string(kUrn) + "gostr34102012-gostr34112012-512", std::string(kUrn) + "gostr34112012-512",
       "md_gost12_512"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    const std::filesystem::path dir = MakeTempDir(c.family);
    xmlSecKeyPtr key = LoadPfxKey(c.family);
    ASSERT_NE(key, nullptr);
    const SignedInfo s = SignKeepingSignedInfo(Template(c.signature, c.digest).Xml(), key);
    xmlSecKeyDestroy(key);
    ASSERT_FALSE(s.xml.empty());
    WriteFile(dir / "signedinfo.bin", s.canonical);
    WriteFile(dir / "ours.sig", DecodeBase64(ElementText(s.xml, "ds:SignatureValue")));
    std::string out;
    // The verify option of dgst takes a bare public key, so it is first extracted from the
    // signer's certificate.
    ASSERT_EQ(Pki().Openssl("x509 -in " + Q(Pki().File(c.family, "signer.pem")) + " -pubkey -noout -out " +
                                Q(dir / "pub.pem"),
                            &out),
              0)
        << out;

    // Ours, checked by openssl over the canonical SignedInfo.
    EXPECT_EQ(Pki().Openssl(std::string("dgst -") + c.md + " -verify " + Q(dir / "pub.pem") + " -signature " +
                                Q(dir / "ours.sig") + " " + Q(dir / "signedinfo.bin"),
                            &out),
              0)
        << out;

    // openssl's, over the same SignedInfo, checked here.
    ASSERT_EQ(Pki().Openssl(std::string("dgst -") + c.md + " -sign " + Q(Pki().File(c.family, "signer.key")) +
                                " -out " + Q(dir / "theirs.sig") + " " + Q(dir / "signedinfo.bin"),
                            &out),
              0)
        << out;
    // SignatureValue lies outside SignedInfo, so swapping it leaves the signed bytes and the
    // reference digest intact. GOST signatures contain a random component, so the two signatures
    // are verified rather than compared byte for byte.
    const std::string theirs = ReplaceElementText(s.xml, "ds:SignatureValue", EncodeBase64(ReadFile(dir / "theirs.sig")));
    xmlSecKeysMngrPtr mngr = TrustingManager(c.family);
    EXPECT_TRUE(Verify(theirs, mngr).Valid());
    xmlSecKeysMngrDestroy(mngr);
  }
  TakeErrors();
}

TEST(Interop, RsaDocumentsExchangeWithXmlsec1) {
  const std::filesystem::path dir = MakeTempDir("xmlsec1");
  const Template t(std::string(kDsMore) + "rsa-sha256", std::string(kXenc) + "sha256",
                   "<Data>payload for another implementation</Data>");
  const std::string pfx = Q(Pki().File("rsa", "signer.pfx"));
  // The root is the trust anchor, while the intermediate CA merely helps to build the chain. The
  // signer's own certificate is not passed on the command line.
  const std::string trust = " --trusted-der " + Q(Pki().File("rsa", "root.cer")) + " --untrusted-der " +
                            Q(Pki().File("rsa", "ca.cer"));

  // Signed by xmlsec1, verified here.
  WriteFile(dir / "template.xml", t.Xml());
  std::string out;
  ASSERT_EQ(RunCommand("xmlsec1 --sign --pkcs12 " + pfx + " --pwd '" + Pki().password + "' --output " +
                           Q(dir / "theirs.xml") + " " + Q(dir / "template.xml") + " 2>&1",
                       &out),
            0)
      << out;
  xmlSecKeysMngrPtr mngr = TrustingManager("rsa");
  EXPECT_TRUE(Verify(ReadFile(dir / "theirs.xml"), mngr).Valid());
  xmlSecKeysMngrDestroy(mngr);

  // Signed here, verified by xmlsec1; a changed payload is refused there too.
  xmlSecKeyPtr key = LoadPfxKey("rsa");
  ASSERT_NE(key, nullptr);
  const std::string ours = Sign(t.Xml(), key);
  xmlSecKeyDestroy(key);
  ASSERT_FALSE(ours.empty());
  WriteFile(dir / "ours.xml", ours);
  EXPECT_EQ(RunCommand("xmlsec1 --verify" + trust + " " + Q(dir / "ours.xml") + " 2>&1", &out), 0) << out;
  // The payload changes while SignedInfo and its signature stay as they were, so the mismatch is
  // in the reference digest. It also shows that the acceptance above depends on the content.
  WriteFile(dir / "tampered.xml", ReplaceElementText(ours, "Data", "changed"));
  EXPECT_NE(RunCommand("xmlsec1 --verify" + trust + " " + Q(dir / "tampered.xml") + " 2>&1", &out), 0) << out;
  TakeErrors();
}

}  // namespace
}  // namespace tessarin::test
