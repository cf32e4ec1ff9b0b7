// The time-stamp client against the loopback TSA: every family and imprint hash, the token's accessors checked
// against the openssl command line, binding to the request, authentication, proxies and transport faults.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <latch>
#include <thread>

#include "tessarin/asn1/DerCodec.h"
#include "tessarin/base/Blob.h"
#include "tessarin/base/Error.h"
#include "tessarin/tsp/TspClient.h"
#include "tests/common/test_env.h"
#include "tests/ocsp_tsp/loopback.h"

namespace {

using namespace tessarin::test;
using Tessarin::PKI::TSP::Client::CRequest;
using Tessarin::PKI::TSP::Client::CStamp;
namespace Tsp = Tessarin::PKI::TSP::Client;
namespace Pki = Tessarin::PKI;

// The default payload of MakeRequest. The openssl comparison writes the same string to a file, so
// both sides hash identical bytes.
const std::string kData = "<ds:SignatureValue>canonical bytes to be stamped</ds:SignatureValue>";

// One hash algorithm under three names: the OID given to the request and read back from the token,
// the digest option of the openssl command line, and the ALG_ID the stamp reports. The three must
// agree, since the stamp test checks a token against each of them.
struct HashCase {
  const char* oid;
  const char* opensslName;
  ALG_ID algId;
};
const HashCase kGost94{"1.2.643.2.2.9", "md_gost94", 0x801E};
const HashCase kStreebog256{"1.2.643.7.1.1.2.2", "md_gost12_256", 0x8021};
const HashCase kStreebog512{"1.2.643.7.1.1.2.3", "md_gost12_512", 0x8022};
const HashCase kSha1{"1.3.14.3.2.26", "sha1", 0x8004};
const HashCase kSha256{"2.16.840.1.101.3.4.2.1", "sha256", 0x800C};

// Builds a request that is ready to send: it asks for the authority's certificate, carries a nonce
// and has its data already added. Tests then change single settings on the result, such as
// put_CertReq(false) or a short timeout, so a new default here reaches nearly all of them.
CRequest MakeRequest(const std::u16string& url, const HashCase& hash, const std::string& data = kData) {
  CRequest req;
  req.put_TSAAddress(url.c_str());
  req.put_CertReq(true);
  req.put_DataHashAlg(hash.oid);
  req.AddData(reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
  req.put_Flags(Tsp::RequestFlag_Nonce);
  return req;
}

std::vector<BYTE> Exported(const CStamp& stamp) {
  return QueriedBytes([&](BYTE* der, DWORD* cb) { stamp.Export(der, cb); });
}

std::vector<BYTE> Imprint(const CStamp& stamp) {
  return QueriedBytes([&](BYTE* hash, DWORD* cb) { stamp.get_DataHash(hash, cb); });
}

// The family selects the authority's path and its certificates, while the hash is used only for
// the imprint. The two are independent of each other.
struct StampCase {
  const char* family;
  HashCase hash;
};

class TspStampTest : public ::testing::TestWithParam<StampCase> {};

// Sends one request per parameter and checks the token three ways: through the stamp's own getters
// and Verify, through an export and re-import, and through openssl, which sees nothing but the
// files written here.
TEST_P(TspStampTest, TokenMatchesTheRequestAndVerifiesHereAndWithOpenssl) {
  const Loopback& lb = Loopback::Get();
  const StampCase& c = GetParam();
  CRequest req = MakeRequest(lb.wideUrl("tsa", std::string("/") + c.family), c.hash);
  // Taken before sending, so that the stamped time can be bracketed between this moment and the
  // one after the answer.
  const auto before = Tessarin::CDateTime::Now();
  CStamp stamp = req.Send(false);

  // The imprint is the hash of exactly the data given, as the openssl command line computes it.
  const auto dataFile = MakeTempDir("tsp") / "data.bin";
  WriteFile(dataFile, kData);
  std::string dgst;
  // With -r openssl prints the hex digest first, then a space and the file name, so the text up to
  // the first space is the digest.
  ASSERT_EQ(lb.openssl(std::string("dgst -") + c.hash.opensslName + " -r " + dataFile.string(), &dgst), 0);
  EXPECT_EQ(Hex(Imprint(stamp)), dgst.substr(0, dgst.find(' ')));
  EXPECT_EQ(stamp.get_DataHashAlg(), c.hash.algId);
  EXPECT_EQ(stamp.get_DataHashAlgOid(), c.hash.oid);

  // The loopback TSA states accuracy 1 s 500 ms and stamps the current time.
  EXPECT_EQ(stamp.get_Accuracy(), 1500);
  const auto time = stamp.get_Time();
  // Two seconds of slack in both directions. A time cut to whole seconds can lie before the
  // request: sent at 10:00:00.900 and stamped 10:00:00, it is 900 ms early.
  EXPECT_LE((before - time).totalMilliseconds(), 2000);
  EXPECT_LE((time - Tessarin::CDateTime::Now()).totalMilliseconds(), 2000);

  // The authority's certificate comes from the token and verifies it.
  CertContext tsa = lb.cert(c.family, "tsa");
  // Without stores the search is limited to the certificates inside the token, so a result here
  // proves that the authority included its own.
  PCCERT_CONTEXT found = stamp.get_TSACertificate(nullptr, 0);
  ASSERT_NE(found, nullptr);
  // Compared by encoded bytes, because the two contexts are separate objects and their pointers
  // say nothing about equality.
  EXPECT_EQ(std::vector<BYTE>(found->pbCertEncoded, found->pbCertEncoded + found->cbCertEncoded), tsa.der());
  EXPECT_EQ(stamp.Verify(tsa.get(), nullptr), S_OK);
  EXPECT_NE(stamp.get_Certificates(), nullptr);

  // Export gives the token as received; a re-import reads the same values.
  const std::vector<BYTE> der = Exported(stamp);
  CStamp copy;
  // Passing the request makes Import check the token against it as well, so req has to keep its
  // imprint and nonce after Send.
  copy.Import(der.data(), static_cast<DWORD>(der.size()), &req);
  EXPECT_EQ(Exported(copy), der);
  EXPECT_EQ(copy.get_Time(), time);
  const auto tokenFile = dataFile.parent_path() / "token.der";
  WriteFile(tokenFile, std::string(der.begin(), der.end()));
  // With -token_in the file is read as a bare token rather than a whole time-stamp response, and
  // with -data openssl hashes the original bytes itself. Only the root is trusted; the ca
  // certificate is offered as an untrusted intermediate for building the chain. The output is
  // discarded, so the exit code alone decides.
  EXPECT_EQ(lb.openssl("ts -verify -token_in -in " + tokenFile.string() + " -data " + dataFile.string() +
                       " -CAfile " + lb.file(c.family, "root_pem").string() + " -untrusted " +
                       lb.file(c.family, "ca_pem").string() + " >/dev/null 2>&1"),
            0);
}

// Some pairs cross over on purpose, such as rsa with kStreebog512 or gost2012_256 with kSha256:
// the imprint hash need not belong to the family that signs the token.
INSTANTIATE_TEST_SUITE_P(FamiliesAndImprints, TspStampTest,
                         ::testing::Values(StampCase{"gost2001", kGost94}, StampCase{"gost2012_256", kStreebog256},
                                           StampCase{"gost2012_512", kStreebog512}, StampCase{"gost2012_256", kSha256},
                                           StampCase{"rsa", kSha256}, StampCase{"rsa", kSha1},
                                           StampCase{"rsa", kGost94}, StampCase{"rsa", kStreebog512}));

// The getters are const: one token read from several threads at once hands every thread a valid context and
// the same store. Each round starts the threads together on a fresh copy of the token.
TEST(TspStamp, GettersOfOneTokenServeSeveralThreads) {
  const Loopback& lb = Loopback::Get();
  CRequest req = MakeRequest(lb.wideUrl("tsa", "/rsa"), kSha256);
  const CStamp received = req.Send(false);
  const std::vector<BYTE> tsa = lb.cert("rsa", "tsa").der();
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    // Copied anew in each round because anything a getter sets up on its first call would be in
    // place after round one, and the later rounds would no longer exercise a simultaneous first
    // call.
    const CStamp stamp(received);
    // Each thread counts down and then blocks until all eight have arrived, so the first getter
    // calls fall as close together as possible.
    std::latch start(kThreads);
    // Sized in advance with one slot per thread. Each thread writes only its own element and the
    // vector never grows meanwhile, so no lock is needed.
    std::vector<HCERTSTORE> stores(kThreads);
    // The threads only count mismatches. The assertion is made once, on the main thread, after
    // they have finished.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        stores[t] = stamp.get_Certificates();
        for (int i = 0; i < 20; ++i) {
          PCCERT_CONTEXT found = stamp.get_TSACertificate(nullptr, 0);
          if (!found || std::vector<BYTE>(found->pbCertEncoded, found->pbCertEncoded + found->cbCertEncoded) != tsa)
            ++wrong;
        }
      });
    }
    // Joining comes before the assertions for two reasons: the slots in stores may be read only
    // once their writers are done, and a failing ASSERT returns from the test, where destroying a
    // thread that is still joinable would end the program.
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(wrong.load(), 0) << "round " << round;
    for (HCERTSTORE s : stores) ASSERT_EQ(s, stamp.get_Certificates()) << "round " << round;
  }
}

// With CertReq off the token carries no certificates, so the caller has to supply the authority's:
// through stores for the lookup, directly for Verify.
TEST(TspStamp, WithoutCertificatesTheAuthorityComesFromTheStoresAndOnlyItVerifies) {
  const Loopback& lb = Loopback::Get();
  CRequest req = MakeRequest(lb.wideUrl("tsa", "/gost2012_256"), kStreebog256);
  req.put_CertReq(false);
  CStamp stamp = req.Send(false);
  EXPECT_EQ(stamp.get_Certificates(), nullptr);
  EXPECT_EQ(stamp.get_TSACertificate(nullptr, 0), nullptr);

  CertContext tsa = lb.cert("gost2012_256", "tsa");
  CertContext signer = lb.cert("gost2012_256", "signer");
  // The signer is listed before the authority, so a lookup that took just any certificate from the
  // store could return the wrong one.
  MemoryStore store({signer.get(), tsa.get()});
  // The null entry counts towards the 2 passed below. The lookup has to step over it and go on to
  // the real store.
  void* stores[] = {nullptr, store.get()};
  PCCERT_CONTEXT found = stamp.get_TSACertificate(stores, 2);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::vector<BYTE>(found->pbCertEncoded, found->pbCertEncoded + found->cbCertEncoded), tsa.der());

  // Verify first matches the certificate against the signer named in the token. Another
  // certificate of the same family and the authority of another family both give
  // CRYPT_E_SIGNER_NOT_FOUND, not a bad signature.
  EXPECT_EQ(stamp.Verify(signer.get(), nullptr), CRYPT_E_SIGNER_NOT_FOUND);
  EXPECT_EQ(stamp.Verify(lb.cert("rsa", "tsa").get(), nullptr), CRYPT_E_SIGNER_NOT_FOUND);
  EXPECT_EQ(stamp.Verify(nullptr, nullptr), E_INVALIDARG);

  // A token whose signature bytes were changed still decodes but no longer verifies.
  std::vector<BYTE> der = Exported(stamp);
  // Flipping one bit leaves every length as it was, so the token still parses and the change shows
  // only when the signature is checked.
  der[der.size() - 3] ^= 0x01;  // the signature is the token's last field
  CStamp tampered;
  // Without a request there is no imprint or nonce to compare, so Import only has to decode the
  // token.
  tampered.Import(der.data(), static_cast<DWORD>(der.size()), nullptr);
  EXPECT_EQ(tampered.Verify(tsa.get(), nullptr), NTE_BAD_SIGNATURE);
}

TEST(TspStamp, ImportRefusesWhatIsNotAToken) {
  // The certificate is well-formed DER throughout, so it must be refused for what it holds and not
  // because parsing breaks off.
  const std::vector<std::vector<BYTE>> bad = {
      {0x30, 0x03, 0x02, 0x01, 0x00},                    // not a ContentInfo
      {0x30, 0x80, 0x06, 0x09},                          // truncated
      ReadBytes(Loopback::Get().file("rsa", "signer")),  // a certificate
  };
  for (const auto& der : bad) {
    CStamp stamp;
    EXPECT_EQ(HrOf([&] { stamp.Import(der.data(), static_cast<DWORD>(der.size()), nullptr); }), CRYPT_E_BAD_MSG);
    EXPECT_EQ(HrOf([&] { stamp.get_Time(); }), E_UNEXPECTED);  // still empty
  }
}

// A token signed by the RSA authority over a TSTInfo whose accuracy holds the given parts (INTEGER content bytes,
// left out when empty).
std::vector<BYTE> TokenWithAccuracy(const std::vector<BYTE>& seconds, const std::vector<BYTE>& millis,
                                    const std::vector<BYTE>& micros) {
  using Tessarin::ASN1::CDerWriter;
  namespace der = tessarin::der;
  // The parts follow the order of RFC 3161: seconds as a plain INTEGER, milliseconds under context
  // tag 0 and microseconds under context tag 1. The tags tell the last two apart, so either may be
  // missing without the other being misread.
  CDerWriter accuracy;
  if (!seconds.empty()) accuracy.element(der::kInteger, seconds);
  if (!millis.empty()) accuracy.element(der::ContextTag(0, false), millis);
  if (!micros.empty()) accuracy.element(der::ContextTag(1, false), micros);
  const der::Bytes one{1};
  const std::string time = "20260101000000Z";
  CDerWriter algorithm, imprint, info;
  // The imprint is 32 bytes long to fit the SHA-256 identifier beside it. Its content plays no
  // part, because the caller imports the token without a request.
  algorithm.oid(kSha256.oid).element(der::kNull, der::View());
  imprint.element(der::kSequence, algorithm).octetString(Tessarin::CBlob(32));
  // The order of these calls is the field order of a TSTInfo: version, policy, imprint, serial
  // number, time, accuracy. Reordering them gives a structure that no longer decodes as one. The
  // optional nonce is left out.
  info.element(der::kInteger, one)
      .oid("1.2.643.2.2.38.4.1")
      .element(der::kSequence, imprint)
      .element(der::kInteger, one)
      .element(der::kGeneralizedTime, der::View(reinterpret_cast<const BYTE*>(time.data()), time.size()))
      .element(der::kSequence, accuracy);
  const std::vector<BYTE> tst = CDerWriter().element(der::kSequence, info).bytes();

  const Loopback& lb = Loopback::Get();
  const auto dir = MakeTempDir("accuracy");
  WriteFile(dir / "tst.der", std::string(tst.begin(), tst.end()));
  // The -nodetach option embeds the TSTInfo in the signed message, -binary keeps its bytes from
  // being converted as text, and -econtent_type marks the content as a TSTInfo, as a time-stamp
  // token requires. The check is an EXPECT because ASSERT macros work only in functions that
  // return void.
  EXPECT_EQ(lb.openssl("cms -sign -binary -nodetach -econtent_type 1.2.840.113549.1.9.16.1.4 -in " +
                       (dir / "tst.der").string() + " -signer " + lb.file("rsa", "tsa_pem").string() + " -inkey " +
                       lb.file("rsa", "tsa_key").string() + " -outform DER -out " + (dir / "token.der").string()),
            0);
  return ReadBytes(dir / "token.der");
}

TEST(TspStamp, AccuracyOfAnyStatedSizeStaysInRange) {
  // The largest signed 64-bit value. Adding to it overflows 64 bits, so the sum has to be capped
  // before or while it is formed, not afterwards.
  const std::vector<BYTE> max64 = {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  struct Case {
    const char* name;
    std::vector<BYTE> seconds, millis, micros;
    LONG expected;
  };
  // In the first case 2 s gives 2000 ms, 3 ms are added, and 1 microsecond rounds up to a full
  // millisecond: 2004. In the second, max64 microseconds are still about 9.2e15 ms, far above
  // INT_MAX (2147483647), so the result is held at that limit. In the third, the 1000 ms from the
  // seconds would push the 64-bit sum over its end.
  const Case cases[] = {
      {"parts add up, microseconds round up", {0x02}, {0x03}, {0x01}, 2004},
      {"huge microseconds", {}, {}, max64, INT_MAX},
      {"huge milliseconds", {0x01}, max64, {}, INT_MAX},
      {"huge milliseconds and microseconds", {}, max64, max64, INT_MAX},
  };
  for (const Case& c : cases) {
    const std::vector<BYTE> der = TokenWithAccuracy(c.seconds, c.millis, c.micros);
    CStamp stamp;
    stamp.Import(der.data(), static_cast<DWORD>(der.size()), nullptr);
    EXPECT_EQ(stamp.get_Accuracy(), c.expected) << c.name;
  }
}

// A token that is valid in itself must not be accepted for a request made over different data. The
// token belongs to first and is imported against other.
TEST(TspStamp, ImportWithARequestChecksImprintAndNonce) {
  const Loopback& lb = Loopback::Get();
  CRequest first = MakeRequest(lb.wideUrl("tsa", "/rsa"), kSha256);
  const CStamp stamp = first.Send(false);
  const std::vector<BYTE> der = Exported(stamp);
  CRequest other = MakeRequest(lb.wideUrl("tsa", "/rsa"), kSha256, "other data");
  // Sent as well, so that other is a completed request with an imprint of its own when the foreign
  // token is held against it.
  other.Send(false);
  CStamp copy;
  EXPECT_EQ(HrOf([&] { copy.Import(der.data(), static_cast<DWORD>(der.size()), &other); }),
            Tsp::TSP_E_IMPRINT_MISMATCH);
}

TEST(TspRequest, SettersRefuseWhatTheyCannotUse) {
  CRequest req;
  // A well-formed but unknown OID is an algorithm error, whereas the null pointer on the next line
  // is an argument error, so callers can tell the two apart.
  EXPECT_EQ(HrOf([&] { req.put_DataHashAlg("1.2.3.4.5"); }), NTE_BAD_ALGID);
  EXPECT_EQ(HrOf([&] { req.put_DataHashAlg(nullptr); }), E_INVALIDARG);
  EXPECT_EQ(HrOf([&] { req.put_Flags(2); }), E_INVALIDARG);
  EXPECT_EQ(HrOf([&] { req.put_TSAAuthType(static_cast<Pki::enumAuthTypes>(9)); }), E_INVALIDARG);
  // The refused setters above must not have left a usable algorithm behind.
  EXPECT_EQ(HrOf([&] { req.Send(false); }), E_INVALIDARG);  // no address, no algorithm
}

// One request per fault; each ends with its own code well within the time limit.
struct FaultCase {
  const char* name;
  std::string url;  // "{tsa}" stands for the TSA's base URL
  HRESULT expected;
};

// Covers failures at each stage of a request: the address, the connection, the HTTP status, the
// size and form of the answer, and lastly a token that decodes but does not fit the request.
TEST(TspRequest, FaultsGiveClearCodesWithinTheTimeLimit) {
  const Loopback& lb = Loopback::Get();
  const std::string tsa = lb.url("tsa", "/rsa");
  // The mode in the query tells the loopback server which fault to produce. The last two entries
  // fail on the address itself and need no server.
  const std::vector<FaultCase> cases = {
      {"server down", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/rsa", Pki::kErrCannotConnect},
      {"no answer in time", tsa + "?mode=delay:" + std::to_string(kSlowAnswer.count()), Pki::kErrTimeout},
      {"garbage", tsa + "?mode=garbage", CRYPT_E_BAD_MSG},
      {"HTTP 500", tsa + "?mode=http:500", Pki::HResultFromHttpStatus(500)},
      {"connection dropped", tsa + "?mode=drop", Pki::kErrConnectionAborted},
      {"answer over 16 MiB", tsa + "?mode=oversize", Pki::kErrResponseTooLarge},
      {"rejection", tsa + "?mode=status:2", Tsp::TSP_E_NOT_GRANTED},
      {"wrong nonce", tsa + "?mode=wrong-nonce", Tsp::TSP_E_NONCE_MISMATCH},
      {"wrong imprint", tsa + "?mode=wrong-imprint", Tsp::TSP_E_IMPRINT_MISMATCH},
      {"unknown family", lb.url("tsa", "/nonesuch"), Pki::HResultFromHttpStatus(404)},
      {"scheme not allowed", "ftp://127.0.0.1/rsa", Pki::kErrUnrecognizedScheme},
      {"no URL", "not a url", Pki::kErrInvalidUrl},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    CRequest req = MakeRequest(Wide(c.url), kSha256);
    // The limit has to stay below kSlowAnswer, or the delayed answer would arrive in time and the
    // timeout case would fail. kFaultBound in turn has to leave room above these 1500 ms.
    req.put_Timeout(1500);
    // The steady clock is used because an adjustment of the system time during a request would
    // distort the measurement.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HrText(HrOf([&] { req.Send(false); })), HrText(c.expected));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kFaultBound);
  }
}

// The auth query makes the authority demand Basic, the digest query Digest, each with the same
// user and password. The cases then combine both servers with the schemes a request can choose.
TEST(TspRequest, AuthenticationAtTheAuthority) {
  const Loopback& lb = Loopback::Get();
  const std::string basic = lb.url("tsa", "/gost2012_256?auth=alice:s3cret");
  const std::string digest = lb.url("tsa", "/gost2012_256?digest=alice:s3cret");
  struct Case {
    // A reference to one of the two strings above, which therefore have to outlive the cases.
    const std::string& url;
    Pki::enumAuthTypes type;
    const char16_t* user;
    const char16_t* password;
    HRESULT expected;
  };
  const HRESULT denied = Pki::HResultFromHttpStatus(401);
  // A chosen scheme is the only one used: right credentials under the wrong scheme still end in
  // 401. With AuthType_None the client answers a Digest challenge but not a Basic one, since Basic
  // would send the password in readable form.
  for (const Case& c : {Case{basic, Pki::AuthType_Basic, nullptr, nullptr, denied},
                        Case{basic, Pki::AuthType_Basic, u"alice", u"wrong", denied},
                        Case{basic, Pki::AuthType_Basic, u"alice", u"s3cret", S_OK},
                        Case{basic, Pki::AuthType_Digest, u"alice", u"s3cret", denied},
                        Case{basic, Pki::AuthType_None, u"alice", u"s3cret", denied},  // no scheme: never Basic
                        Case{digest, Pki::AuthType_Digest, u"alice", u"s3cret", S_OK},
                        Case{digest, Pki::AuthType_Digest, u"alice", u"wrong", denied},
                        Case{digest, Pki::AuthType_None, u"alice", u"s3cret", S_OK},
                        Case{digest, Pki::AuthType_Basic, u"alice", u"s3cret", denied}}) {
    SCOPED_TRACE(c.url + " type " + std::to_string(c.type));
    CRequest req = MakeRequest(Wide(c.url), kStreebog256);
    req.put_TSAAuthType(c.type);
    if (c.user) req.put_TSAUserName(c.user);
    if (c.password) req.put_TSAPassword(c.password);
    EXPECT_EQ(HrText(HrOf([&] { req.Send(false); })), HrText(c.expected));
  }
  // Basic over plain http leaves this machine only inside TLS.
  CRequest remote = MakeRequest(u"http://tsa.example.invalid/tsp", kSha256);
  remote.put_TSAAuthType(Pki::AuthType_Basic);
  remote.put_TSAUserName(u"alice");
  remote.put_TSAPassword(u"s3cret");
  // The .invalid domain is reserved and never resolves, so getting E_ACCESSDENIED instead of a
  // connection error shows that the refusal comes before any network access. The loopback cases
  // above use Basic over plain http too and succeed, so the rule depends on the host.
  EXPECT_EQ(HrOf([&] { remote.Send(false); }), E_ACCESSDENIED);
}

TEST(TspRequest, ThroughTheForwardingProxies) {
  const Loopback& lb = Loopback::Get();
  const std::u16string tsa = lb.wideUrl("tsa", "/rsa");
  // Success alone would not show that the proxy was used, because the authority can also be
  // reached directly. The hit count has to rise as well.
  const int before = lb.hits("proxy");
  CRequest open = MakeRequest(tsa, kSha256);
  open.put_ProxyAuthType(Pki::AuthType_None);
  open.put_ProxyAddress(lb.wideUrl("proxy", "").c_str());
  EXPECT_EQ(HrOf([&] { open.Send(false); }), S_OK);
  EXPECT_GT(lb.hits("proxy"), before);

  CRequest refused = MakeRequest(tsa, kSha256);
  // No credentials are set here, so the proxy's 407 must reach the caller as such and not look
  // like a 401 from the authority.
  refused.put_ProxyAddress(lb.wideUrl("proxy_auth", "").c_str());
  EXPECT_EQ(HrText(HrOf([&] { refused.Send(false); })), HrText(Pki::HResultFromHttpStatus(407)));

  CRequest authorised = MakeRequest(tsa, kSha256);
  authorised.put_ProxyAddress(lb.wideUrl("proxy_auth", "").c_str());
  authorised.put_ProxyAuthType(Pki::AuthType_Basic);
  authorised.put_ProxyUserName(u"proxy-user");
  authorised.put_ProxyPassword(u"proxy-secret");
  EXPECT_EQ(HrOf([&] { authorised.Send(false); }), S_OK);
}

// The certificate context of a PFX file's end certificate, its key in a new key container of the user.
CertContext ImportPfx(const std::filesystem::path& pfx, const std::vector<BYTE>& endCertificate) {
  std::vector<BYTE> bytes = ReadBytes(pfx);
  // The blob only points into bytes, so the vector has to stay alive and unchanged until the
  // import has returned.
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
  HCERTSTORE store = PFXImportCertStore(&blob, u"tessarin-test", 0);
  // On failure the caller gets an empty context, which the test catches with its ASSERT_NE on
  // withKey.
  if (!store) return CertContext();
  PCCERT_CONTEXT found = nullptr;
  PCCERT_CONTEXT c = nullptr;
  // Each enumeration call frees the context passed to it, so a match is duplicated to keep a
  // reference of its own. Testing found first matters: once there is a match the loop stops
  // without another call, which would free c and move on.
  while (!found && (c = CertEnumCertificatesInStore(store, c)) != nullptr)
    if (std::vector<BYTE>(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded) == endCertificate)
      found = CertDuplicateCertificateContext(c);
  // After a match c still holds the reference from the enumeration and has to be released here.
  // When the store was searched to its end, c is already null.
  if (c) CertFreeCertificateContext(c);
  // With flags 0 the close does not invalidate the duplicated context, which stays usable until it
  // is freed itself.
  CertCloseStore(store, 0);
  return CertContext(found);
}

// The order of the steps is part of the test. The server must be refused while its root is
// unknown, and only then is the root added; every later https call relies on that.
TEST(TspRequest, HttpsPeersAreVerifiedAndClientCertificatesPresented) {
  const Loopback& lb = Loopback::Get();
  const std::string https = "https://127.0.0.1:" + std::to_string(lb.port("tsa_tls")) + "/rsa";
  const std::string httpsClient = "https://127.0.0.1:" + std::to_string(lb.port("tsa_tls_client")) + "/rsa";
  // Sends one request and returns its result code. With a null certificate the setter is not
  // called at all, so the request is one that never had a client certificate.
  auto send = [](const std::string& url, PCCERT_CONTEXT clientCertificate) {
    CRequest req = MakeRequest(Wide(url), kSha256);
    req.put_Timeout(5000);
    if (clientCertificate) req.put_ClientCertificate(clientCertificate);
    return HrOf([&] { req.Send(false); });
  };
  // The server's chain ends at the rsa root, which neither the system bundle nor the Root store holds yet.
  EXPECT_EQ(HrText(send(https, nullptr)), HrText(Pki::kErrSecureFailure));

  CertContext root = lb.cert("rsa", "root");
  // The root goes into the user's system store and is not handed to the request, so the client has
  // to find it there by itself. The change outlasts the handle closed below.
  HCERTSTORE rootStore = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"Root");
  ASSERT_NE(rootStore, nullptr);
  ASSERT_TRUE(CertAddCertificateContextToStore(rootStore, root.get(), CERT_STORE_ADD_ALWAYS, nullptr));
  CertCloseStore(rootStore, 0);
  EXPECT_EQ(HrText(send(https, nullptr)), HrText(S_OK));
  // The certificate names 127.0.0.1, not localhost.
  EXPECT_EQ(HrText(send("https://localhost:" + std::to_string(lb.port("tsa_tls")) + "/rsa", nullptr)),
            HrText(Pki::kErrSecureFailure));

  // The second server wants a client certificate issued under the rsa hierarchy.
  EXPECT_LT(send(httpsClient, nullptr), 0);
  CertContext noKey = lb.cert("rsa", "signer");  // a context without key container
  // The missing key has its own code, so a caller can tell a certificate that cannot sign from a
  // failed TLS handshake.
  EXPECT_EQ(HrText(send(httpsClient, noKey.get())), HrText(CRYPT_E_NO_KEY_PROPERTY));
  // The same certificate as noKey, this time with its private key. Its encoded form picks it out
  // from whatever else the PFX contains.
  CertContext withKey = ImportPfx(lb.file("rsa", "signer_pfx"), noKey.der());
  ASSERT_NE(withKey.get(), nullptr);
  EXPECT_EQ(HrText(send(httpsClient, withKey.get())), HrText(S_OK));
  // A request holds the certificate itself; copies and assignments carry it after the others let go of theirs.
  auto sendCopied = [&] {
    // Copies by constructor and then by assignment, clearing each source afterwards. When assigned
    // is sent, neither of the other two holds the certificate any more, so the handshake succeeds
    // only if the last request kept its own.
    CRequest original = MakeRequest(Wide(httpsClient), kSha256);
    original.put_Timeout(5000);
    original.put_ClientCertificate(withKey.get());
    CRequest copy(original);
    original.put_ClientCertificate(nullptr);
    CRequest assigned;
    assigned = copy;
    copy.put_ClientCertificate(nullptr);
    return HrOf([&] { assigned.Send(false); });
  };
  EXPECT_EQ(HrText(sendCopied()), HrText(S_OK));
  // Over plain http the certificate plays no part.
  EXPECT_EQ(HrText(send(lb.url("tsa", "/rsa"), noKey.get())), HrText(S_OK));
}

}  // namespace
