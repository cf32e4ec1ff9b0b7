// Trust points: each copy owns its own reference to the certificate.
#include <gtest/gtest.h>

#include <utility>

#include "cades/CertTrustPoint.h"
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

}  // namespace
}  // namespace tessarin::test
