// The time-stamped forms on a signature that xmlsec has signed: the signature time-stamp (the token over the
// canonical SignatureValue, its authority's chain evidence moved into the token), the long-term references and
// values of the signer's chain, and the SigAndRefs time-stamp. Checked against the loopback servers, libxml2's own
// canonicaliser and the openssl command line.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ades-core/InitialEvidence.h"
#include "ades-core/SignerCertAttributes.h"
#include "cades/ChainValidationProcess.h"
#include "support/CryptStringConverters.h"
#include "support/Results.h"
#include "support/XadesAttributes.h"
#include "tessarin/ocsp/OcspClient.h"
#include "tests/common/test_env.h"
#include "tests/common/thrown_hresult.h"
#include "tests/ocsp_tsp/loopback.h"
#include "tests/xades_longforms/stamp_checks.h"
#include "xades/CertificateValuesQuery.h"
#include "xades/LongTermValues.h"
#include "xades/SigAndRefsTimestamp.h"
#include "xades/StampChainStore.h"
#include "xades/SignatureTimestamp.h"
#include "xades/TimestampDecoding.h"
#include "xades/XmlInit.h"

namespace {

using namespace tessarin::test;
using Tessarin::PKI::TSP::Client::CStamp;

struct Family {
  const char* name;
  const char* hashOid;
  const char* digest;  // openssl's name of the hash
};
const Family kFamilies256{"gost2012_256", "1.2.643.7.1.1.2.2", "md_gost12_256"};
const Family kFamilies512{"gost2012_512", "1.2.643.7.1.1.2.3", "md_gost12_512"};

std::string Base64Of(const std::vector<BYTE>& der) {
  CStringA text;
  BinaryToStringA(der.data(), static_cast<DWORD>(der.size()), CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, text);
  return text.str();
}

// The first word after a field name of openssl's structure print.
std::string PrintedField(const std::string& printed, const std::string& field) {
  const size_t at = printed.find(field);
  if (at == std::string::npos) return "(no " + field + ")";
  const size_t start = printed.find_first_not_of(" \n", at + field.size());
  return printed.substr(start, printed.find_first_of(" \n", start) - start);
}

// The certificates of the certificate-values attribute of a token's signer, in order.
std::vector<std::vector<BYTE>> TokenCertificateValues(const std::vector<BYTE>& token) {
  HCRYPTMSG message = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr);
  EXPECT_TRUE(CryptMsgUpdate(message, token.data(), static_cast<DWORD>(token.size()), TRUE));
  CStringA buffer;
  XADES_BLOB_ARRAY* array = nullptr;
  CadesMsgGetCertificateValuesImplEx(GetUnauthAttr(message, 0, buffer), &array);
  std::vector<std::vector<BYTE>> certificates;
  for (DWORD i = 0; i < array->cBlob; ++i)
    certificates.emplace_back(array->rgBlob[i].pbData, array->rgBlob[i].pbData + array->rgBlob[i].cbData);
  FreeBlobArray(&array);
  CryptMsgClose(message);
  return certificates;
}

// A signature as xmlsec leaves it before the unsigned properties are added: SignatureValue, the signer's
// certificate in KeyInfo, and empty UnsignedSignatureProperties. The document declares a namespace that the
// signature does not use (exclusive canonicalisation leaves it out).
class SignedDocument {
 public:
  explicit SignedDocument(const std::string& family) {
    const std::string signer = Base64Of(Loopback::Get().cert(family, "signer").der());
    const std::string xml =
        "<doc xmlns:unused='urn:unused'><ds:Signature xmlns:ds='http://www.w3.org/2000/09/xmldsig#' Id='sig-1'>"
        "<ds:SignedInfo/><ds:SignatureValue>c2lnbmF0dXJlIHZhbHVl\nYnl0ZXM=</ds:SignatureValue>"
        "<ds:KeyInfo><ds:X509Data><ds:X509Certificate>" + signer + "</ds:X509Certificate></ds:X509Data></ds:KeyInfo>"
        "<ds:Object><xades:QualifyingProperties xmlns:xades='http://uri.etsi.org/01903/v1.3.2#' Target='#sig-1'>"
        "<xades:UnsignedProperties><xades:UnsignedSignatureProperties/></xades:UnsignedProperties>"
        "</xades:QualifyingProperties></ds:Object></ds:Signature></doc>";
    EXPECT_EQ(doc.Import(xml.data(), static_cast<DWORD>(xml.size())), S_OK);
    signature = ChildNamed(xmlDocGetRootElement(doc.document), "Signature");
    signatureValue = ChildNamed(signature, "SignatureValue");
    usp = GetSignatureProperties(signature, false);
  }

  CXmlDoc doc;
  xmlNodePtr signature = nullptr;
  xmlNodePtr signatureValue = nullptr;
  xmlNodePtr usp = nullptr;
};

// The collectors of one signing call: the CRL store and stored responses, and the evidence sink over them.
struct CallEvidence {
  explicit CallEvidence(const char* hashOid) : sink(hashOid, OpenStore(), &responses) {}
  static CStoreHolder OpenStore() {
    CStoreHolder store;
    EXPECT_EQ(store.open(CERT_STORE_PROV_MEMORY, 0, nullptr, 0, 0, nullptr), S_OK);
    return store;
  }
  COcspResponseList responses;
  CInitialEvidenceProxy sink;
};

// The authority's endpoint record for a URL.
struct Endpoint {
  explicit Endpoint(const std::string& url) : address(Wide(url)) {}
  std::u16string address;
  XADES_ENDPOINT_PARA para{sizeof(XADES_ENDPOINT_PARA), address.c_str(), nullptr};
};

class LongForms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    libxml2_init();
    for (const char* f : {"gost2012_256", "gost2012_512", "rsa"}) TrustRoot(f);
  }

  // A store with the family's CA certificate, as a caller supplies the intermediate certificates.
  static MemoryStore CaStore(const std::string& family) {
    CertContext ca = Loopback::Get().cert(family, "ca");
    return MemoryStore({ca.get()});
  }

  static HRESULT Stamp(SignedDocument& d, const Family& f, const XADES_ENDPOINT_PARA* tsa, HCERTSTORE store,
                       CallEvidence& evidence, CStamp& stamp, DWORD certReq = 1, BYTE requestFlag = 0,
                       const XADES_ENDPOINT_PARA* proxy = nullptr) {
    return ThrownHResult([&] {
      MakeXAdES_T(d.signature, d.usp, &d.doc, {d.signatureValue}, f.hashOid, tsa, proxy, store, nullptr,
                  &evidence.sink, &stamp, certReq, requestFlag, 0);
    });
  }
};

TEST_F(LongForms, SignatureTimeStampCoversTheCanonicalSignatureValueAndCarriesItsAuthoritysEvidence) {
  const Loopback& lb = Loopback::Get();
  for (const Family& f : {kFamilies256, kFamilies512}) {
    SCOPED_TRACE(f.name);
    SignedDocument d(f.name);
    CallEvidence evidence(f.hashOid);
    MemoryStore ca = CaStore(f.name);
    const std::string tag = UniqueTag();
    Endpoint tsa(lb.url("tsa", std::string("/") + f.name + "?" + tag));
    CStamp stamp;
    ASSERT_EQ(HrText(Stamp(d, f, &tsa.para, ca.get(), evidence, stamp)), HrText(S_OK));
    EXPECT_EQ(TaggedRequests(tag), 1);

    ASSERT_EQ(ChildNames(d.usp), std::vector<std::string>{"SignatureTimeStamp"});
    xmlNodePtr stampNode = ChildNamed(d.usp, "SignatureTimeStamp");
    EXPECT_EQ(ChildNames(stampNode), (std::vector<std::string>{"CanonicalizationMethod", "EncapsulatedTimeStamp"}));
    xmlNodePtr method = ChildNamed(stampNode, "CanonicalizationMethod");
    EXPECT_STREQ(reinterpret_cast<const char*>(method->ns->prefix), "ds");
    xmlChar* algorithm = xmlGetProp(method, reinterpret_cast<const xmlChar*>("Algorithm"));
    EXPECT_STREQ(reinterpret_cast<const char*>(algorithm), "http://www.w3.org/2001/10/xml-exc-c14n#");
    xmlFree(algorithm);
    xmlNodePtr encapsulated = ChildNamed(stampNode, "EncapsulatedTimeStamp");
    EXPECT_STREQ(reinterpret_cast<const char*>(encapsulated->ns->href), "http://uri.etsi.org/01903/v1.3.2#");
    xmlChar* text = xmlNodeGetContent(encapsulated);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text)).find_first_of(" \r\n"), std::string::npos);
    xmlFree(text);

    // The token verifies over the canonical form that libxml2 makes on its own, which leaves out the document's
    // unused namespace.
    const std::string canonical = IndependentExcC14N(d.signatureValue);
    EXPECT_EQ(canonical.find("unused"), std::string::npos);
    const std::vector<BYTE> token = DecodedText(encapsulated);
    EXPECT_EQ(VerifyToken(f.name, token, canonical), "");

    // The written token holds the four evidence attributes and neither certificates nor CRLs; the caller's copy is
    // the token as the authority sent it, with the authority's certificate.
    const std::string printed = PrintToken(token);
    for (const char* attribute : {"(1.2.840.113549.1.9.16.2.21)", "(1.2.840.113549.1.9.16.2.22)",
                                  "(1.2.840.113549.1.9.16.2.23)", "(1.2.840.113549.1.9.16.2.24)"})
      EXPECT_NE(printed.find(attribute), std::string::npos) << attribute;
    EXPECT_EQ(PrintedField(printed, "certificates:"), "<ABSENT>");
    EXPECT_EQ(PrintedField(printed, "crls:"), "<ABSENT>");
    EXPECT_EQ(TokenCertificateValues(token), (std::vector<std::vector<BYTE>>{lb.cert(f.name, "tsa").der(),
                                                                          lb.cert(f.name, "ca").der(),
                                                                          lb.cert(f.name, "root").der()}));
    EXPECT_NE(stamp.get_Certificates(), nullptr);
    EXPECT_NE(QueriedBytes([&](BYTE* b, DWORD* cb) { stamp.Export(b, cb); }), token);
  }
}

TEST_F(LongForms, WithoutTheAuthorityCertificateInTheTokenTheCallersCopyIsUsed) {
  const Loopback& lb = Loopback::Get();
  const Family& f = kFamilies256;
  Endpoint tsa(lb.url("tsa", "/gost2012_256"));
  CertContext ca = lb.cert(f.name, "ca");
  CertContext authority = lb.cert(f.name, "tsa");
  MemoryStore caOnly({ca.get()});
  MemoryStore withAuthority({ca.get(), authority.get()});
  struct Case {
    const char* what;
    HCERTSTORE store;
    HRESULT expected;
  } cases[] = {
      {"the authority's certificate nowhere", caOnly.get(), CRYPT_E_SIGNER_NOT_FOUND},
      {"the authority's certificate in the caller's store", withAuthority.get(), S_OK},
  };
  for (const Case& c : cases) {
    SignedDocument d(f.name);
    CallEvidence evidence(f.hashOid);
    CStamp stamp;
    EXPECT_EQ(HrText(Stamp(d, f, &tsa.para, c.store, evidence, stamp, 0)), HrText(c.expected)) << c.what;
    EXPECT_EQ(stamp.get_Certificates(), nullptr) << c.what;  // the request did not ask for the certificate
  }
}

TEST_F(LongForms, AuthorityFaultsEndTheStampEachWithItsOwnCode) {
  const Loopback& lb = Loopback::Get();
  const Family& f = kFamilies256;
  const std::string url = lb.url("tsa", "/gost2012_256");
  namespace Pki = Tessarin::PKI;
  namespace Tsp = Tessarin::PKI::TSP::Client;
  struct Case {
    const char* what;
    std::string url;
    BYTE requestFlag;
    HRESULT expected;
  } cases[] = {
      {"down", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/gost2012_256", 0, Pki::kErrCannotConnect},
      {"slow", url + "?mode=delay:" + std::to_string(kSlowAnswer.count()), 0, Pki::kErrTimeout},
      {"garbage", url + "?mode=garbage", 0, CRYPT_E_BAD_MSG},
      {"wrong imprint", url + "?mode=wrong-imprint", 0, Tsp::TSP_E_IMPRINT_MISMATCH},
      {"wrong nonce", url + "?mode=wrong-nonce", 1, Tsp::TSP_E_NONCE_MISMATCH},
      {"not granted", url + "?mode=status:2", 0, Tsp::TSP_E_NOT_GRANTED},
  };
  MemoryStore ca = CaStore(f.name);
  for (const Case& c : cases) {
    SignedDocument d(f.name);
    CallEvidence evidence(f.hashOid);
    Endpoint tsa(c.url);
    CStamp stamp;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HrText(Stamp(d, f, &tsa.para, ca.get(), evidence, stamp, 1, c.requestFlag)), HrText(c.expected))
        << c.what;
    // The client's 30 s limit ends the slow answer long before the server would send it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kSlowAnswer - std::chrono::seconds(15)) << c.what;
    EXPECT_EQ(ChildNamed(ChildNamed(d.usp, "SignatureTimeStamp"), "EncapsulatedTimeStamp"), nullptr) << c.what;
  }
}

TEST_F(LongForms, AuthorityReachedWithBasicAuthenticationOverTlsAndThroughTheProxy) {
  const Loopback& lb = Loopback::Get();
  const Family& f = kFamilies256;
  const std::string tls = "https://127.0.0.1:" + std::to_string(lb.port("tsa_tls")) + "/gost2012_256";
  XADES_AUTH_INFO basic{sizeof(XADES_AUTH_INFO), Tessarin::PKI::AuthType_Basic, u"alice", u"s3cret", nullptr};
  Endpoint proxy(lb.url("proxy", ""));
  struct Case {
    const char* what;
    std::string url;
    XADES_AUTH_INFO* auth;
    const XADES_ENDPOINT_PARA* proxy;
  } cases[] = {
      {"Basic authentication", lb.url("tsa", "/gost2012_256?auth=alice:s3cret"), &basic, nullptr},
      {"TLS", tls, nullptr, nullptr},
      {"proxy", lb.url("tsa", "/gost2012_256"), nullptr, &proxy.para},
  };
  MemoryStore ca = CaStore(f.name);
  for (const Case& c : cases) {
    SignedDocument d(f.name);
    CallEvidence evidence(f.hashOid);
    Endpoint tsa(c.url);
    tsa.para.pAuthInfo = c.auth;
    CStamp stamp;
    EXPECT_EQ(HrText(Stamp(d, f, &tsa.para, ca.get(), evidence, stamp, 1, 0, c.proxy)), HrText(S_OK)) << c.what;
  }
}

// The certificates that a signature carries, in their order, and the store of a stamp chain made of them.
TEST_F(LongForms, CertificatesCarriedByTheSignatureInTheirOrder) {
  const Loopback& lb = Loopback::Get();
  const Family& f = kFamilies256;
  Endpoint tsa(lb.url("tsa", "/gost2012_256"));
  SignedDocument d(f.name);
  CallEvidence evidence(f.hashOid);
  MemoryStore ca = CaStore(f.name);
  CStamp stamp;
  ASSERT_EQ(HrText(Stamp(d, f, &tsa.para, ca.get(), evidence, stamp)), HrText(S_OK));

  // A second stamp whose token is no Base64, then CertificateValues with a value that is no Base64 and, after
  // another kind of element, a value that is not read.
  const auto add = [](xmlNodePtr parent, const char* name, const std::string& text) {
    xmlNodePtr node = xmlNewChild(parent, parent->ns, reinterpret_cast<const xmlChar*>(name), nullptr);
    xmlNodeAddContent(node, reinterpret_cast<const xmlChar*>(text.c_str()));
    return node;
  };
  add(add(d.usp, "SignatureTimeStamp", ""), "EncapsulatedTimeStamp", "*broken*");
  xmlNodePtr values = add(d.usp, "CertificateValues", "");
  add(values, "EncapsulatedX509Certificate", Base64Of(lb.cert(f.name, "ca").der()));
  add(values, "EncapsulatedX509Certificate", "*not base64*");
  add(values, "EncapsulatedX509Certificate", Base64Of(lb.cert(f.name, "root").der()));
  add(values, "OtherCertificate", "");
  add(values, "EncapsulatedX509Certificate", Base64Of(lb.cert(f.name, "tsa").der()));

  XADES_BLOB_ARRAY* array = nullptr;
  ASSERT_EQ(HrText(GetCertificateValuesFromOneSignatureImpl(d.signature, &d.doc, &array)), HrText(S_OK));
  std::vector<std::vector<BYTE>> carried;
  for (DWORD i = 0; i < array->cBlob; ++i)
    carried.emplace_back(array->rgBlob[i].pbData, array->rgBlob[i].pbData + array->rgBlob[i].cbData);
  FreeBlobArray(&array);
  std::vector<std::vector<BYTE>> expected;
  for (const char* name : {"signer", "tsa", "ca", "root", "ca", "root"}) expected.push_back(lb.cert(f.name, name).der());
  EXPECT_EQ(carried, expected);

  // The stamp chain store holds each of them once, beside the caller's store.
  CStoreHolder chainStore;
  CertContext other = lb.cert("rsa", "root");
  MemoryStore callers({other.get()});
  BuildStampChainStore(chainStore, &d.doc, d.signature, callers.get(), nullptr);
  int count = 0;
  for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(chainStore, c)) != nullptr;) ++count;
  EXPECT_EQ(count, 5);
  EXPECT_EQ(HrText(ThrownHResult([&] { BuildStampChainStore(chainStore, nullptr, nullptr, nullptr, nullptr); })),
            HrText(E_FAIL));
}

}  // namespace
