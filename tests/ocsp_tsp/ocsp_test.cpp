// The OCSP client against the loopback responder: good, revoked and unknown certificates under SHA-1 and Streebog
// CertIDs, the responder certificate from the response and from stores, nonces, the response handler, single
// response checks, the responder authorisation function and transport faults.
#include <gtest/gtest.h>

#include <chrono>

#include "tessarin/base/Error.h"
#include "tessarin/ocsp/OcspAuthorization.h"
#include "tessarin/ocsp/OcspClient.h"
#include "tests/ocsp_tsp/loopback.h"

namespace {

using namespace tessarin::test;
using Tessarin::PKI::OCSP::Client::CRequest;
using Tessarin::PKI::OCSP::Client::CResponse;
namespace Ocsp = Tessarin::PKI::OCSP::Client;
namespace Pki = Tessarin::PKI;

// Dotted OIDs, the form in which put_SRCertIDFromCert takes the hash and get_algorithm returns it.
constexpr char kSha1[] = "1.3.14.3.2.26";
constexpr char kStreebog256[] = "1.2.643.7.1.1.2.2";

// Certificates are compared by their encoding, since two contexts of the same certificate have
// different addresses.
std::vector<BYTE> DerOf(PCCERT_CONTEXT c) { return std::vector<BYTE>(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded); }

// Export runs twice, first with a null buffer for the length and then to fill the bytes.
std::vector<BYTE> Exported(const CResponse& r) {
  return QueriedBytes([&](BYTE* der, DWORD* cb) { r.Export(der, cb); });
}

struct StatusCase {
  const char* family;
  const char* hashOid;  // nullptr: the default (SHA-1)
  const char* cert;
  const char* issuer;
  DWORD status;
};

class OcspStatusTest : public ::testing::TestWithParam<StatusCase> {};

// Takes one request through its whole life: the CertID is built, the address comes from the
// certificate, the response is looked up by certificate and by ID, its times and signature are
// checked, and an export followed by an import must give the same bytes.
TEST_P(OcspStatusTest, StatusFromTheAiaResponderVerifiesUnderItsCertificate) {
  const Loopback& lb = Loopback::Get();
  const StatusCase& c = GetParam();
  CertContext cert = lb.cert(c.family, c.cert);
  CertContext issuer = lb.cert(c.family, c.issuer);
  CertContext responder = lb.cert(c.family, "ocsp");

  CRequest req;
  req.put_SRCertIDFromCert(cert.get(), issuer.get(), 0, c.hashOid);
  // No address has been set, so this one can only come from the certificate's AIA extension.
  EXPECT_EQ(req.get_OCSPAddress().str(), Wide(lb.url("ocsp", std::string("/") + c.family)));
  req.put_Flags(Ocsp::RequestFlag_Nonce);
  const CResponse response = req.Send(false);

  EXPECT_EQ(response.get_Status(), Tessarin::PKI::OCSP::ResponseStatus_successful);
  const DWORD index = response.get_SRIndexByCert(cert.get(), issuer.get());
  ASSERT_NE(index, Ocsp::kNoSingleResponse);
  EXPECT_EQ(response.get_SRStatus(index), c.status);
  // The issuer was not asked about, so looking it up gives the marker value instead of an index.
  EXPECT_EQ(response.get_SRIndexByCert(issuer.get(), issuer.get()), Ocsp::kNoSingleResponse);

  const auto id = response.get_SRCertID(index);
  // A null hashOid in the table must come back as SHA-1, the default.
  EXPECT_STREQ(id.get_hashAlgorithm().get_algorithm(), c.hashOid ? c.hashOid : kSha1);
  EXPECT_EQ(response.get_SRIndexByCertID(id), index);
  const auto now = Tessarin::CDateTime::Now();
  // Allows the responder's clock to run up to two seconds ahead. An update time in the past gives
  // a negative difference, for instance -5000 for five seconds ago, and passes.
  EXPECT_LE((response.get_SRThisUpdate(index) - now).totalMilliseconds(), 2000);
  ASSERT_TRUE(response.get_SRNextUpdate(index).has_value());  // the responder answers with -ndays 1
  EXPECT_GT(*response.get_SRNextUpdate(index), now);
  EXPECT_LE((response.get_ProducedAt() - now).totalMilliseconds(), 2000);

  // No stores are given, so the certificate must come from the response itself.
  PCCERT_CONTEXT found = response.get_OCSPCertificate(nullptr, 0);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(DerOf(found), responder.der());
  EXPECT_EQ(response.Verify(found, nullptr), S_OK);
  // The checked certificate did not sign the response. The error says that the signer does not
  // match, which differs from the bad signature error of the tampered response below.
  EXPECT_EQ(response.Verify(cert.get(), nullptr), CRYPT_E_SIGNER_NOT_FOUND);

  const std::vector<BYTE> der = Exported(response);
  CResponse copy;
  // The copy is imported along with the request it answers. The index found in the original still
  // holds, because the bytes are the same.
  copy.Import(der.data(), static_cast<DWORD>(der.size()), &req);
  EXPECT_EQ(Exported(copy), der);
  EXPECT_EQ(copy.get_SRStatus(index), c.status);
}

// The CertID hash does not depend on the key algorithm: an RSA certificate is asked about under
// Streebog and a GOST one under SHA-1. The rows that ask about the ca under the root expect the
// status unknown.
INSTANTIATE_TEST_SUITE_P(
    FamiliesAndCertIdHashes, OcspStatusTest,
    ::testing::Values(StatusCase{"rsa", nullptr, "signer", "ca", Ocsp::CertStatus_good},
                      StatusCase{"rsa", kSha1, "revoked", "ca", Ocsp::CertStatus_revoked},
                      StatusCase{"rsa", kStreebog256, "signer", "ca", Ocsp::CertStatus_good},
                      StatusCase{"rsa", nullptr, "ca", "root", Ocsp::CertStatus_unknown},
                      StatusCase{"gost2012_256", kStreebog256, "signer", "ca", Ocsp::CertStatus_good},
                      StatusCase{"gost2012_256", kStreebog256, "revoked", "ca", Ocsp::CertStatus_revoked},
                      StatusCase{"gost2012_256", kSha1, "ca", "root", Ocsp::CertStatus_unknown},
                      StatusCase{"gost2012_512", "1.2.643.7.1.1.2.3", "revoked", "ca", Ocsp::CertStatus_revoked},
                      StatusCase{"gost2001", "1.2.643.2.2.9", "signer", "ca", Ocsp::CertStatus_good}));

// Asks about the family's signer certificate. The query string selects the responder's behaviour,
// and a fault leaves this function as the exception thrown by Send, which callers turn into a code
// with HrOf.
CResponse Ask(const std::string& family, const std::string& query, DWORD flags = 0) {
  const Loopback& lb = Loopback::Get();
  CertContext cert = lb.cert(family, "signer");
  CertContext issuer = lb.cert(family, "ca");
  CRequest req;
  req.put_SRCertIDFromCert(cert.get(), issuer.get(), 0, nullptr);
  // The explicit address takes the place of the one from the certificate, because the AIA address
  // has no room for the mode query.
  req.put_OCSPAddress(lb.wideUrl("ocsp", "/" + family + query).c_str());
  req.put_Flags(flags);
  // 1500 milliseconds, far below the 60 seconds of kSlowAnswer, so a delayed answer ends through
  // this timeout.
  req.put_Timeout(1500);
  return req.Send(false);
}

// Without a certificate in the response, the signer has to be searched for in the stores the
// caller passes. Both modes must lead to the same certificate.
TEST(OcspResponse, ResponderCertificateFromTheStoresWhenTheResponseCarriesNone) {
  const Loopback& lb = Loopback::Get();
  for (const char* mode : {"?mode=no-certs", "?mode=key-id"}) {
    SCOPED_TRACE(mode);
    const CResponse response = Ask("gost2012_256", mode);
    CertContext responder = lb.cert("gost2012_256", "ocsp");
    CertContext other = lb.cert("rsa", "ocsp");
    // The wrong responder is added before the right one, so taking the first certificate of the
    // store would not pass.
    MemoryStore store({other.get(), responder.get()});
    // The null entry checks that an empty slot in the array is skipped and the next store is still
    // searched.
    void* stores[] = {nullptr, store.get()};
    PCCERT_CONTEXT found = response.get_OCSPCertificate(stores, 2);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(DerOf(found), responder.der());
    EXPECT_EQ(response.Verify(found, nullptr), S_OK);
    EXPECT_EQ(response.Verify(other.get(), nullptr), CRYPT_E_SIGNER_NOT_FOUND);
  }
  // With neither embedded certificate nor stores the result is a null pointer, not an exception.
  EXPECT_EQ(Ask("gost2012_256", "?mode=no-certs").get_OCSPCertificate(nullptr, 0), nullptr);
}

TEST(OcspResponse, TamperedResponseDoesNotVerify) {
  const Loopback& lb = Loopback::Get();
  // Asking for a response without certificates leaves the signature at the end of the encoding,
  // where a byte can be changed without breaking the structure.
  std::vector<BYTE> der = Exported(Ask("rsa", "?mode=no-certs"));
  der[der.size() - 5] ^= 0x01;  // inside the signature, the last field without certificates
  CResponse tampered;
  tampered.Import(der.data(), static_cast<DWORD>(der.size()));
  // The responder still matches as signer, so the check gets as far as the signature. The
  // temporary certificate lives until the end of the whole expression, which covers the call.
  EXPECT_EQ(tampered.Verify(lb.cert("rsa", "ocsp").get(), nullptr), NTE_BAD_SIGNATURE);
}

// VerifySR looks at one entry of the response, for a given time and with the caller's own finding
// on whether the responder is authorised.
TEST(OcspResponse, VerifySingleResponse) {
  const CResponse response = Ask("rsa", "");
  // Taken after the response has arrived, so it falls inside the validity period of the entry.
  const FILETIME now = Tessarin::CDateTime::Now().getFileTime();
  const FILETIME before = (Tessarin::CDateTime::Now() - Tessarin::CDateTimeSpan::OneMinute()).getFileTime();
  // 60 * 25 minutes are 25 hours, one hour past the end of an answer that is valid for one day.
  const FILETIME later = (Tessarin::CDateTime::Now() + Tessarin::CDateTimeSpan::OneMinute() * (60 * 25)).getFileTime();
  struct Case {
    DWORD index;
    const FILETIME* time;
    bool authorised;
    HRESULT expected;
  };
  // A time before thisUpdate gives the same code as one after nextUpdate. The response has a
  // single entry, so index 1 is already out of range, as is the marker for "not found".
  for (const Case& c : {Case{0, nullptr, true, S_OK}, Case{0, &now, true, S_OK},
                        Case{0, nullptr, false, CERT_E_WRONG_USAGE}, Case{0, &before, true, CERT_E_EXPIRED},
                        Case{0, &later, true, CERT_E_EXPIRED}, Case{1, nullptr, true, E_INVALIDARG},
                        Case{Ocsp::kNoSingleResponse, nullptr, true, E_INVALIDARG}})
    EXPECT_EQ(HrText(response.VerifySR(c.index, c.time, c.authorised)), HrText(c.expected)) << c.index;
}

// A response is compared with the nonce of its request, and a mismatch ends Send with an
// exception; the check depends on the flag, not on what the responder returns.
TEST(OcspRequest, NonceMustBeEchoedWhenOneWasSent) {
  EXPECT_EQ(HrOf([] { Ask("rsa", "", Ocsp::RequestFlag_Nonce); }), S_OK);
  EXPECT_EQ(HrOf([] { Ask("rsa", "?mode=wrong-nonce", Ocsp::RequestFlag_Nonce); }), Ocsp::OCSP_E_NONCE_MISMATCH);
  EXPECT_EQ(HrOf([] { Ask("rsa", "?mode=wrong-nonce", 0); }), S_OK);  // nothing asked, nothing to compare
}

// Records how often it was called and which status it saw, then returns the answer it was built
// with.
class CountingHandler : public Ocsp::IResponseHandler {
 public:
  explicit CountingHandler(HRESULT answer) : answer_(answer) {}
  HRESULT OnResponse(const CResponse& response) override {
    ++calls;
    status = response.get_Status();
    return answer_;
  }
  int calls = 0;
  // Starts at a value other than 0, so the later check for 0 proves that the handler stored a
  // status.
  DWORD status = 99;

 private:
  HRESULT answer_;
};

TEST(OcspRequest, ResponseHandlerSeesTheResponseAndItsFailureEndsSend) {
  const Loopback& lb = Loopback::Get();
  CertContext cert = lb.cert("rsa", "signer");
  CertContext issuer = lb.cert("rsa", "ca");
  struct Case {
    HRESULT answer;
    HRESULT thrown;
  };
  // The handler's failure comes out of Send unchanged. The value 5 is no failing HRESULT but is
  // not S_OK either, and is treated as a Win32 code: HRESULT_FROM_WIN32(5) is 0x80070005.
  for (const Case& c : {Case{S_OK, S_OK}, Case{CERT_E_REVOCATION_FAILURE, CERT_E_REVOCATION_FAILURE},
                        Case{5, HRESULT_FROM_WIN32(5)}}) {
    // Declared before the request, so it is destroyed after it; the request is given just its
    // address.
    CountingHandler handler(c.answer);
    CRequest req;
    req.put_SRCertIDFromCert(cert.get(), issuer.get(), 0, nullptr);
    req.put_ResponseHandler(&handler);
    EXPECT_EQ(HrText(HrOf([&] { req.Send(false); })), HrText(c.thrown));
    EXPECT_EQ(handler.calls, 1);
    EXPECT_EQ(handler.status, 0u);
  }
}

// Faults of the transport, of the HTTP layer and of the response each have their own code. The
// later part covers requests that fail for want of a reachable server, an address or valid input.
TEST(OcspRequest, FaultsGiveClearCodesWithinTheTimeLimit) {
  const Loopback& lb = Loopback::Get();
  struct Case {
    const char* name;
    std::string query;
    HRESULT expected;
  };
  const std::vector<Case> cases = {
      {"no answer in time", "?mode=delay:" + std::to_string(kSlowAnswer.count()), Pki::kErrTimeout},
      {"garbage", "?mode=garbage", CRYPT_E_BAD_MSG},
      {"HTTP 500", "?mode=http:500", Pki::HResultFromHttpStatus(500)},
      {"unauthorized", "?mode=status:6", Ocsp::OCSP_E_NOT_SUCCESSFUL},
      {"connection dropped", "?mode=drop", Pki::kErrConnectionAborted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A steady clock is not moved by changes of the system time, so the bound measures the real
    // wait.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HrText(HrOf([&] { Ask("gost2012_256", c.query); })), HrText(c.expected));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kFaultBound);
  }

  CertContext cert = lb.cert("rsa", "signer");
  CertContext issuer = lb.cert("rsa", "ca");
  CRequest down;
  down.put_SRCertIDFromCert(cert.get(), issuer.get(), 0, nullptr);
  // Nothing listens on this port, so the connection is refused at once and must be told apart from
  // a timeout.
  down.put_OCSPAddress(Wide("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/rsa").c_str());
  EXPECT_EQ(HrOf([&] { down.Send(false); }), Pki::kErrCannotConnect);

  CRequest noAia;  // the root has no AIA and no address is set
  CertContext root = lb.cert("rsa", "root");
  // The root is its own issuer, which gives a complete CertID; the missing address is then the
  // sole reason to fail.
  noAia.put_SRCertIDFromCert(root.get(), root.get(), 0, nullptr);
  EXPECT_TRUE(noAia.get_OCSPAddress().str().empty());
  EXPECT_EQ(HrOf([&] { noAia.Send(false); }), Ocsp::OCSP_E_NO_ADDRESS);

  // This request has no CertID and no address; the expected code is that of the missing CertID.
  // The next call shows that index 1 is refused while nothing stands at index 0.
  CRequest empty;
  EXPECT_EQ(HrOf([&] { empty.Send(false); }), E_INVALIDARG);
  EXPECT_EQ(HrOf([&] { empty.put_SRCertIDFromCert(cert.get(), issuer.get(), 1, nullptr); }), E_INVALIDARG);
  EXPECT_EQ(HrOf([&] { empty.put_SRCertIDFromCert(cert.get(), issuer.get(), 0, "1.2.3"); }), NTE_BAD_ALGID);
}

// The responder's address still comes from the certificate; the proxy settings change the way to
// it. A good status shows that the request got through the proxy and was answered.
TEST(OcspRequest, ThroughTheProxyWithCredentials) {
  const Loopback& lb = Loopback::Get();
  CertContext cert = lb.cert("gost2012_512", "signer");
  CertContext issuer = lb.cert("gost2012_512", "ca");
  CRequest req;
  req.put_SRCertIDFromCert(cert.get(), issuer.get(), 0, nullptr);
  req.put_ProxyAddress(lb.wideUrl("proxy_auth", "").c_str());
  req.put_ProxyAuthType(Pki::AuthType_Basic);
  req.put_ProxyUserName(u"proxy-user");
  req.put_ProxyPassword(u"proxy-secret");
  const CResponse response = req.Send(false);
  EXPECT_EQ(response.get_SRStatus(response.get_SRIndexByCert(cert.get(), issuer.get())), Ocsp::CertStatus_good);
}

// A chain context of the given certificates, end first, as the chain engine would build it.
class FakeChain {
 public:
  // Elements are stored first and their addresses collected in a second loop, because push_back
  // may move the elements while the vector grows. The certificates are borrowed and must outlive
  // the chain.
  explicit FakeChain(const std::vector<PCCERT_CONTEXT>& certs) {
    for (PCCERT_CONTEXT c : certs) {
      elements_.push_back(CERT_CHAIN_ELEMENT{sizeof(CERT_CHAIN_ELEMENT), c, {}, nullptr, nullptr, nullptr, nullptr});
    }
    for (auto& e : elements_) pointers_.push_back(&e);
    simple_.cbSize = sizeof simple_;
    simple_.cElement = static_cast<DWORD>(pointers_.size());
    simple_.rgpElement = pointers_.data();
    // rgpChain is an array of pointers, so the single pointer needs a place of its own that lives
    // as long as context_.
    simplePtr_ = &simple_;
    context_.cbSize = sizeof context_;
    context_.cChain = 1;
    context_.rgpChain = &simplePtr_;
  }
  // The result points into this object's members and is valid only while the object stays alive
  // and in place.
  PCCERT_CHAIN_CONTEXT get() const { return &context_; }

 private:
  std::vector<CERT_CHAIN_ELEMENT> elements_;
  std::vector<PCERT_CHAIN_ELEMENT> pointers_;
  CERT_SIMPLE_CHAIN simple_{};
  PCERT_SIMPLE_CHAIN simplePtr_ = nullptr;
  CERT_CHAIN_CONTEXT context_{};
};

// The CertID comes from a real response and is set against made-up chains, once per hash. The
// responder counts as authorised if it is the CA named by the CertID or was issued by that CA.
TEST(IsOCSPAuthorized, TheIssuingCaOrAResponderItIssued) {
  const Loopback& lb = Loopback::Get();
  for (const char* hash : {kSha1, kStreebog256}) {
    SCOPED_TRACE(hash);
    CertContext signer = lb.cert("gost2012_256", "signer");
    CertContext ca = lb.cert("gost2012_256", "ca");
    CertContext root = lb.cert("gost2012_256", "root");
    CertContext ocsp = lb.cert("gost2012_256", "ocsp");
    CertContext rsaOcsp = lb.cert("rsa", "ocsp");
    CertContext rsaCa = lb.cert("rsa", "ca");
    CRequest req;
    req.put_SRCertIDFromCert(signer.get(), ca.get(), 0, hash);
    const CResponse response = req.Send(false);
    const auto id = response.get_SRCertID(response.get_SRIndexByCert(signer.get(), ca.get()));
    // The hashes are copied into vectors because the blobs in OCSP_CERT_ID need writable pointers.
    // The vectors must live as long as view, which points into them.
    std::vector<BYTE> nameHash(id.get_issuerNameHash().pbData(), id.get_issuerNameHash().pbData() + id.get_issuerNameHash().cbData());
    std::vector<BYTE> keyHash(id.get_issuerKeyHash().pbData(), id.get_issuerKeyHash().pbData() + id.get_issuerKeyHash().cbData());
    OCSP_CERT_ID view{};
    // The structure declares the OID as a plain char pointer, hence the cast.
    view.HashAlgorithm.pszObjId = const_cast<char*>(hash);
    view.IssuerNameHash = {static_cast<DWORD>(nameHash.size()), nameHash.data()};
    view.IssuerKeyHash = {static_cast<DWORD>(keyHash.size()), keyHash.data()};

    struct Case {
      const char* name;
      std::vector<PCCERT_CONTEXT> chain;
      BOOL expected;
    };
    // The last row puts the right CA above a responder that another CA issued: the place in the
    // chain is not enough, the certificates must really belong together.
    for (const Case& c : {Case{"delegated responder", {ocsp.get(), ca.get(), root.get()}, TRUE},
                          Case{"the CA itself", {ca.get(), root.get()}, TRUE},
                          Case{"the root above the CA", {root.get()}, FALSE},
                          Case{"another family's responder", {rsaOcsp.get(), rsaCa.get()}, FALSE},
                          Case{"responder listed under a CA that did not issue it", {rsaOcsp.get(), ca.get()}, FALSE}}) {
      FakeChain chain(c.chain);
      EXPECT_EQ(IsOCSPAuthorized(chain.get(), &view), c.expected) << c.name;
    }
    EXPECT_EQ(IsOCSPAuthorized(nullptr, &view), FALSE);
    // The chain begins with the right CA, but its hashes cannot be computed under an unknown
    // algorithm, so the answer is FALSE.
    view.HashAlgorithm.pszObjId = const_cast<char*>("1.2.3.4");
    FakeChain chain({ca.get()});
    EXPECT_EQ(IsOCSPAuthorized(chain.get(), &view), FALSE);
  }
}

}  // namespace
