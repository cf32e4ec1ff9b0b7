// The plain XMLDSig verdict: the chain's trust errors, else the signer policy's error, go into the status word.
#include <gtest/gtest.h>

#include "ades-core/PolicyValidator.h"
#include "tests/chain_policy/policy_fixture.h"

namespace tessarin::test {
namespace {

TEST(PolicySignatureValidator, StatusWordTakesTheChainErrorsFirst) {
  struct Case {
    const char* cert;
    const char* rootFamily;
    DWORD expected;
  };
  for (const Case c : {Case{"signer", kFamily, 0}, Case{"recipient", kFamily, static_cast<DWORD>(CERT_E_WRONG_USAGE)},
                       Case{"signer_expired", kFamily, CERT_TRUST_IS_NOT_TIME_VALID},
                       Case{"recipient", "rsa", CERT_TRUST_IS_UNTRUSTED_ROOT}}) {
    const CCertChainHolder chain(CertDuplicateCertificateChain(FamilyChain(c.cert, nullptr, c.rootFamily).get()));
    DWORD status = 0;
    EXPECT_EQ(CPolicySignatureValidator().validate(chain, &status), S_OK) << c.cert;
    EXPECT_EQ(status, c.expected) << c.cert << " " << c.rootFamily;
  }
  DWORD status = 7;
  EXPECT_EQ(CPolicySignatureValidator().validate(CCertChainHolder(), &status), E_INVALIDARG);
  EXPECT_EQ(status, 7u);
}

}  // namespace
}  // namespace tessarin::test
