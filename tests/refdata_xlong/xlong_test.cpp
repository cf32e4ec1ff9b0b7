// The referenced data of an X Long type 1 GOST signature as XadesSign writes it: every reference resolves, the
// signer's chain and revocation are validated from the evidence alone, and altered or missing evidence is refused.
#include <gtest/gtest.h>

#include <xades.h>

#include <libxml/parser.h>
#include <xmlsec/xmltree.h>

#include <functional>
#include <memory>
#include <string>

#include "ades-core/EvidenceMatch.h"
#include "ades-core/EvidencedValidation.h"
#include "ades-core/XadesReferencedData.h"
#include "cades/ChainStatusObservers.h"
#include "cades/ChainValidationBuilders.h"
#include "cades/RevocationCheckBuilder.h"
#include "cades/SignaturePolicy.h"
#include "support/XmlNamespaces.h"
#include "tests/common/thrown_hresult.h"
#include "tests/ocsp_tsp/loopback.h"
#include "tests/xades_longforms/stamp_checks.h"
#include "xades/SignedProperties.h"

namespace {

using namespace tessarin::test;

constexpr char kFamily[] = "gost2012_256";
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// An X Long type 1 signature of a small document by the family's signer (its key imported from the PFX file).
std::string SignXLong() {
  const Loopback& lb = Loopback::Get();
  std::vector<BYTE> pfx = ReadBytes(lb.file(kFamily, "signer_pfx"));
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(pfx.size()), pfx.data()};
  HCERTSTORE imported = PFXImportCertStore(&blob, u"tessarin-test", 0);
  const std::vector<BYTE> signerDer = lb.cert(kFamily, "signer").der();
  PCCERT_CONTEXT signer = nullptr;
  for (PCCERT_CONTEXT c = nullptr; imported && !signer && (c = CertEnumCertificatesInStore(imported, c));)
    if (std::vector<BYTE>(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded) == signerDer)
      signer = CertDuplicateCertificateContext(c);
  CertContext ca = lb.cert(kFamily, "ca");
  MemoryStore store({ca.get()});
  const std::u16string tsa = lb.wideUrl("tsa", std::string("/") + kFamily);
  XADES_TSA_PARA tsaPara{sizeof tsaPara, tsa.c_str(), nullptr, nullptr, nullptr};
  XADES_SIGN_PARA para{};
  para.cbSize = sizeof para;
  para.dwSignatureType = XADES_X_LONG_TYPE_1;
  para.pSignerCert = signer;
  para.hAdditionalStore = store.get();
  para.pTsaPara = &tsaPara;
  XML_SIGN_PARA signPara{sizeof signPara, &para};
  const std::string document = "<Invoice><Line>1</Line></Invoice>";
  CRYPT_DATA_BLOB* out = nullptr;
  const BOOL ok = XadesSign(&signPara, nullptr, FALSE, reinterpret_cast<const BYTE*>(document.data()),
                            static_cast<DWORD>(document.size()), &out);
  CertFreeCertificateContext(signer);
  if (imported) CertCloseStore(imported, 0);
  if (!ok || !out) throw std::runtime_error("XadesSign failed: " + HrText(static_cast<HRESULT>(GetLastError())));
  std::string text(reinterpret_cast<const char*>(out->pbData), out->cbData);
  XadesFreeBlob(out);
  return text;
}

const std::string& SignedDocument() {
  static const std::string text = SignXLong();
  return text;
}

// The signed document parsed afresh, with its one signature's properties, their record and its two flags.
class CVerification {
 public:
  // edit may change the parsed document before the evidence is read.
  explicit CVerification(const std::function<void(xmlNodePtr unsignedProperties)>& edit = {}) {
    const std::string& text = SignedDocument();
    doc_ = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
    xmlNodePtr signature = xmlSecFindNode(xmlDocGetRootElement(doc_), X("Signature"), X(kDsNamespace));
    xmlNodePtr usp = GetSignatureProperties(signature, false);
    if (!usp) throw std::runtime_error("no unsigned properties");
    if (edit) edit(usp);
    Tessarin::ASN1::COtherCertID reference;
    if (FAILED(ExtractSigningCertificateReference(signature, reference))) throw std::runtime_error("no reference");
    CXmlNodeList certRefs, revRefs, certValues, revValues;
    GetUnsignedAttributesCertRefs(usp, certRefs);
    GetUnsignedAttributesRevRefs(usp, revRefs);
    GetUnsignedAttributesCertValues(usp, certValues);
    GetUnsignedAttributesRevValues(usp, revValues);
    CertContext signer = Loopback::Get().cert(kFamily, "signer");
    PCCERT_CONTEXT keyInfo = signer.get();
    hr = ThrownHResult([&] {
      ExtractReferencedValidationDataXades(record, reference, &keyInfo, usp, certRefs, revRefs, certValues, revValues,
                                           &status, nullptr, nullptr, certRefList_, revRefList_, certValueList_,
                                           revValueList_);
    });
  }
  ~CVerification() { xmlFreeDoc(doc_); }

  // The signer's chain validated as the X Long policy demands, from the evidence alone (valuesOnly and refsOnly).
  HRESULT ValidateSigner(DWORD* stage) {
    record->valuesOnly = record->refsOnly = 1;
    SignaturePolicy policy;
    SignaturePolicy::SetDefaultsXLongType1(policy);
    CPolicyValidationParams params;
    params.policy = &policy;
    CStoreHolder additional;
    additional.open(CERT_STORE_PROV_MEMORY, 0, nullptr, 0, 0, nullptr);
    const CEvidencedValidation validation(record.get(), additional, nullptr, 0);
    const CEvidenceMatch match(record.get());
    CChainValidationProcess process(validation);
    process.validationQueue().push(CSingleChain());
    process.validationQueue().push(CChainStatus(0, 0xFFFFFFFF));
    process.validationQueue().push(match);
    const CNestedChainValidationBuilder responderChains(&params);
    const CChainRevocationCheckBuilder checks(CCrlCheck(validation, match),
                                              COcspCheck(validation, match, responderChains, nullptr, 0, 0, 0, 0));
    process.revocationQueue().push(*checks.buildObserver(policy.signerRevReq));
    CertContext signer = Loopback::Get().cert(kFamily, "signer");
    return process.validateChain(signer.get(), nullptr, nullptr, stage);
  }

  std::unique_ptr<ReferencedValidationData> record;
  DWORD status = 0;
  HRESULT hr = S_OK;

 private:
  xmlDocPtr doc_;
  Tessarin::ASN1::COtherCertIDList certRefList_;
  Tessarin::PKI::CAdES::CCompleteRevocationRefs revRefList_;
  Tessarin::ASN1::CCertificateValues certValueList_;
  Tessarin::PKI::CAdES::CRevocationValues revValueList_;
};

// The first descendant element of node with that local name in the XAdES namespace, or NULL.
xmlNodePtr Find(xmlNodePtr node, const char* name) {
  return xmlSecFindNode(node, X(name), X(kXades132Namespace));
}

// Replaces the first character of the DigestValue inside the first element called container.
void AlterDigest(xmlNodePtr usp, const char* container) {
  xmlNodePtr element = Find(usp, container);
  xmlNodePtr value = element ? xmlSecFindNode(element, X("DigestValue"), X(kDsNamespace)) : nullptr;
  if (!value) throw std::runtime_error(std::string("no DigestValue in ") + container);
  xmlChar* text = xmlNodeGetContent(value);
  std::string altered(reinterpret_cast<const char*>(text));
  xmlFree(text);
  altered[0] = altered[0] == 'A' ? 'B' : 'A';
  xmlNodeSetContent(value, X(altered.c_str()));
}

class XLong : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TrustRoot(kFamily);
    SignedDocument();
    // From here on the machine holds the root and nothing else: every other certificate must come from the
    // signature.
    for (const char16_t* name : {u"My", u"CA", u"AddressBook"}) {
      HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, name);
      for (PCCERT_CONTEXT c; store && (c = CertEnumCertificatesInStore(store, nullptr)) != nullptr;)
        CertDeleteCertificateFromStore(c);
      for (PCCRL_CONTEXT c; store && (c = CertEnumCRLsInStore(store, nullptr)) != nullptr;) CertDeleteCRLFromStore(c);
      if (store) CertCloseStore(store, 0);
    }
  }
};

TEST_F(XLong, EveryReferenceResolvesAndTheSignerValidatesFromTheEvidence) {
  CVerification v;
  ASSERT_EQ(v.hr, S_OK) << HrText(v.hr);
  EXPECT_EQ(v.status, 4u);
  EXPECT_FALSE(v.record->referencedOcsp.empty());
  DWORD stage = 99;
  EXPECT_EQ(v.ValidateSigner(&stage), S_OK);
  EXPECT_EQ(stage, 0u);
}

TEST_F(XLong, AlteredOrMissingEvidenceIsRefused) {
  const struct {
    const char* name;
    std::function<void(xmlNodePtr)> edit;
  } cases[] = {
      {"altered CRLRef DigestValue", [](xmlNodePtr usp) { AlterDigest(usp, "CRLRef"); }},
      {"altered OCSPRef DigestValue", [](xmlNodePtr usp) { AlterDigest(usp, "OCSPRef"); }},
      {"altered Cert DigestValue", [](xmlNodePtr usp) { AlterDigest(usp, "CertRefs"); }},
      {"no OCSP value",
       [](xmlNodePtr usp) {
         xmlNodePtr value = Find(usp, "EncapsulatedOCSPValue");
         xmlUnlinkNode(value);
         xmlFreeNode(value);
       }},
      {"no CA certificate value",
       [](xmlNodePtr usp) {
         // The first certificate value is the CA's (the signer's is not carried among the values).
         xmlNodePtr value = Find(usp, "EncapsulatedX509Certificate");
         xmlUnlinkNode(value);
         xmlFreeNode(value);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CVerification v(c.edit);
    EXPECT_EQ(v.hr, kNotFound) << HrText(v.hr);
    EXPECT_FALSE(v.record);
  }
}

}  // namespace
