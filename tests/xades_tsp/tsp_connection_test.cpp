// The caller's authority and proxy records applied to real requests against the loopback time-stamp authority and
// proxies (which fields count under each size, authentication types, which client certificate is presented), and
// tokens of the authority read back from stamp elements.
#include <gtest/gtest.h>

#include <string>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "support/CryptStringConverters.h"
#include "tests/ocsp_tsp/loopback.h"
#include "xades/TimestampDecoding.h"
#include "xades/TspConnection.h"

namespace {

using namespace tessarin::test;
using Tessarin::PKI::TSP::Client::CRequest;

// On a platform with 8-byte pointers this is 24 bytes: the size at 0, the address at 8, the
// authentication pointer at 16. A declared size of 16 therefore ends just before the
// authentication pointer, and a size of 8 ends before the address. The shortened records below
// rest on these offsets, so reordering the fields would change what those cases test.
constexpr DWORD kEndpointFull = sizeof(XADES_ENDPOINT_PARA);
// By the same count this is 32 bytes: size at 0, type at 4, user name at 8, password at 16,
// certificate at 24. A size of 4 cuts off the type and everything after it, while 16 keeps the
// user name but not the password.
constexpr DWORD kAuthFull = sizeof(XADES_AUTH_INFO);
constexpr char kSha256[] = "2.16.840.1.101.3.4.2.1";
const BYTE kData[] = {'d', 'a', 't', 'a'};

// Sends one stamp request with both records applied and gives its outcome as an HRESULT, so a case
// can compare a refusal like a value. A null proxy stands for a request without a proxy record.
// The records have to be applied before Send, which runs inside HrOf.
HRESULT Send(const XADES_ENDPOINT_PARA* tsa, const XADES_ENDPOINT_PARA* proxy) {
  CRequest request;
  request.put_DataHashAlg(kSha256);
  request.AddData(kData, sizeof kData);
  request.put_Timeout(5000);
  ApplyTsaConnectionPara(request, tsa);
  ApplyTspProxyPara(request, proxy);
  return HrOf([&] { request.Send(false); });
}

TEST(TsaConnectionPara, AuthenticationFieldsCountOnlyWithinTheirSizes) {
  const Loopback& lb = Loopback::Get();
  // The address itself names the credentials the loopback authority asks for, and the records
  // below carry the same pair. A refusal therefore comes from a field that was left out, not from
  // a wrong password.
  const std::u16string basic = lb.wideUrl("tsa", "/rsa?auth=alice:s3cret");
  const HRESULT denied = Tessarin::PKI::HResultFromHttpStatus(401);
  struct Case {
    const char* what;
    DWORD endpointSize;
    DWORD authSize;
    DWORD authType;
    HRESULT expected;
  } cases[] = {
      {"whole records", kEndpointFull, kAuthFull, Tessarin::PKI::AuthType_Basic, S_OK},
      {"type 0 is never set: no Basic without a scheme", kEndpointFull, kAuthFull, 0, denied},
      {"authentication record too short for its type", kEndpointFull, 4, Tessarin::PKI::AuthType_Basic, denied},
      {"password outside the authentication record", kEndpointFull, 16, Tessarin::PKI::AuthType_Basic, denied},
      {"endpoint too short for its authentication", 16, kAuthFull, Tessarin::PKI::AuthType_Basic, denied},
  };
  for (const Case& c : cases) {
    // Each field is filled in even when the declared size excludes it. A reader that ignored the
    // size would find a good password and wrongly get S_OK in the short cases.
    XADES_AUTH_INFO auth{c.authSize, c.authType, u"alice", u"s3cret", nullptr};
    XADES_ENDPOINT_PARA tsa{c.endpointSize, basic.c_str(), &auth};
    EXPECT_EQ(HrText(Send(&tsa, nullptr)), HrText(c.expected)) << c.what;
  }
  // Size 8 ends where the address pointer begins, so the request has no address to go to. The
  // check asks for some failure and leaves its code open.
  XADES_ENDPOINT_PARA tooShortForAddress{8, basic.c_str(), nullptr};
  EXPECT_LT(Send(&tooShortForAddress, nullptr), 0);
}

TEST(TspProxyPara, ProxyAuthenticationUnderTheSizeRules) {
  const Loopback& lb = Loopback::Get();
  const std::u16string tsaUrl = lb.wideUrl("tsa", "/rsa");
  const std::u16string proxyUrl = lb.wideUrl("proxy_auth", "");
  // The authority asks for no credentials here, which leaves the proxy's answer as the thing that
  // differs between the three requests.
  XADES_ENDPOINT_PARA tsa{kEndpointFull, tsaUrl.c_str(), nullptr};
  const HRESULT refused = Tessarin::PKI::HResultFromHttpStatus(407);
  XADES_AUTH_INFO auth{kAuthFull, Tessarin::PKI::AuthType_Basic, u"proxy-user", u"proxy-secret", nullptr};

  XADES_ENDPOINT_PARA withAuth{kEndpointFull, proxyUrl.c_str(), &auth};
  EXPECT_EQ(HrText(Send(&tsa, &withAuth)), HrText(S_OK));
  XADES_ENDPOINT_PARA withoutAuth{kEndpointFull, proxyUrl.c_str(), nullptr};
  EXPECT_EQ(HrText(Send(&tsa, &withoutAuth)), HrText(refused));
  // The pointer to valid credentials is set, but at offset 16 it lies just past the declared 16
  // bytes. The result must equal that of the record with no credentials: the proxy's 407.
  XADES_ENDPOINT_PARA authOutsideRecord{16, proxyUrl.c_str(), &auth};
  EXPECT_EQ(HrText(Send(&tsa, &authOutsideRecord)), HrText(refused));
}

// The certificate context of a PFX file's end certificate, its key in a new key container of the user.
CertContext ImportPfx(const Loopback& lb, const std::string& family) {
  // A PFX may hold issuer certificates too, so the end certificate is recognised by comparing its
  // DER with that of the family's signer.
  const std::vector<BYTE> end = lb.cert(family, "signer").der();
  std::vector<BYTE> bytes = ReadBytes(lb.file(family, "signer_pfx"));
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
  HCERTSTORE store = PFXImportCertStore(&blob, u"tessarin-test", 0);
  if (!store) return CertContext();
  PCCERT_CONTEXT found = nullptr;
  PCCERT_CONTEXT c = nullptr;
  // CertEnumCertificatesInStore frees the context passed to it. The match is therefore duplicated
  // to get a reference of its own, and testing found first stops the loop before c is passed on
  // again.
  while (!found && (c = CertEnumCertificatesInStore(store, c)) != nullptr)
    if (std::vector<BYTE>(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded) == end)
      found = CertDuplicateCertificateContext(c);
  // After a match c is still held and needs this release; after a full pass without one it is
  // null.
  if (c) CertFreeCertificateContext(c);
  // With flag 0 the store's memory lives on until its last context is freed, so found stays valid
  // after the close.
  CertCloseStore(store, 0);
  return CertContext(found);
}

TEST(TspProxyPara, TheAuthorityClientCertificateIsNeverReplacedByTheProxyOne) {
  const Loopback& lb = Loopback::Get();
  CertContext root = lb.cert("rsa", "root");
  // The authority is reached over https in this test, so its root has to be trusted by the current
  // user before the first request.
  HCERTSTORE rootStore = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"Root");
  ASSERT_NE(rootStore, nullptr);
  ASSERT_TRUE(CertAddCertificateContextToStore(rootStore, root.get(), CERT_STORE_ADD_ALWAYS, nullptr));
  CertCloseStore(rootStore, 0);

  const std::u16string tlsClient = Wide("https://127.0.0.1:" + std::to_string(lb.port("tsa_tls_client")) + "/rsa");
  const std::u16string proxyUrl = lb.wideUrl("proxy", "");
  CertContext accepted = ImportPfx(lb, "rsa");
  ASSERT_NE(accepted.get(), nullptr);
  CertContext withoutKey = lb.cert("gost2012_256", "signer");  // no key container: unusable for TLS

  // Type 0 and null names leave the certificate as the one credential in the record.
  XADES_AUTH_INFO tsaAuth{kAuthFull, 0, nullptr, nullptr, accepted.get()};
  XADES_AUTH_INFO proxyAuth{kAuthFull, 0, nullptr, nullptr, withoutKey.get()};
  XADES_ENDPOINT_PARA tsa{kEndpointFull, tlsClient.c_str(), &tsaAuth};
  XADES_ENDPOINT_PARA proxy{kEndpointFull, proxyUrl.c_str(), &proxyAuth};
  // Success is the proof: the proxy record's certificate has no key, so presenting it instead of
  // the authority's would have failed the handshake.
  EXPECT_EQ(HrText(Send(&tsa, &proxy)), HrText(S_OK));

  // Without a certificate of the authority's own, the proxy record's is the one presented.
  XADES_ENDPOINT_PARA tsaWithoutCertificate{kEndpointFull, tlsClient.c_str(), nullptr};
  XADES_AUTH_INFO proxyGood{kAuthFull, 0, nullptr, nullptr, accepted.get()};
  XADES_ENDPOINT_PARA proxyWithGood{kEndpointFull, proxyUrl.c_str(), &proxyGood};
  EXPECT_EQ(HrText(Send(&tsaWithoutCertificate, &proxyWithGood)), HrText(S_OK));
  // The reverse check. The error about the missing key shows that the proxy record's certificate
  // really was picked up, which success alone in the line above could not tell apart from a server
  // that asks for none.
  EXPECT_EQ(HrText(Send(&tsaWithoutCertificate, &proxy)), HrText(CRYPT_E_NO_KEY_PROPERTY));
}

TEST(DecodeTimestamp, TokenOfTheStampElementWhateverItsLineBreaks) {
  const Loopback& lb = Loopback::Get();
  CRequest request;
  request.put_TSAAddress(lb.wideUrl("tsa", "/gost2012_256").c_str());
  request.put_DataHashAlg("1.2.643.7.1.1.2.2");
  request.AddData(kData, sizeof kData);
  const Tessarin::PKI::TSP::Client::CStamp sent = request.Send(false);
  // These bytes are the reference: the decoded stamp must export exactly the same DER.
  const std::vector<BYTE> der = QueriedBytes([&](BYTE* b, DWORD* cb) { sent.Export(b, cb); });
  CStringA base64;
  ASSERT_EQ(BinaryToStringA(der.data(), static_cast<DWORD>(der.size()), CRYPT_STRING_BASE64, base64), S_OK);
  // Blanks are added around the text as well, so the decoder has to skip white space at both ends
  // and between the lines.
  const std::string folded = " " + base64.str() + "\r\n ";  // CRYPT_STRING_BASE64 folds lines with CR LF

  struct Case {
    const char* what;
    std::string inner;
    bool decoded;
  } cases[] = {
      {"token", "<xades:EncapsulatedTimeStamp>" + folded + "</xades:EncapsulatedTimeStamp>", true},
      {"no token element", "<xades:Other>" + folded + "</xades:Other>", false},
      {"token element of another namespace", "<x:EncapsulatedTimeStamp xmlns:x='urn:x'>" + folded +
                                                 "</x:EncapsulatedTimeStamp>", false},
      {"empty token element", "<xades:EncapsulatedTimeStamp/>", false},
      {"no Base64", "<xades:EncapsulatedTimeStamp>*not base64*</xades:EncapsulatedTimeStamp>", false},
  };
  // A false result means that no token could be taken from the element, and it has to come back
  // without an exception, since nothing here would catch one.
  for (const Case& c : cases) {
    const std::string xml = "<xades:SignatureTimeStamp xmlns:xades='http://uri.etsi.org/01903/v1.3.2#'>" + c.inner +
                            "</xades:SignatureTimeStamp>";
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr) << c.what;
    // A new stamp for each case keeps a token decoded earlier from passing for the result of a
    // later one.
    Tessarin::PKI::TSP::Client::CStamp stamp;
    EXPECT_EQ(DecodeTimestamp(xmlDocGetRootElement(doc), stamp), c.decoded) << c.what;
    if (c.decoded) EXPECT_EQ(QueriedBytes([&](BYTE* b, DWORD* cb) { stamp.Export(b, cb); }), der);
    xmlFreeDoc(doc);
  }

  // Base64 of something that is no token: the client's own failure.
  const std::string xml = "<xades:SignatureTimeStamp xmlns:xades='http://uri.etsi.org/01903/v1.3.2#'>"
                          "<xades:EncapsulatedTimeStamp>AAECAwQF</xades:EncapsulatedTimeStamp></xades:SignatureTimeStamp>";
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
  Tessarin::PKI::TSP::Client::CStamp stamp;
  // The text is valid Base64, so decoding gets as far as reading the token. That failure arrives
  // as a negative HRESULT through HrOf, unlike the false returned for text that is not Base64.
  EXPECT_LT(HrOf([&] { DecodeTimestamp(xmlDocGetRootElement(doc), stamp); }), 0);
  xmlFreeDoc(doc);
}

}  // namespace
