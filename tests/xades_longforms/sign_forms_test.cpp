// XAdES-T and X Long type 1 signatures made by XadesSign with the loopback time-stamp authority and OCSP
// responder: what is written, what each request costs, and that a failing authority or responder leaves no
// document.
#include <gtest/gtest.h>

#include <xades.h>

#include <libxml/parser.h>

#include <string>
#include <vector>

#include "tessarin/http/HttpTransport.h"
#include "tests/ocsp_tsp/loopback.h"
#include "tests/xades_longforms/stamp_checks.h"

namespace {

using namespace tessarin::test;

const std::string kDocument = "<Invoice xmlns:unused='urn:unused'><Line>1</Line></Invoice>";

// The family's signer from its PFX file, its key in a new key container of the user.
CertContext SignerWithKey(const std::string& family) {
  const Loopback& lb = Loopback::Get();
  const std::vector<BYTE> end = lb.cert(family, "signer").der();
  std::vector<BYTE> bytes = ReadBytes(lb.file(family, "signer_pfx"));
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
  HCERTSTORE store = PFXImportCertStore(&blob, u"tessarin-test", 0);
  PCCERT_CONTEXT found = nullptr;
  for (PCCERT_CONTEXT c = nullptr; store && !found && (c = CertEnumCertificatesInStore(store, c)) != nullptr;)
    if (std::vector<BYTE>(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded) == end) {
      found = CertDuplicateCertificateContext(c);
      CertFreeCertificateContext(c);
    }
  if (store) CertCloseStore(store, 0);
  return CertContext(found);
}

struct Signed {
  BOOL ok = FALSE;
  DWORD error = 0;
  std::string text;
};

Signed Sign(DWORD type, PCCERT_CONTEXT signer, const std::string& tsaUrl, HCERTSTORE store,
            XADES_ENDPOINT_PARA* ocspProxy = nullptr) {
  const std::u16string address = Wide(tsaUrl);
  XADES_TSA_PARA tsa{sizeof tsa, address.c_str(), nullptr, nullptr, nullptr};
  XADES_SIGN_PARA para{};
  para.cbSize = sizeof para;
  para.dwSignatureType = type;
  para.pSignerCert = signer;
  para.hAdditionalStore = store;
  para.pTsaPara = &tsa;
  para.pOcspProxyPara = ocspProxy;
  XML_SIGN_PARA signPara{sizeof signPara, &para};
  CRYPT_DATA_BLOB* blob = nullptr;
  Signed result;
  SetLastError(0);
  result.ok = XadesSign(&signPara, nullptr, FALSE, reinterpret_cast<const BYTE*>(kDocument.data()),
                        static_cast<DWORD>(kDocument.size()), &blob);
  result.error = GetLastError();
  if (blob) {
    result.text.assign(reinterpret_cast<const char*>(blob->pbData), blob->cbData);
    XadesFreeBlob(blob);
  }
  return result;
}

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
    const std::string tag = UniqueTag();
    const Signed r = Sign(XADES_T, signer.get(), lb.url("tsa", std::string("/") + family + "?" + tag), store.get());
    ASSERT_TRUE(r.ok) << HrText(static_cast<HRESULT>(r.error));
    EXPECT_EQ(TaggedRequests(tag), 1);

    xmlDocPtr doc = xmlReadMemory(r.text.data(), static_cast<int>(r.text.size()), nullptr, nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr);
    xmlNodePtr usp = Descendant(xmlDocGetRootElement(doc), "UnsignedSignatureProperties");
    ASSERT_NE(usp, nullptr);
    EXPECT_EQ(ChildNames(usp), std::vector<std::string>{"SignatureTimeStamp"});
    const std::vector<BYTE> token = DecodedText(Descendant(usp, "EncapsulatedTimeStamp"));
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
  const Signed noAuthority = Sign(XADES_T, signer.get(), down, store.get());
  EXPECT_FALSE(noAuthority.ok);
  EXPECT_EQ(HrText(static_cast<HRESULT>(noAuthority.error)), HrText(Tessarin::PKI::kErrCannotConnect));
  EXPECT_EQ(noAuthority.text, "");

  // The X Long type 1 signer is checked by OCSP only: with its responder out of reach (OCSP requests go through a
  // proxy where nothing listens) and the CRL server up, signing fails.
  const std::u16string nowhere = Wide("http://127.0.0.1:" + std::to_string(ClosedPort()));
  XADES_ENDPOINT_PARA ocspProxy{sizeof ocspProxy, nowhere.c_str(), nullptr};
  const Signed noResponder =
      Sign(XADES_X_LONG_TYPE_1, signer.get(), lb.url("tsa", "/gost2012_256"), store.get(), &ocspProxy);
  EXPECT_FALSE(noResponder.ok);
  EXPECT_NE(noResponder.error, 0u);
  EXPECT_EQ(noResponder.text, "");
}

}  // namespace
