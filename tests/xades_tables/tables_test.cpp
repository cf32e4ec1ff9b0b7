// The GOST algorithm tables: exact URIs and OIDs in, the row's value out, anything else leaves the output alone.
#include <gtest/gtest.h>

#include <string>

#include "support/GostAlgorithms.h"
#include "tests/platform_crypt32/pki.h"
#include "xades/GostTransforms.h"
#include "xades/XmlInit.h"

namespace {

using namespace tessarin::test;

const std::string kUrn = "urn:ietf:params:xml:ns:qvxmlsec:algorithms:";
const std::string kDsMore = "http://www.w3.org/2001/04/xmldsig-more#";
// Put into each output before a lookup. It is neither a URI nor an OID, so the tests can tell an
// output left alone from one that was cleared or filled.
constexpr char kUnchanged[] = "unchanged";

struct Row {
  std::string in;
  const char* out;  // kUnchanged: not in the table
};

// Runs one lookup over a table of any length; N is deduced from the array.
template <size_t N, class Lookup>
void CheckRows(const Row (&rows)[N], Lookup lookup) {
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    // Made anew for each row, so a value from an earlier row cannot hide a lookup that writes
    // nothing.
    CStringA out(kUnchanged);
    lookup(CStringA(r.in.c_str()), out);
    EXPECT_EQ(out.str(), r.out);
  }
}

// The older algorithms are known under both the URN and the xmldsig-more prefix. Matching is
// case-sensitive, as the upper-case row shows, and a digest URI given to the signature lookup is
// not found.
TEST(GostTables, DigestAndSignatureMethods) {
  const Row digests[] = {
      {kUrn + "gostr3411", "1.2.643.2.2.9"},
      {kDsMore + "gostr3411", "1.2.643.2.2.9"},
      {kUrn + "gostr34112012-256", "1.2.643.7.1.1.2.2"},
      {kUrn + "gostr34112012-512", "1.2.643.7.1.1.2.3"},
      {kUrn + "GOSTR3411", kUnchanged},
      {"http://www.w3.org/2000/09/xmldsig#sha1", kUnchanged},
      {"http://www.w3.org/2001/04/xmlenc#sha256", kUnchanged},
      {"", kUnchanged},
  };
  CheckRows(digests, GetDigestAlgOidFromDigestMethod);
  const Row signatures[] = {
      {kUrn + "gostr34102001-gostr3411", "1.2.643.2.2.3"},
      {kDsMore + "gostr34102001-gostr3411", "1.2.643.2.2.3"},
      {kUrn + "gostr34102012-gostr34112012-256", "1.2.643.7.1.1.3.2"},
      {kUrn + "gostr34102012-gostr34112012-512", "1.2.643.7.1.1.3.3"},
      {"http://www.w3.org/2000/09/xmldsig#rsa-sha1", kUnchanged},
      {kUrn + "gostr3411", kUnchanged},
  };
  CheckRows(signatures, GetSignatureAlgOidFromSignatureMethod);
}

// Several OIDs lead to one hash: 1.2.643.7.1.1.3.2 and 1.2.643.7.1.1.1.1 both give
// 1.2.643.7.1.1.2.2, and a hash OID gives itself. The last row extends a listed OID by one arc, so
// a prefix match would fail here.
TEST(GostTables, FamiliesGiveTheirHash) {
  const Row families[] = {
      {"1.2.643.2.2.9", "1.2.643.2.2.9"},          {"1.2.643.2.2.3", "1.2.643.2.2.9"},
      {"1.2.643.2.2.19", "1.2.643.2.2.9"},         {"1.2.643.2.2.98", "1.2.643.2.2.9"},
      {"1.2.643.7.1.1.2.2", "1.2.643.7.1.1.2.2"},  {"1.2.643.7.1.1.3.2", "1.2.643.7.1.1.2.2"},
      {"1.2.643.7.1.1.1.1", "1.2.643.7.1.1.2.2"},  {"1.2.643.7.1.1.6.1", "1.2.643.7.1.1.2.2"},
      {"1.2.643.7.1.1.2.3", "1.2.643.7.1.1.2.3"},  {"1.2.643.7.1.1.3.3", "1.2.643.7.1.1.2.3"},
      {"1.2.643.7.1.1.1.2", "1.2.643.7.1.1.2.3"},  {"1.2.643.7.1.1.6.2", "1.2.643.7.1.1.2.3"},
      {"1.2.840.113549.1.1.1", kUnchanged},        {"1.2.643.2.2.9.1", kUnchanged},
  };
  CheckRows(families, GetDigestAlgOidForAlgOid);
}

// The reverse lookup has to choose, since two URIs map to 1.2.643.2.2.9.
TEST(GostTables, DigestMethodOfAHashOidIsTheUrnForm) {
  struct Method {
    const char* oid;
    std::string uri;
  };
  const Method methods[] = {
      {"1.2.643.2.2.9", kUrn + "gostr3411"},
      {"1.2.643.7.1.1.2.2", kUrn + "gostr34112012-256"},
      {"1.2.643.7.1.1.2.3", kUrn + "gostr34112012-512"},
      {"1.2.643.7.1.1.3.2", kUnchanged},  // a signature OID, not a hash
      {"2.16.840.1.101.3.4.2.1", kUnchanged},
      {"", kUnchanged},
  };
  for (const Method& m : methods) {
    CStringA out(kUnchanged);
    // The return value must agree with the output: true exactly when a URI was written. Here uri
    // is a std::string, so this compares text.
    EXPECT_EQ(GetDigestMethodFromDigestAlgOid(CStringA(m.oid), out), m.uri != kUnchanged) << m.oid;
    EXPECT_EQ(out.str(), m.uri) << m.oid;
  }
}

TEST(GostTables, DefaultsFollowTheSignersKey) {
  struct Case {
    const char* family;
    std::string digest, signature;
  };
  const Case cases[] = {
      {"gost2001", kUrn + "gostr3411", kUrn + "gostr34102001-gostr3411"},  // the URN forms, never xmldsig-more
      {"gost2012_256", kUrn + "gostr34112012-256", kUrn + "gostr34102012-gostr34112012-256"},
      {"gost2012_512", kUrn + "gostr34112012-512", kUrn + "gostr34102012-gostr34112012-512"},
      {"rsa", kUnchanged, kUnchanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    Cert signer(LoadCert(c.family, "signer"));
    // Stops the test before signer.ctx is used if the certificate could not be loaded.
    ASSERT_TRUE(signer);
    CStringA digest(kUnchanged), signature(kUnchanged);
    GetDefaultMethodsForCertificate(signer.ctx, digest, signature);
    EXPECT_EQ(digest.str(), c.digest);
    EXPECT_EQ(signature.str(), c.signature);
  }
  CStringA digest(kUnchanged), signature(kUnchanged);
  // A null certificate is accepted and leaves the digest as it was, just like the key without a
  // GOST row above.
  GetDefaultMethodsForCertificate(nullptr, digest, signature);
  EXPECT_EQ(digest, kUnchanged);
}

TEST(GetDigestTransformByHref, GivesTheEngineTransformOfTheGostRowsOnly) {
  // No document is parsed in this test, so it has to do the initialisation itself.
  libxml2_init();
  for (const std::string& uri :
       {kUrn + "gostr3411", kDsMore + "gostr3411", kUrn + "gostr34112012-256", kUrn + "gostr34112012-512"}) {
    SCOPED_TRACE(uri);
    // Reset for each URI, so a transform from the round before cannot pass for a new result.
    xmlSecTransformId transform = xmlSecTransformIdUnknown;
    // Must stop the test on failure, because transform is dereferenced next.
    ASSERT_EQ(GetDigestTransformByHref(CStringA(uri.c_str()), transform), S_OK);
    // The transform must carry the very URI asked for. Both gostr3411 spellings name the same
    // hash, but a transform has one href, so each spelling needs a transform of its own.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(transform->href)), uri);
  }
  xmlSecTransformId transform = xmlSecTransformIdUnknown;
  // A digest outside the GOST rows gives an error code and leaves the output at its starting
  // value.
  EXPECT_EQ(GetDigestTransformByHref("http://www.w3.org/2000/09/xmldsig#sha1", transform), CRYPT_E_NOT_FOUND);
  EXPECT_EQ(transform, xmlSecTransformIdUnknown);
}

}  // namespace
