// The OCSP check against the loopback responder: stored responses before any request, the faults of a responder
// (each its own failure, within the time limit, nothing collected), time synchronisation against a responder whose
// clock is behind, the freshness rule with the group-policy value, and the checks that end before any request.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "cades/ChainValidationBuilders.h"
#include "cades/OcspCheck.h"
#include "cades/RevocationSettings.h"
#include "tests/chain_validation/chain_support.h"
#include "tests/common/trace_capture.h"
#include "tests/registry/registry_fixture.h"
#include "tests/revocation/revocation_support.h"

namespace {

using namespace tessarin::test;
using Tessarin::CDateTime;
using Tessarin::CDateTimeSpan;
using Tessarin::PKI::OCSP::Client::CRequest;
using Tessarin::PKI::OCSP::Client::CResponse;
using Clock = std::chrono::steady_clock;

// Every retrieval of this program is limited to 2 s (the setting is read once, before the first test).
constexpr char kTimeoutSetting[] =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Cryptography\\OID\\EncodingType 0\\"
    "CertDllCreateCertificateChainEngine\\Config]\r\n"
    "\"ChainUrlRetrievalTimeoutMilliseconds\"=dword:000007d0\r\n";

class ShortTimeouts : public ::testing::Environment {
 public:
  void SetUp() override {
    WriteMachineRegistry(kTimeoutSetting);
    ASSERT_EQ(CrlRetrievalTimeoutSetting(), 2000u);
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ShortTimeouts);

// A fresh response of the responder for the family's certificate `like`, fetched under its own tag.
CResponse FetchResponse(const std::string& like) {
  const CertContext cert = Loopback::Get().cert(kFamily, like);
  const CertContext ca = Loopback::Get().cert(kFamily, "ca");
  CRequest request;
  request.put_SRCertIDFromCert(cert.get(), ca.get(), 0, nullptr);
  request.put_OCSPAddress(Wide(OcspUrl(Tag("stored-" + like))).c_str());
  return request.Send(false);
}

struct Check {
  CTestValidation initial;
  Evidence evidence;
  CChainValidationParams params;
  std::unique_ptr<COcspCheck> make(const CDateTime* stampTime = nullptr, DWORD accuracy = 0, BYTE timeSync = 0,
                                   BYTE requestFlag = 0) {
    params.stampTime = stampTime;
    params.stampAccuracy = accuracy;
    return std::make_unique<COcspCheck>(initial, *evidence.sink, CChainValidationBuilder(&params), stampTime,
                                        accuracy, 0, timeSync, requestFlag);
  }
};

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(OcspCheck, AGoodResponseIsCollectedWithItsResponderChain) {
  const std::string tag = Tag("ocsp-good");
  const CertContext cert = IssueLike("signer", CrlUrl(tag), OcspUrl(tag));
  Check check;
  EXPECT_EQ(CheckCertificate(*check.make(), cert.get(), CDateTime::Now()), S_OK);
  EXPECT_EQ(TaggedHits(tag, "ocsp"), 1);
  EXPECT_EQ(check.evidence.pool().ocspValues().size(), 1u);
  EXPECT_EQ(check.evidence.responses.size(), 1u);
  // The responder's certificate, collected by the nested validation, follows in the pool.
  EXPECT_GE(check.evidence.pool().certificateValues().size(), 1u);
  EXPECT_EQ(TaggedHits(tag, "http"), 0);
}

struct FaultCase {
  const char* name;
  std::string query;  // appended to the responder address; "closed" for a port where nothing listens
  BYTE requestFlag;
  HRESULT expected;
};

class OcspFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(OcspFaultTest, FailsOnItsOwnCodeWithinTheTimeLimitCollectingNothing) {
  const FaultCase& c = GetParam();
  const std::string tag = Tag(std::string("ocsp-fault-") + c.name);
  const std::string ocsp = c.query == "closed"
                               ? "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/" + kFamily
                               : OcspUrl(tag, c.query);
  const CertContext cert = IssueLike(std::string(c.name) == "revoked" ? "revoked" : "signer", CrlUrl(tag), ocsp);
  Check check;
  const auto start = Clock::now();
  EXPECT_EQ(HrText(CheckCertificate(*check.make(nullptr, 0, 0, c.requestFlag), cert.get(), CDateTime::Now())),
            HrText(c.expected));
  EXPECT_LT(SecondsSince(start), 10.0);
  EXPECT_TRUE(check.evidence.pool().ocspValues().empty());
  EXPECT_TRUE(check.evidence.pool().entries().empty());
  EXPECT_TRUE(check.evidence.responses.empty());
}

const FaultCase kFaults[] = {
    {"revoked", "", 0, CERT_E_REVOKED},
    {"down", "closed", 0, HRESULT_FROM_WIN32(ERROR_INTERNET_CANNOT_CONNECT)},
    {"slow", "&mode=delay:60", 0, HRESULT_FROM_WIN32(ERROR_INTERNET_TIMEOUT)},
    {"garbage", "&mode=garbage", 0, CRYPT_E_BAD_MSG},
    {"refused", "&mode=status:2", 0, CRYPT_E_REVOCATION_OFFLINE},
    {"nonce", "&mode=wrong-nonce", 1, NTE_BAD_DATA},
    {"unauthorised", "&mode=responder:tsa", 0, CERT_E_WRONG_USAGE},
};

INSTANTIATE_TEST_SUITE_P(Responder, OcspFaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OcspCheck, EveryResponderFaultHasItsOwnCode) {
  std::set<HRESULT> codes;
  for (const FaultCase& c : kFaults) codes.insert(c.expected);
  EXPECT_EQ(codes.size(), std::size(kFaults));
}

struct StoredCase {
  const char* like;
  bool downloadAllowed;
  HRESULT expected;
  int requests;
};

TEST(OcspCheck, StoredResponsesComeBeforeAnyRequest) {
  const StoredCase cases[] = {
      {"signer", true, S_OK, 0},
      // A stored revoked response is passed over: without download nothing else is tried ...
      {"revoked", false, CERT_E_REVOCATION_FAILURE, 0},
      // ... with download the responder is asked.
      {"revoked", true, CERT_E_REVOKED, 1},
  };
  int n = 0;
  for (const StoredCase& c : cases) {
    SCOPED_TRACE(std::string(c.like) + (c.downloadAllowed ? " download" : " no download"));
    const std::string tag = Tag("ocsp-stored-" + std::to_string(n++));
    const CertContext cert = IssueLike(c.like, CrlUrl(tag), OcspUrl(tag));
    COcspResponseList stored = {FetchResponse(c.like)};
    Check check;
    check.initial.responses = &stored;
    check.initial.downloadAllowed = c.downloadAllowed;
    EXPECT_EQ(HrText(CheckCertificate(*check.make(), cert.get(), CDateTime::Now())), HrText(c.expected));
    EXPECT_EQ(TaggedHits(tag, "ocsp"), c.requests);
    EXPECT_EQ(check.evidence.pool().ocspValues().size(), c.expected == S_OK ? 1u : 0u);
  }
}

TEST(OcspCheck, ChecksThatEndBeforeAnyRequest) {
  const std::string tag = Tag("ocsp-guards");
  const CertContext cert = IssueLike("signer", CrlUrl(tag), OcspUrl(tag));
  const CDateTime now = CDateTime::Now();
  Check check;
  // A self-issued end certificate (a one-element chain) is not checked.
  CERT_CHAIN_ELEMENT element{};
  element.cbSize = sizeof element;
  element.pCertContext = cert.get();
  EXPECT_EQ(check.make()->checkRevocation(&element, cert.get(), now.getFileTime(), now.getFileTime()), S_OK);

  // A certificate already under check (a responder whose chain leads back to it).
  BYTE hash[20];
  DWORD cb = sizeof hash;
  ASSERT_TRUE(CertGetCertificateContextProperty(cert.get(), CERT_HASH_PROP_ID, hash, &cb));
  check.initial.thumbprints.list().push_back(Tessarin::CBlob(hash, cb));
  {
    const TraceCapture trace;
    EXPECT_EQ(HrText(CheckCertificate(*check.make(), cert.get(), now)), HrText(CERT_E_REVOCATION_FAILURE));
    EXPECT_TRUE(trace.Has("\"Cyclic\" status checking detected. Offending certificate thumbprint: " +
                          UpperHex(std::vector<BYTE>(hash, hash + cb)) + ".\n"));
  }

  // 32 responders' checks nested: no deeper.
  Check deep;
  for (BYTE i = 0; i < kMaxOcspCheckDepth; ++i) deep.initial.thumbprints.list().push_back(Tessarin::CBlob(&i, 1));
  EXPECT_EQ(HrText(CheckCertificate(*deep.make(), cert.get(), now)), HrText(CERT_E_REVOCATION_FAILURE));
  // The thumbprint a check appends is gone when it ends.
  EXPECT_EQ(deep.initial.thumbprints.list().size(), kMaxOcspCheckDepth);

  Check offline;
  offline.initial.offline = true;
  EXPECT_EQ(HrText(CheckCertificate(*offline.make(), cert.get(), now)), HrText(CERT_E_REVOCATION_FAILURE));

  EXPECT_EQ(TaggedHits(tag, "ocsp"), 0);
}

TEST(OcspCheck, TheThumbprintIsRemovedAfterACheck) {
  const std::string tag = Tag("ocsp-guard-removed");
  const CertContext cert = IssueLike("signer", CrlUrl(tag), OcspUrl(tag));
  Check check;
  std::unique_ptr<COcspCheck> ocsp = check.make();
  EXPECT_EQ(CheckCertificate(*ocsp, cert.get(), CDateTime::Now()), S_OK);
  // The same check object judges the certificate again (no cycle is seen).
  EXPECT_EQ(CheckCertificate(*ocsp, cert.get(), CDateTime::Now()), S_OK);
}

TEST(OcspCheck, RequestsGoThroughTheValidationsProxyUnderTheRecordSizes) {
  const std::string tag = Tag("ocsp-proxy");
  const CertContext cert = IssueLike("signer", CrlUrl(tag), OcspUrl(tag));
  const std::u16string proxy = Loopback::Get().wideUrl("proxy_auth", "");
  constexpr DWORD kFull = sizeof(XADES_ENDPOINT_PARA);
  XADES_AUTH_INFO auth{sizeof(XADES_AUTH_INFO), Tessarin::PKI::AuthType_Basic, u"proxy-user", u"proxy-secret",
                       nullptr};
  XADES_AUTH_INFO noPassword{offsetof(XADES_AUTH_INFO, wszPassword), Tessarin::PKI::AuthType_Basic, u"proxy-user",
                             u"proxy-secret", nullptr};
  const HRESULT refused = Tessarin::PKI::HResultFromHttpStatus(407);
  const struct {
    const char* name;
    XADES_ENDPOINT_PARA para;
    HRESULT expected;
    int answered;  // requests that reached the responder
  } cases[] = {
      {"credentials", {kFull, proxy.c_str(), &auth}, S_OK, 1},
      {"no credentials", {kFull, proxy.c_str(), nullptr}, refused, 0},
      {"credentials outside the record", {offsetof(XADES_ENDPOINT_PARA, pAuthInfo), proxy.c_str(), &auth}, refused, 0},
      {"password outside its record", {kFull, proxy.c_str(), &noPassword}, refused, 0},
  };
  int answered = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Check check;
    check.initial.proxyPara = &c.para;
    EXPECT_EQ(HrText(CheckCertificate(*check.make(), cert.get(), CDateTime::Now())), HrText(c.expected));
    EXPECT_EQ(TaggedHits(tag, "ocsp"), answered += c.answered);
  }
}

struct SyncCase {
  const char* mode;
  int stampSeconds;  // the stamp time, relative to now
  HRESULT expected;
  int requests;
  double minSeconds;
  const char* traced;  // the end of the reason given
};

bool TracedEnding(const TraceCapture& trace, const std::string& ending) {
  for (const std::string& m : trace.Messages())
    if (m.size() >= ending.size() && m.compare(m.size() - ending.size(), ending.size(), ending) == 0) return true;
  return false;
}

TEST(OcspCheck, TimeSynchronisationWaitsForARespondersClockThatIsBehind) {
  const SyncCase cases[] = {
      // More than a minute behind: given up at once.
      {"clock:-90", 0, kOcspTimeOutOfSync, 1, 0.0, ") > 60 sec : TSP and OCSP time is out of sync\n"},
      // Three seconds behind: one wait, one re-send.
      {"clock:-3", 0, S_OK, 2, 2.0, "Response from OCSP server verified\n"},
      // thisUpdate before the stamp time, but producedAt after it: thisUpdate is not the responder's real time.
      {"this-update:-60", -10, kOcspTimeOutOfSync, 1, 0.0,
       "OCSP sets thisUpdate from CRL. Cannot use such service for CAdES.\n"},
  };
  for (const SyncCase& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string tag = Tag(std::string("ocsp-") + c.mode);
    const CertContext cert = IssueLike("signer", CrlUrl(tag), OcspUrl(tag, std::string("&mode=") + c.mode));
    // A whole second, as the responder's times are: one re-send then always reaches thisUpdate >= stamp.
    const CDateTime now = CDateTime::Now() + CDateTimeSpan(c.stampSeconds, 0);
    const CDateTime stamp(now.year(), now.month(), now.day(), now.hour(), now.minute(), now.second(), 0, 0);
    Check check;
    const TraceCapture trace;
    const auto start = Clock::now();
    EXPECT_EQ(HrText(CheckCertificate(*check.make(&stamp, 0, 1), cert.get(), stamp)), HrText(c.expected));
    const double elapsed = SecondsSince(start);
    EXPECT_TRUE(TracedEnding(trace, c.traced));
    EXPECT_GE(elapsed, c.minSeconds);
    EXPECT_LT(elapsed, c.minSeconds + 10.0);
    EXPECT_EQ(TaggedHits(tag, "ocsp"), c.requests);
    EXPECT_EQ(check.evidence.pool().ocspValues().size(), c.expected == S_OK ? 1u : 0u);
  }
}

TEST(OcspCheck, AResponseBeforeTheStampTimeIsUsedWithinTheAccuracyAndThePolicyValue) {
  const std::string lm = "[HKEY_LOCAL_MACHINE\\Software\\Policies\\Tessarin\\CAdES]\r\n";
  const std::string cu = "[HKEY_CURRENT_USER\\Software\\Policies\\Tessarin\\CAdES]\r\n";
  const std::string lm3 = lm + "\"AllowedExceedingTSPoverOCSPTime\"=dword:00000003\r\n";
  const std::string cu25 = cu + "\"AllowedExceedingTSPoverOCSPTime\"=dword:00000019\r\n";
  const std::string lmText = lm + "\"AllowedExceedingTSPoverOCSPTime\"=\"3\"\r\n";
  const HRESULT kPassedOver = CERT_E_REVOCATION_FAILURE;
  const struct {
    std::string machine, user;
    int stampSeconds;
    DWORD accuracyMs;
    HRESULT expected;
  } cases[] = {
      {"", "", 1, 0, S_OK},  // the default: 1 s
      {"", "", 2, 0, kPassedOver},
      {"", "", 2, 1500, S_OK},  // 1.5 s accuracy + 1 s
      {"", "", 3, 1500, kPassedOver},
      {"", cu25, 10, 0, S_OK},  // 25 counts as 10
      {"", cu25, 11, 0, kPassedOver},
      {lm3, cu25, 3, 0, S_OK},  // the machine's value comes first
      {lm3, cu25, 4, 0, kPassedOver},
      {lmText, "", 1, 0, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},  // not a DWORD: thrown
  };
  const CResponse stored = FetchResponse("signer");
  const CertContext cert = Loopback::Get().cert(kFamily, "signer");
  const CertContext ca = Loopback::Get().cert(kFamily, "ca");
  const CDateTime thisUpdate = stored.get_SRThisUpdate(stored.get_SRIndexByCert(cert.get(), ca.get()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine + c.user + " stamp +" + std::to_string(c.stampSeconds) + " s, accuracy " +
                 std::to_string(c.accuracyMs) + " ms");
    WriteMachineRegistry(kTimeoutSetting + c.machine);
    WriteUserRegistry(c.user);
    COcspResponseList responses = {stored};
    Check check;
    check.initial.responses = &responses;
    check.initial.downloadAllowed = false;
    const CDateTime stamp = thisUpdate + CDateTimeSpan(c.stampSeconds, 0);
    auto ocsp = check.make(&stamp, c.accuracyMs);
    EXPECT_EQ(HrText(Thrown([&] {
                const HRESULT hr = CheckCertificate(*ocsp, cert.get(), stamp);
                if (hr != S_OK) throw CAtlException(hr);
              })),
              HrText(c.expected));
  }
  WriteMachineRegistry(kTimeoutSetting);
  WriteUserRegistry("");
}

}  // namespace
