// Trust points: each copy owns its own reference to the certificate; the root of a chain is pinned to them and the
// end certificate's usage checked against the trust point that the root matches.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <utility>

#include "cades/CertTrustPoint.h"
#include "cades/ChainPolicyTrustPoints.h"
#include "tests/chain_policy/policy_fixture.h"
#include "tests/common/trace_capture.h"
#include "tests/platform_chain/test_pki.h"

namespace tessarin::test {
namespace {

TEST(CertTrustPoint, CopiesAndMovesKeepTheirOwnCertificate) {
  PCCERT_CONTEXT root = LoadCertificate(LocalPki().File("gost2012_256", "root.cer"));
  ASSERT_NE(root, nullptr);
  CCertTrustPointList list;
  {
    CCertTrustPoint original(root, {"1.3.6.1.5.5.7.3.4"});
    list.push_back(original);
    CCertTrustPoint assigned;
    assigned = original;
    list.push_back(std::move(assigned));
    EXPECT_EQ(assigned.certificate(), nullptr);
    original.setCertificate(nullptr);
  }
  CertFreeCertificateContext(root);
  // The caller's reference and the originals are gone; the list's trust points still hold the certificate.
  for (const CCertTrustPoint& t : list) {
    ASSERT_NE(t.certificate(), nullptr);
    EXPECT_GT(t.certificate()->cbCertEncoded, 0u);
    EXPECT_EQ(t.usages(), std::vector<std::string>{"1.3.6.1.5.5.7.3.4"});
  }
  list.front() = list.back();  // assignment between two holders of the same certificate
  EXPECT_NE(list.front().certificate(), nullptr);
  CCertTrustPoint& self = list.front();
  self = list.front();
  EXPECT_NE(self.certificate(), nullptr);
}

constexpr const char* kEmail = "1.3.6.1.5.5.7.3.4";
constexpr const char* kClientAuth = "1.3.6.1.5.5.7.3.2";
constexpr const char* kTimeStamping = "1.3.6.1.5.5.7.3.8";

// A trust point over the root of a family ("" for one without a certificate).
struct Point {
  const char* rootFamily;
  std::vector<std::string> usages;
};

HRESULT JudgeAgainst(const char* end, std::initializer_list<Point> points) {
  CCertTrustPointList list;
  for (const Point& p : points) {
    PCCERT_CONTEXT root = *p.rootFamily ? LoadCertificate(LocalPki().File(p.rootFamily, "root.cer")) : nullptr;
    list.emplace_back(root, p.usages);
    if (root) CertFreeCertificateContext(root);
  }
  CTrustPointEkuVerification verification(list);
  std::unique_ptr<CChainObserver> clone(verification.clone());
  return Walk(*clone, FamilyChain(end), DaysFromNow(0));
}

TEST(TrustPointEkuVerification, RootAndUsageOfAMultiElementChain) {
  // The signer carries emailProtection and clientAuth; its chain ends in kFamily's root.
  struct Case {
    std::initializer_list<Point> points;
    HRESULT expected;
  };
  const Case cases[] = {
      {{{kFamily, {}}}, S_OK},
      {{{"rsa", {}}}, CERT_E_UNTRUSTEDROOT},
      {{{kFamily, {kTimeStamping, kClientAuth}}}, S_OK},
      {{{kFamily, {kTimeStamping}}}, CERT_E_WRONG_USAGE},
      {{{kFamily, {kTimeStamping}}, {kFamily, {kEmail}}}, CERT_E_WRONG_USAGE},  // the first equal root decides
      {{{"rsa", {}}, {kFamily, {kEmail}}}, S_OK},
      {{{"", {}}, {kFamily, {kClientAuth}}}, S_OK},  // a trust point without a certificate matches nothing
      {{{"", {}}}, CERT_E_UNTRUSTEDROOT},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(JudgeAgainst("signer", cases[i].points), cases[i].expected) << i;
}

TEST(TrustPointEkuVerification, SelfSignedEndCertificateIsItsOwnRoot) {
  TraceCapture trace;
  EXPECT_EQ(JudgeAgainst("root", {{"rsa", {}}}), CERT_E_UNTRUSTEDROOT);
  EXPECT_TRUE(trace.Has("Root certificate is not in trust points\n"));
  EXPECT_EQ(JudgeAgainst("root", {{kFamily, {}}}), S_OK);
  // The root lists no usage at all: a trust point that names usages refuses it.
  EXPECT_EQ(JudgeAgainst("root", {{kFamily, {kEmail}}}), CERT_E_WRONG_USAGE);
  EXPECT_TRUE(trace.Has("EKU is not found in trust point\n"));
}

}  // namespace
}  // namespace tessarin::test
