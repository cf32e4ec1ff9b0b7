// The signer, time-stamp authority and OCSP responder chain policies over the certificates of the test PKI, and
// how the providers' answers become results.
#include <gtest/gtest.h>

#include <memory>

#include "cades/ChainPolicyOcsp.h"
#include "cades/ChainPolicySigner.h"
#include "cades/ChainPolicyTimed.h"
#include "tessarin/ocsp/OcspAuthorization.h"
#include "tests/chain_policy/policy_fixture.h"
#include "tests/common/test_env.h"
#include "tests/common/trace_capture.h"
#include "tests/platform_chain/test_pki.h"

namespace tessarin::test {
namespace {

using Tessarin::PKI::OCSP::CCertID;
using Tessarin::PKI::OCSP::Client::CResponse;

TEST(ChainPolicies, TimeStampAuthorityNeedsOneCriticalTimeStampingUsage) {
  struct Case {
    const char* cert;
    HRESULT expected;
  };
  const FILETIME now = DaysFromNow(0);
  for (const Case c : {Case{"tsa", S_OK}, Case{"tsa_noncritical", CERT_E_WRONG_USAGE},
                       Case{"tsa_wrong_eku", CERT_E_WRONG_USAGE}, Case{"tsa_no_eku", CERT_E_WRONG_USAGE},
                       Case{"ocsp", CERT_E_WRONG_USAGE}}) {
    CTimedPolicyVerification policy(now);
    TraceCapture trace;
    EXPECT_EQ(Walk(policy, FamilyChain(c.cert), now), c.expected) << c.cert;
    EXPECT_EQ(trace.Has("status.dwError\n"), c.expected != S_OK) << c.cert;
  }
  // The authority is judged at the stamp's time, not at the walk's; a clone judges at its own copy of that time.
  auto late = std::make_unique<CTimedPolicyVerification>(DaysFromNow(3 * 365));
  std::unique_ptr<CChainObserver> clone(late->clone());
  EXPECT_EQ(Walk(*late, FamilyChain("tsa"), now), CERT_E_EXPIRED);
  late.reset();
  EXPECT_EQ(Walk(*clone, FamilyChain("tsa"), now), CERT_E_EXPIRED);
}

TEST(ChainPolicies, OcspResponderNeedsOcspSigning) {
  struct Case {
    const char* cert;
    double days;  // verification time from now
    HRESULT expected;
    const char* message;
  };
  const char* kNoSigning = "The OCSPSigning certificate extension is required, but not present\n";
  // The test PKI's responder carries OCSPSigning in a non-critical extension: that is enough.
  for (const Case c : {Case{"ocsp", 0, S_OK, "#success#\n"},
                       Case{"ocsp_no_signing", 0, CERT_E_WRONG_USAGE, kNoSigning},
                       Case{"signer", 0, CERT_E_WRONG_USAGE, kNoSigning},
                       Case{"tsa", 0, CERT_E_WRONG_USAGE, kNoSigning},
                       Case{"ocsp", 3 * 365, CERT_E_EXPIRED, "Certificate's private key is not time valid\n"}}) {
    COcspPolicyVerification policy({}, nullptr, false);
    TraceCapture trace;
    EXPECT_EQ(Walk(policy, FamilyChain(c.cert), DaysFromNow(c.days)), c.expected) << c.cert;
    EXPECT_TRUE(trace.Has(c.message)) << c.cert;
  }
}

TEST(ChainPolicies, OcspExtraStatusMapping) {
  struct Case {
    DWORD extraError;
    BOOL noCheck;
    bool requireNoCheck;
    HRESULT expected;
    const char* message;
  };
  const char* kWrong = "The certificate is not valid for the requested usage\n";
  for (const Case c : {
           Case{1, TRUE, true, CERT_E_EXPIRED, "Certificate's private key is not time valid\n"},
           Case{2, TRUE, true, CERT_E_EXPIRED, "Certificate's private key is not time valid for CRL\n"},
           Case{3, TRUE, true, CERT_E_WRONG_USAGE, kWrong},  // combinations are not split
           Case{4, TRUE, true, CERT_E_WRONG_USAGE, "There is not critical EKU in certificate\n"},
           Case{8, TRUE, true, CERT_E_WRONG_USAGE, "There is more than one EKU in certificate\n"},
           Case{16, TRUE, true, CERT_E_WRONG_USAGE, kWrong},
           Case{32, TRUE, true, CERT_E_WRONG_USAGE,
                "The Key Usage bits 'digitalSignature' and 'nonRepudation' are required, but not present\n"},
           Case{64, FALSE, true, CERT_E_WRONG_USAGE,
                "The OCSPSigning certificate extension is required, but not present\n"},
           Case{0x80, TRUE, true, CERT_E_WRONG_USAGE, kWrong},
           Case{0, FALSE, true, CERT_E_REVOCATION_FAILURE, "NoCheck is required but missing from OCSP certificate\n"},
           Case{0, FALSE, false, S_OK, nullptr},
           Case{0, TRUE, true, S_OK, nullptr},
       }) {
    COcspPolicyVerification policy({}, nullptr, false, c.requireNoCheck);
    TESSARIN_OCSP_POLICY_STATUS status{sizeof status, c.extraError, 0, c.noCheck, nullptr};
    TraceCapture trace;
    EXPECT_EQ(policy.verifyExtraStatus(&status), c.expected) << c.extraError;
    if (c.message) {
      EXPECT_TRUE(trace.Has(c.message)) << c.extraError;
    }
  }
}

// A real OCSP response of a responder of the test PKI, made by the openssl command line.
class OcspResponses : public ::testing::Test {
 protected:
  // The response for `cert` issued by `issuer`, signed by `responder` (file names of kFamily without extension).
  static CResponse ResponseFor(const char* cert, const char* issuer, const char* responder = "ocsp") {
    const std::filesystem::path dir = MakeTempDir("ocsp");
    const Pki& pki = LocalPki();
    auto file = [&](const std::string& name) { return pki.File(kFamily, name).string(); };
    std::string output;
    EXPECT_EQ(pki.Openssl("ocsp -no_nonce -issuer " + file(std::string(issuer) + ".pem") + " -cert " +
                              file(std::string(cert) + ".pem") + " -reqout " + (dir / "req").string(),
                          &output),
              0)
        << output;
    EXPECT_EQ(pki.Openssl("ocsp -index " + file("ca-index.txt") + " -CA " + file("ca.pem") + " -rsigner " +
                              file(std::string(responder) + ".pem") + " -rkey " + file(std::string(responder) + ".key") +
                              " -rmd md_gost12_256 -ndays 1 -reqin " + (dir / "req").string() + " -respout " +
                              (dir / "resp").string(),
                          &output),
              0)
        << output;
    const std::string der = ReadFile(dir / "resp");
    CResponse response;
    response.Import(reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
    return response;
  }
};

// A responder may answer for the certificates of the CA that issued it (ocsp, issued by the CA) or that it is
// issued by directly (ocsp_root, issued by the root), and for no others. The OCSP-authorised switch hands the
// client library's check to the provider on top of the provider's own judgement, which already applies that rule:
// the verdicts are the same either way.
TEST_F(OcspResponses, SingleResponsesNeedAnAuthorisedResponder) {
  const FILETIME now = DaysFromNow(0);
  const struct Case {
    const char* responder;
    const char* cert;
    const char* issuer;
    DWORD authorised;
    HRESULT expected;
  } cases[] = {
      {"ocsp", "signer", "ca", 1, S_OK},
      {"ocsp", "ca", "root", 0, CERT_E_WRONG_USAGE},
      {"ocsp_root", "ca", "root", 1, S_OK},
      {"ocsp_root", "signer", "ca", 0, CERT_E_WRONG_USAGE},
  };
  for (const Case& c : cases) {
    const CResponse response = ResponseFor(c.cert, c.issuer, c.responder);
    for (const bool ocspAuthorized : {false, true}) {
      SCOPED_TRACE(std::string(c.responder) + " for " + c.cert + (ocspAuthorized ? ", switch on" : ", switch off"));
      COcspPolicyVerification policy({response.get_SRCertID(0)}, &response, ocspAuthorized);
      TraceCapture trace;
      EXPECT_EQ(Walk(policy, FamilyChain(c.responder), now), c.expected);
      EXPECT_EQ(policy.authorizations(), std::vector<DWORD>{c.authorised});
      EXPECT_EQ(trace.Has("Exception thrown: _hr\n"), FAILED(c.expected));
      const auto* para = static_cast<const TESSARIN_OCSP_POLICY_PARA*>(policy.extraPolicyPara());
      EXPECT_EQ(para->pfnIsOcspAuthorized, ocspAuthorized ? &IsOCSPAuthorized : nullptr);
    }
  }

  // An identifier that the response does not answer.
  const CResponse forSigner = ResponseFor("signer", "ca");
  const CResponse forCa = ResponseFor("ca", "root");
  COcspPolicyVerification unanswered({forCa.get_SRCertID(0)}, &forSigner, false);
  EXPECT_TRUE(FAILED(Walk(unanswered, FamilyChain("ocsp"), now)));
}

// A clone shares the owner's verdicts and keeps them alive after the owner is gone.
TEST_F(OcspResponses, ClonesShareTheStatusArray) {
  const CResponse response = ResponseFor("signer", "ca");
  auto owner = std::make_unique<COcspPolicyVerification>(std::vector<CCertID>{response.get_SRCertID(0)}, &response,
                                                         false);
  std::unique_ptr<CChainObserver> clone(owner->clone());
  EXPECT_EQ(Walk(*clone, FamilyChain("ocsp"), DaysFromNow(0)), S_OK);
  EXPECT_EQ(owner->authorizations(), std::vector<DWORD>{1});
  owner.reset();
  EXPECT_EQ(Walk(*clone, FamilyChain("ocsp"), DaysFromNow(0)), S_OK);
  EXPECT_EQ(static_cast<COcspPolicyVerification&>(*clone).authorizations(), std::vector<DWORD>{1});
}

TEST(ChainPolicies, SignerVerdicts) {
  const FILETIME now = DaysFromNow(0);
  const Tessarin::CDateTime inPast(DaysFromNow(-1 + 0.5 / 24));  // inside signer_expired's validity
  const Tessarin::CDateTime later(DaysFromNow(3 * 365));
  struct Case {
    const char* cert;
    const Tessarin::CDateTime* time;
    HRESULT expected;
  };
  // Without a time the provider judges at the current time, whatever the walk's time.
  for (const Case c : {Case{"signer", nullptr, S_OK}, Case{"signer", &later, CERT_E_EXPIRED},
                       Case{"recipient", nullptr, CERT_E_WRONG_USAGE}, Case{"signer_expired", nullptr, CERT_E_EXPIRED},
                       Case{"signer_expired", &inPast, S_OK}, Case{"ocsp", nullptr, S_OK}}) {
    CSignerPolicyVerification policy(c.time, false);
    EXPECT_EQ(Walk(policy, FamilyChain(c.cert), now), c.expected) << c.cert;
  }
  // A root that the engine does not trust passes only when the policy's trust points pin the root.
  const Chain foreignRoot = FamilyChain("signer", nullptr, "rsa");
  CSignerPolicyVerification plain(nullptr, false), pinned(nullptr, true);
  EXPECT_EQ(Walk(plain, foreignRoot, now), CERT_E_UNTRUSTEDROOT);
  EXPECT_EQ(Walk(pinned, foreignRoot, now), S_OK);
}

// A provider answer that is not a negative HRESULT still fails.
class PositiveExtraStatus : public CTimedPolicyVerification {
 public:
  using CTimedPolicyVerification::CTimedPolicyVerification;
  HRESULT verifyExtraStatus(void*) override { return 1608; }
};

TEST(ChainPolicies, FailedCallsAndPositiveCodesAreFailures) {
  const FILETIME now = DaysFromNow(0);
  PositiveExtraStatus positive(now);
  TraceCapture trace;
  EXPECT_EQ(Walk(positive, FamilyChain("tsa"), now), HRESULT_FROM_WIN32(1608));
  EXPECT_TRUE(trace.Has("dwExtraError\n"));

  // The provider refuses the call (no chain): the last error's HRESULT.
  CSignerPolicyVerification signer(nullptr, false);
  EXPECT_EQ(signer.chainContext(nullptr), E_INVALIDARG);
  EXPECT_TRUE(trace.Has("CertVerifyCertificateChainPolicy()\n"));
}

}  // namespace
}  // namespace tessarin::test
