// The time-stamped forms on a signature that xmlsec has signed: the signature time-stamp (the token over the
// canonical SignatureValue, its authority's chain evidence moved into the token), the long-term references and
// values of the signer's chain, and the SigAndRefs time-stamp. Checked against the loopback servers, libxml2's own
// canonicaliser and the openssl command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "ades-core/CadesMsgGetSigningCertId.h"
#include "ades-core/InitialEvidence.h"
#include "ades-core/SignerCertAttributes.h"
#include "cades/ChainValidationProcess.h"
#include "support/CryptStringConverters.h"
#include "support/Results.h"
#include "support/XadesAttributes.h"
#include "tessarin/ocsp/OcspClient.h"
#include "tests/common/test_env.h"
#include "tests/common/thrown_hresult.h"
#include "tests/common/trace_capture.h"
#include "tests/ocsp_tsp/loopback.h"
#include "tests/revocation/revocation_support.h"
#include "tests/xades_longforms/sign_call.h"
#include "tests/xades_longforms/stamp_checks.h"
#include "xades/CertificateValuesQuery.h"
#include "xades/LongTermValues.h"
#include "xades/SigAndRefsTimestamp.h"
#include "xades/StampChainStore.h"
#include "xades/StampRequest.h"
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

// A store with the family's CA certificate, as a caller supplies the intermediate certificates.
MemoryStore CaStore(const std::string& family) {
  CertContext ca = Loopback::Get().cert(family, "ca");
  return MemoryStore({ca.get()});
}

class LongForms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    libxml2_init();
    for (const char* f : {"gost2012_256", "gost2012_512", "rsa"}) TrustRoot(f);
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
    // The authority's chain comes first (the evidence of its revocation checks may follow).
    std::vector<std::vector<BYTE>> values = TokenCertificateValues(token);
    values.resize(std::min<size_t>(values.size(), 3));
    EXPECT_EQ(values, (std::vector<std::vector<BYTE>>{lb.cert(f.name, "tsa").der(), lb.cert(f.name, "ca").der(),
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

// A token whose signature does not verify is refused before its authority's chain is walked: nothing it supplies
// reaches the evidence or drives a revocation fetch.
TEST_F(LongForms, AnUnverifiedTokenNeverHasItsAuthorityChainValidated) {
  const Loopback& lb = Loopback::Get();
  const Family& f = kFamilies256;
  Endpoint tsa(lb.url("tsa", "/gost2012_256"));
  const CStamp sent = RequestTimestamp("stamped bytes", f.hashOid, &tsa.para, nullptr, true, 0);
  std::vector<BYTE> der = QueriedBytes([&](BYTE* b, DWORD* cb) { sent.Export(b, cb); });
  std::vector<BYTE> tampered = der;
  tampered.back() ^= 0x01;  // the last byte of the token is one of its signature's
  struct Case {
    const char* what;
    const std::vector<BYTE>& token;
    HRESULT expected;
    size_t entries;
  } cases[] = {
      {"token as sent", der, S_OK, 4},  // the authority's chain and its OCSP responder
      {"signature changed", tampered, NTE_BAD_SIGNATURE, 0},
  };
  MemoryStore ca = CaStore(f.name);
  for (const Case& c : cases) {
    CStamp stamp;
    stamp.Import(c.token.data(), static_cast<DWORD>(c.token.size()), nullptr);
    CStoreHolder chainStore;
    BuildStampChainStore(chainStore, nullptr, nullptr, ca.get(), stamp.get_Certificates());
    CallEvidence evidence(f.hashOid);
    CStampChainCheck check;
    check.endCertificateMode = kRevocationModeOcspThenCrl;
    check.verifyTime = check.policyTime = stamp.get_Time().getFileTime();
    EXPECT_EQ(HrText(ThrownHResult([&] { CheckStampAuthority(stamp, chainStore, evidence.sink, check, "test"); })),
              HrText(c.expected))
        << c.what;
    EXPECT_EQ(evidence.sink.impl()->pool().entries().size(), c.entries) << c.what;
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
  // KeyInfo's signer, the token's evidence (the authority's chain and the responder that vouched for the
  // authority), then the CertificateValues read.
  for (const char* name : {"signer", "tsa", "ca", "root", "ocsp", "ca", "root"})
    expected.push_back(lb.cert(f.name, name).der());
  EXPECT_EQ(carried, expected);

  // The stamp chain store holds each of them once, beside the caller's store.
  CStoreHolder chainStore;
  CertContext other = lb.cert("rsa", "root");
  MemoryStore callers({other.get()});
  BuildStampChainStore(chainStore, &d.doc, d.signature, callers.get(), nullptr);
  int count = 0;
  for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(chainStore, c)) != nullptr;) ++count;
  EXPECT_EQ(count, 6);
  EXPECT_EQ(HrText(ThrownHResult([&] { BuildStampChainStore(chainStore, nullptr, nullptr, nullptr, nullptr); })),
            HrText(E_FAIL));
}

// The signer's chain collected into its own sink, as the X Long type 1 signer validation leaves it: the chain's
// certificates, the signer's OCSP response and the CA's CRL, and for the root a CRL reference whose issuer name
// needs escaping in XML text and which has no CRL number.
struct SignerEvidence {
  explicit SignerEvidence(const Family& f) : evidence(f.hashOid) {
    const Loopback& lb = Loopback::Get();
    CertContext signer = lb.cert(f.name, "signer");
    MemoryStore ca = CaStore(f.name);
    CInitialValidation initial;
    EXPECT_EQ(initial.additional.attach(ca.get()), S_OK);
    // A process with the sink alone collects the chain; the revocation evidence is then added as the checks add it.
    CChainValidationProcess process(initial);
    process.validationQueue().push(evidence.sink);
    EXPECT_EQ(HrText(process.validateChain(signer.get(), nullptr, nullptr, nullptr)), HrText(S_OK));

    CertContext caCert = lb.cert(f.name, "ca");
    Tessarin::PKI::OCSP::Client::CRequest request;
    request.put_SRCertIDFromCert(signer.get(), caCert.get(), 0, nullptr);
    ocsp = request.Send(false);
    EXPECT_EQ(evidence.sink.appendOcspResponse(ocsp, signer.get()), S_OK);
    crl = ReadBytes(lb.file(f.name, "root_crl"));
    PCCRL_CONTEXT crlContext =
        CertCreateCRLContext(X509_ASN_ENCODING, crl.data(), static_cast<DWORD>(crl.size()));
    EXPECT_NE(crlContext, nullptr);
    EXPECT_EQ(evidence.sink.appendCrl(crlContext, caCert.get()), S_OK);
    CertFreeCRLContext(crlContext);

    static const BYTE kEscapedName[] = {0x30, 0x15, 0x31, 0x13, 0x30, 0x11, 0x06, 0x03, 0x55, 0x04, 0x03, 0x0C, 0x0A,
                                        'R',  '&',  'D',  ' ',  '<',  'L',  'a',  'b',  's',  '>'};
    Tessarin::PKI::CAdES::CCrlIdentifier identifier;
    identifier.crlissuer = Tessarin::CBlob(kEscapedName, sizeof kEscapedName);
    identifier.crlIssuedTime = Tessarin::CDateTime(2026, 1, 2, 3, 4, 5, 0, 0);
    Tessarin::PKI::CAdES::CCrlValidatedID rootRef;
    rootRef.crlHash = Tessarin::ASN1::COtherHash(Tessarin::ASN1::COtherHashAlgAndValue(
        Tessarin::CBlob(std::vector<BYTE>(32, 0xAB)), Tessarin::ASN1::CAlgorithmIdentifier(f.hashOid)));
    rootRef.put_crlIdentifier(&identifier);
    Tessarin::PKI::CAdES::CCRLListID rootRefs;
    rootRefs.push_back(rootRef);
    CertContext root = lb.cert(f.name, "root");
    const_cast<CValidationData&>(evidence.sink.impl()->pool()).attachRevocationRefs(root.get(), &rootRefs, nullptr);
    GetOtherCertID(signerId, Tessarin::CBlob(signer.der()), Tessarin::ASN1::CAlgorithmIdentifier(f.hashOid), true);
  }

  CallEvidence evidence;
  Tessarin::PKI::OCSP::Client::CResponse ocsp;
  std::vector<BYTE> crl;
  Tessarin::ASN1::COtherCertID signerId;
};

std::string DigestValueHex(xmlNodePtr digestParent) { return Hex(DecodedText(ChildNamed(digestParent, "DigestValue"))); }

std::string AttributeOf(xmlNodePtr node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

std::string TextOf(xmlNodePtr node) {
  xmlChar* value = xmlNodeGetContent(node);
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

TEST_F(LongForms, ReferencesAndValuesOfTheSignerChainThenTheSigAndRefsTimeStampOverThem) {
  const Loopback& lb = Loopback::Get();
  for (const Family& f : {kFamilies256, kFamilies512}) {
    SCOPED_TRACE(f.name);
    SignedDocument d(f.name);
    CallEvidence callEvidence(f.hashOid);
    MemoryStore ca = CaStore(f.name);
    Endpoint tsa(lb.url("tsa", std::string("/") + f.name));
    CStamp stamp;
    ASSERT_EQ(HrText(Stamp(d, f, &tsa.para, ca.get(), callEvidence, stamp)), HrText(S_OK));
    SignerEvidence signer(f);
    ASSERT_EQ(HrText(ThrownHResult([&] { MakeXAdES_X_Long(d.usp, signer.evidence.sink, signer.signerId); })),
              HrText(S_OK));

    // Re-read from the serialised document: what another reader gets.
    CStringA text;
    d.doc.Export(text);
    SignedDocument reread(f.name);
    ASSERT_EQ(reread.doc.Import(text.GetString(), static_cast<DWORD>(text.GetLength())), S_OK);
    reread.signature = ChildNamed(xmlDocGetRootElement(reread.doc.document), "Signature");
    reread.signatureValue = ChildNamed(reread.signature, "SignatureValue");
    xmlNodePtr usp = GetSignatureProperties(reread.signature, false);
    EXPECT_EQ(ChildNames(usp), (std::vector<std::string>{"SignatureTimeStamp", "CompleteCertificateRefsV2",
                                                         "CompleteRevocationRefs", "CertificateValues",
                                                         "RevocationValues"}));

    // Certificate references: the CA and the root, not the signer, each digest that of the certificate.
    xmlNodePtr certRefs = ChildNamed(ChildNamed(usp, "CompleteCertificateRefsV2"), "CertRefs");
    std::vector<std::string> digests;
    for (xmlNodePtr cert = certRefs->children; cert; cert = cert->next) {
      if (cert->type != XML_ELEMENT_NODE) continue;
      EXPECT_EQ(ChildNames(cert), (std::vector<std::string>{"CertDigest", "IssuerSerialV2"}));
      xmlNodePtr digest = ChildNamed(cert, "CertDigest");
      EXPECT_EQ(AttributeOf(ChildNamed(digest, "DigestMethod"), "Algorithm"),
                std::string("urn:ietf:params:xml:ns:qvxmlsec:algorithms:gostr34112012-") +
                    (f.hashOid == kFamilies256.hashOid ? "256" : "512"));
      digests.push_back(DigestValueHex(digest));
    }
    EXPECT_EQ(digests, (std::vector<std::string>{OpensslDigest(f.digest, lb.cert(f.name, "ca").der()),
                                                 OpensslDigest(f.digest, lb.cert(f.name, "root").der())}));

    // Revocation references: CRLRefs before OCSPRefs although the signer's OCSP entry comes first in the pool.
    xmlNodePtr revRefs = ChildNamed(usp, "CompleteRevocationRefs");
    EXPECT_EQ(ChildNames(revRefs), (std::vector<std::string>{"CRLRefs", "OCSPRefs"}));
    xmlNodePtr revocationValues = ChildNamed(usp, "RevocationValues");
    const std::vector<BYTE> ocspValue = DecodedText(ChildNamed(ChildNamed(revocationValues, "OCSPValues"),
                                                               "EncapsulatedOCSPValue"));
    const std::vector<BYTE> crlValue =
        DecodedText(ChildNamed(ChildNamed(revocationValues, "CRLValues"), "EncapsulatedCRLValue"));
    EXPECT_EQ(crlValue, signer.crl);
    xmlNodePtr ocspRef = ChildNamed(ChildNamed(revRefs, "OCSPRefs"), "OCSPRef");
    EXPECT_EQ(ChildNames(ocspRef), (std::vector<std::string>{"OCSPIdentifier", "DigestAlgAndValue"}));
    EXPECT_EQ(DigestValueHex(ChildNamed(ocspRef, "DigestAlgAndValue")), OpensslDigest(f.digest, ocspValue));
    xmlNodePtr identifier = ChildNamed(ocspRef, "OCSPIdentifier");
    EXPECT_NE(TextOf(ChildNamed(ChildNamed(identifier, "ResponderID"), "ByName")).find("CN="), std::string::npos);
    EXPECT_NE(TextOf(ChildNamed(identifier, "ProducedAt")).find('T'), std::string::npos);

    std::vector<xmlNodePtr> crlRefs;
    for (xmlNodePtr c = ChildNamed(revRefs, "CRLRefs")->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE) crlRefs.push_back(c);
    ASSERT_EQ(crlRefs.size(), 2u);
    EXPECT_EQ(DigestValueHex(ChildNamed(crlRefs[0], "DigestAlgAndValue")), OpensslDigest(f.digest, signer.crl));
    xmlNodePtr caCrlId = ChildNamed(crlRefs[0], "CRLIdentifier");
    EXPECT_EQ(ChildNames(caCrlId), (std::vector<std::string>{"Issuer", "IssueTime", "Number"}));
    xmlNodePtr rootCrlId = ChildNamed(crlRefs[1], "CRLIdentifier");
    EXPECT_EQ(ChildNames(rootCrlId), (std::vector<std::string>{"Issuer", "IssueTime"}));
    EXPECT_EQ(TextOf(ChildNamed(rootCrlId, "Issuer")), "CN=R&D \\<Labs\\>");  // RFC 4514 escapes
    EXPECT_EQ(TextOf(ChildNamed(rootCrlId, "IssueTime")), "2026-01-02T03:04:05Z");

    std::vector<std::vector<BYTE>> values;
    for (xmlNodePtr c = ChildNamed(usp, "CertificateValues")->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE) values.push_back(DecodedText(c));
    EXPECT_EQ(values, (std::vector<std::vector<BYTE>>{lb.cert(f.name, "ca").der(), lb.cert(f.name, "root").der()}));

    // The SigAndRefs token covers SignatureValue, the signature time-stamp and both reference properties, in this
    // order, and keeps the certificates the authority sent.
    const CXmlNodeList covered{reread.signatureValue, ChildNamed(usp, "SignatureTimeStamp"),
                               ChildNamed(usp, "CompleteCertificateRefsV2"), revRefs};
    const std::string tag = UniqueTag();
    Endpoint sigAndRefsTsa(lb.url("tsa", std::string("/") + f.name + "?" + tag));
    ASSERT_EQ(HrText(ThrownHResult([&] {
                MakeXAdES_X_Long_Type_1(reread.signature, usp, &reread.doc, covered, f.hashOid, &sigAndRefsTsa.para,
                                        nullptr, ca.get(), nullptr, 0, 0);
              })),
              HrText(S_OK));
    EXPECT_EQ(TaggedRequests(tag), 1);
    xmlNodePtr sigAndRefs = ChildNamed(usp, "SigAndRefsTimeStampV2");
    EXPECT_EQ(ChildNames(sigAndRefs), (std::vector<std::string>{"CanonicalizationMethod", "EncapsulatedTimeStamp"}));
    std::string data;
    for (xmlNodePtr node : covered) data += IndependentExcC14N(node);
    const std::vector<BYTE> token = DecodedText(ChildNamed(sigAndRefs, "EncapsulatedTimeStamp"));
    EXPECT_EQ(VerifyToken(f.name, token, data), "");
    EXPECT_NE(PrintedField(PrintToken(token), "certificates:"), "<ABSENT>");
  }
}

TEST_F(LongForms, ReferencesThatCannotBeWrittenFail) {
  const Family& f = kFamilies256;
  SignedDocument d(f.name);
  SignerEvidence signer(f);
  Tessarin::ASN1::COtherCertID stranger;
  GetOtherCertID(stranger, Tessarin::CBlob(Loopback::Get().cert("rsa", "signer").der()),
                 Tessarin::ASN1::CAlgorithmIdentifier(f.hashOid), true);
  EXPECT_EQ(HrText(ThrownHResult([&] { MakeXAdES_X_Long(d.usp, signer.evidence.sink, stranger); })),
            HrText(E_UNEXPECTED));

  // Evidence under a hash that has no GOST digest-method URI.
  const Family sha256{"gost2012_256", "2.16.840.1.101.3.4.2.1", "sha256"};
  SignedDocument other(f.name);
  SignerEvidence foreign(sha256);
  EXPECT_EQ(HrText(ThrownHResult([&] { MakeXAdES_X_Long(other.usp, foreign.evidence.sink, foreign.signerId); })),
            HrText(E_INVALIDARG));
  EXPECT_EQ(HrText(ThrownHResult([&] { MakeXAdES_X_Long(nullptr, foreign.evidence.sink, foreign.signerId); })),
            HrText(E_INVALIDARG));
}

// Requests of one signature: one to the authority per time-stamp, and the signer's status asked once, by OCSP only,
// in X Long type 1 and never in T. The signer is a copy of the family's whose CRL and OCSP addresses carry a tag.
TEST_F(LongForms, EachSignatureAsksTheAuthorityOncePerStampAndTheSignersResponderOnce) {
  const Loopback& lb = Loopback::Get();
  struct Case {
    const char* what;
    DWORD type;
    int stamps;
    int statusRequests;
  } cases[] = {{"T", XADES_T, 1, 0}, {"X Long type 1", XADES_X_LONG_TYPE_1, 2, 1}};
  MemoryStore ca = CaStore(kFamily);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tag = Tag(std::string("longforms-") + (c.stamps == 1 ? "t" : "xl"));
    CertContext signer = IssueLike("signer", CrlUrl(tag), OcspUrl(tag));
    GiveSignerKey(kFamily, signer.get());
    const std::string tsaTag = UniqueTag();
    const Signed r = Sign(c.type, signer.get(), lb.url("tsa", std::string("/") + kFamily + "?" + tsaTag), ca.get());
    ASSERT_TRUE(r.ok) << HrText(static_cast<HRESULT>(r.error));
    EXPECT_EQ(TaggedRequests(tsaTag), c.stamps);
    EXPECT_EQ(TaggedHits(tag, "ocsp"), c.statusRequests);
    EXPECT_EQ(TaggedHits(tag, "http"), 0);
  }
}


// The signer's response signed by ocsp_root, a responder issued by the root and so not authorised for the CA's
// certificates: the X Long type 1 signer check refuses it at the responder's chain policy, with the
// OCSP-authorised option and without it, since the responder chain policy always judges the responder's authority.
// The CA's regular responder is accepted either way.
TEST_F(LongForms, XLongType1SignerAnsweredByAnUnauthorisedResponderFailsWithOrWithoutTheAuthorisedOption) {
  const Loopback& lb = Loopback::Get();
  struct Case {
    const char* responder;
    DWORD option;
    HRESULT expected;
  } cases[] = {{"ocsp", 0, S_OK},
               {"ocsp", XADES_USE_OCSP_AUTHORIZED_POLICY, S_OK},
               {"ocsp_root", 0, CERT_E_WRONG_USAGE},
               {"ocsp_root", XADES_USE_OCSP_AUTHORIZED_POLICY, CERT_E_WRONG_USAGE}};
  MemoryStore ca = CaStore(kFamily);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.responder) + (c.option ? " with the option" : " without the option"));
    const std::string tag = Tag(std::string("authorised-") + c.responder + (c.option ? "-on" : "-off"));
    CertContext signer = IssueLike("signer", CrlUrl(tag), OcspUrl(tag, std::string("&mode=responder:") + c.responder));
    GiveSignerKey(kFamily, signer.get());
    TraceCapture trace;
    const Signed r = Sign(XADES_X_LONG_TYPE_1 | c.option, signer.get(), lb.url("tsa", std::string("/") + kFamily),
                          ca.get());
    EXPECT_EQ(TaggedHits(tag, "ocsp"), 1);
    if (c.expected == S_OK) {
      EXPECT_TRUE(r.ok) << HrText(static_cast<HRESULT>(r.error));
      EXPECT_NE(r.text, "");
      continue;
    }
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(HrText(static_cast<HRESULT>(r.error)), HrText(c.expected));
    EXPECT_EQ(r.text, "");
    const bool refusedByResponderPolicy =
        std::any_of(trace.records.begin(), trace.records.end(), [](const Captured& t) {
          return t.prefix.find("/COcspPolicyVerification::verifyExtraStatus/") != std::string::npos &&
                 t.message == "Exception thrown: _hr\n";
        });
    EXPECT_TRUE(refusedByResponderPolicy);
  }
}

}  // namespace
