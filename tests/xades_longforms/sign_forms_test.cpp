// XAdES-T and X Long type 1 signatures made by XadesSign with the loopback time-stamp authority and OCSP
// responder: what is written, what each request costs, and that a failing authority or responder leaves no
// document.
#include <gtest/gtest.h>

#include <xades.h>

#include <libxml/parser.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tessarin/http/HttpTransport.h"
#include "tests/ocsp_tsp/loopback.h"
#include "tests/xades_longforms/sign_call.h"
#include "tests/xades_longforms/stamp_checks.h"

namespace {

using namespace tessarin::test;

// Searches depth first in document order and compares local names only, so a prefix or namespace
// makes no difference. The start node itself is not tested, and a null node gives nullptr, which
// lets calls be nested without a check in between.
xmlNodePtr Descendant(xmlNodePtr node, const char* name) {
  for (xmlNodePtr c = node ? node->children : nullptr; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (xmlStrEqual(c->name, reinterpret_cast<const xmlChar*>(name))) return c;
    if (xmlNodePtr found = Descendant(c, name)) return found;
  }
  return nullptr;
}

class SignForms : public ::testing::Test {
 protected:
  // Runs once before the tests of the suite. The stores handed to Sign hold the CA but not the
  // root, so the root has to be trusted beforehand for both families used below.
  static void SetUpTestSuite() {
    for (const char* f : {"gost2012_256", "gost2012_512"}) TrustRoot(f);
  }
};

TEST_F(SignForms, XadesTCarriesOneSignatureTimeStampOverItsSignatureValue) {
  const Loopback& lb = Loopback::Get();
  for (const char* family : {"gost2012_256", "gost2012_512"}) {
    SCOPED_TRACE(family);
    CertContext signer = SignerWithKey(family);
    ASSERT_NE(signer.get(), nullptr);
    CertContext ca = lb.cert(family, "ca");
    MemoryStore store({ca.get()});
    // The tag travels in the query of the authority's address and ends up in the servers' log,
    // which lets the test count its own requests even when other tests use the same servers.
    const std::string tag = UniqueTag();
    const Signed r = Sign(XADES_T, signer.get(), lb.url("tsa", std::string("/") + family + "?" + tag), store.get());
    ASSERT_TRUE(r.ok) << HrText(static_cast<HRESULT>(r.error));
    EXPECT_EQ(TaggedRequests(tag), 1);

    xmlDocPtr doc = xmlReadMemory(r.text.data(), static_cast<int>(r.text.size()), nullptr, nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr);
    xmlNodePtr usp = Descendant(xmlDocGetRootElement(doc), "UnsignedSignatureProperties");
    ASSERT_NE(usp, nullptr);
    // Comparing the whole list also proves that the T form adds no references, values or second
    // stamp.
    EXPECT_EQ(ChildNames(usp), std::vector<std::string>{"SignatureTimeStamp"});
    const std::vector<BYTE> token = DecodedText(Descendant(usp, "EncapsulatedTimeStamp"));
    // The stamp covers the canonical SignatureValue element, tags included, and not the decoded
    // signature bytes. Searching from the root is enough because the document holds a single
    // signature.
    const std::string canonical = IndependentExcC14N(Descendant(xmlDocGetRootElement(doc), "SignatureValue"));
    EXPECT_EQ(VerifyToken(family, token, canonical), "");
    xmlFreeDoc(doc);
  }
}

TEST_F(SignForms, NoDocumentWhenTheAuthorityOrTheSignersResponderFails) {
  const Loopback& lb = Loopback::Get();
  CertContext signer = SignerWithKey("gost2012_256");
  CertContext ca = lb.cert("gost2012_256", "ca");
  MemoryStore store({ca.get()});
  const std::string down = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/gost2012_256";
  // The address has a valid form but its port is closed, so the connection itself fails and that
  // error has to reach the caller unchanged.
  const Signed noAuthority = Sign(XADES_T, signer.get(), down, store.get());
  EXPECT_FALSE(noAuthority.ok);
  EXPECT_EQ(HrText(static_cast<HRESULT>(noAuthority.error)), HrText(Tessarin::PKI::kErrCannotConnect));
  EXPECT_EQ(noAuthority.text, "");

  // The X Long type 1 signer is checked by OCSP only: with its responder out of reach (OCSP requests go through a
  // proxy where nothing listens) and the CRL server up, signing fails. The authority's own chain still validates
  // through its CRLs, as the T form shows.
  const std::u16string nowhere = Wide("http://127.0.0.1:" + std::to_string(ClosedPort()));
  XADES_ENDPOINT_PARA ocspProxy{sizeof ocspProxy, nowhere.c_str(), nullptr};
  const std::string tsa = lb.url("tsa", "/gost2012_256");
  // The control case: with the same dead OCSP proxy the T form still succeeds, so the failure that
  // follows comes from the evidence the longer form needs and not from the signer, the store or
  // the authority.
  EXPECT_TRUE(Sign(XADES_T, signer.get(), tsa, store.get(), &ocspProxy).ok);
  const Signed noResponder = Sign(XADES_X_LONG_TYPE_1, signer.get(), tsa, store.get(), &ocspProxy);
  EXPECT_FALSE(noResponder.ok);
  EXPECT_EQ(HrText(static_cast<HRESULT>(noResponder.error)), HrText(Tessarin::PKI::kErrCannotConnect));
  EXPECT_EQ(noResponder.text, "");
}

TEST_F(SignForms, XLongType1CarriesTheSignersChainEvidenceUnderTwoTimeStamps) {
  const Loopback& lb = Loopback::Get();
  // The second case passes XADES_DEFAULT and expects the same properties as the first, which pins
  // the default to X Long type 1.
  struct Case {
    const char* family;
    DWORD type;
  } cases[] = {{"gost2012_256", XADES_X_LONG_TYPE_1}, {"gost2012_512", XADES_DEFAULT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    CertContext signer = SignerWithKey(c.family);
    CertContext ca = lb.cert(c.family, "ca");
    MemoryStore store({ca.get()});
    const std::string tag = UniqueTag();
    const Signed r = Sign(c.type, signer.get(), lb.url("tsa", std::string("/") + c.family + "?" + tag), store.get());
    ASSERT_TRUE(r.ok) << HrText(static_cast<HRESULT>(r.error));
    EXPECT_EQ(TaggedRequests(tag), 2);  // one per time-stamp

    xmlDocPtr doc = xmlReadMemory(r.text.data(), static_cast<int>(r.text.size()), nullptr, nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr);
    xmlNodePtr usp = Descendant(xmlDocGetRootElement(doc), "UnsignedSignatureProperties");
    // The order is part of the check: the references precede the values, and the second stamp
    // comes last.
    EXPECT_EQ(ChildNames(usp), (std::vector<std::string>{"SignatureTimeStamp", "CompleteCertificateRefsV2",
                                                         "CompleteRevocationRefs", "CertificateValues",
                                                         "RevocationValues", "SigAndRefsTimeStampV2"}));
    // Rebuilds the data under the second stamp: SignatureValue, then the first stamp and both
    // reference elements, each canonicalized on its own and joined with nothing between.
    // CertificateValues and RevocationValues stay out, and another order or a missing part would
    // make VerifyToken fail.
    std::string covered = IndependentExcC14N(Descendant(xmlDocGetRootElement(doc), "SignatureValue"));
    for (const char* name : {"SignatureTimeStamp", "CompleteCertificateRefsV2", "CompleteRevocationRefs"})
      covered += IndependentExcC14N(ChildNamed(usp, name));
    // Two EncapsulatedTimeStamp elements exist by now, and a search from usp would return the one
    // in SignatureTimeStamp, so the search starts inside SigAndRefsTimeStampV2.
    const std::vector<BYTE> token = DecodedText(Descendant(ChildNamed(usp, "SigAndRefsTimeStampV2"),
                                                           "EncapsulatedTimeStamp"));
    EXPECT_EQ(VerifyToken(c.family, token, covered), "");
    // The signer's own certificate is not carried; its CA's is.
    std::vector<std::vector<BYTE>> values;
    // Text nodes between the elements are skipped, so that each entry of values is one decoded
    // certificate.
    for (xmlNodePtr v = ChildNamed(usp, "CertificateValues")->children; v; v = v->next)
      if (v->type == XML_ELEMENT_NODE) values.push_back(DecodedText(v));
    EXPECT_EQ(std::count(values.begin(), values.end(), lb.cert(c.family, "signer").der()), 0);
    // A count of exactly one also rules out a CA certificate that is written twice, for example
    // once from the store and once from the chain.
    EXPECT_EQ(std::count(values.begin(), values.end(), ca.der()), 1);
    // OCSP references must be there because the signer of this form is checked by OCSP.
    EXPECT_NE(ChildNamed(ChildNamed(usp, "CompleteRevocationRefs"), "OCSPRefs"), nullptr);
    xmlFreeDoc(doc);
  }
}

// Option 0x1: the authority is not asked for its certificate, which the caller's store then supplies.
TEST_F(SignForms, WithoutTheAuthorityCertificateRequestTheCallersStoreSuppliesIt) {
  const Loopback& lb = Loopback::Get();
  CertContext signer = SignerWithKey("gost2012_256");
  CertContext ca = lb.cert("gost2012_256", "ca");
  CertContext authority = lb.cert("gost2012_256", "tsa");
  // The two stores differ only in the authority's certificate, so a different outcome of the two
  // calls can come only from it.
  MemoryStore caOnly({ca.get()});
  MemoryStore withAuthority({ca.get(), authority.get()});
  const std::string tsa = lb.url("tsa", "/gost2012_256");
  // The token arrives without its signer's certificate and caOnly does not have it either, so the
  // token's signer cannot be found and no document is returned.
  const Signed missing = Sign(XADES_T, signer.get(), tsa, caOnly.get(), nullptr, XADES_FLAG_NO_TSA_CERT_REQUEST);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(HrText(static_cast<HRESULT>(missing.error)), HrText(CRYPT_E_SIGNER_NOT_FOUND));
  EXPECT_EQ(missing.text, "");
  // Same flag, same address, larger store: the certificate is now found locally and signing
  // succeeds.
  const Signed supplied =
      Sign(XADES_T, signer.get(), tsa, withAuthority.get(), nullptr, XADES_FLAG_NO_TSA_CERT_REQUEST);
  EXPECT_TRUE(supplied.ok) << HrText(static_cast<HRESULT>(supplied.error));
}

}  // namespace
