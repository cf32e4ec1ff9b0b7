// What one chain validation fetches and builds: every certificate's responder is asked once, every CRL retrieved
// once and every chain built once per top-level validation, its nested responder validations included, and a new
// validation starts afresh. The CA is a copy issued by the root with addresses of the test's own, so that the
// requests about it are counted apart from other tests'.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cades/ChainPolicySigner.h"
#include "cades/ChainValidationBuilders.h"
#include "cades/ChainValidationProcess.h"
#include "cades/OcspCheck.h"
#include "tests/revocation/revocation_support.h"

namespace tessarin::test {
namespace {

// Counts the chain builds of the processes over it and its clones (each build asks for one chain engine).
class CCountingValidation : public CTestValidation {
 public:
  CCountingValidation* clone() const override { return new CCountingValidation(*this); }
  CCountingValidation* cloneNested() const override { return clone(); }
  HCERTCHAINENGINE chainEngine() override {
    ++*builds;
    return CTestValidation::chainEngine();
  }

  std::shared_ptr<int> builds = std::make_shared<int>(0);
};

// A signer and a CA whose CRL distribution points and OCSP addresses carry tags of their own: the signer's CRL is
// the CA's, the CA's is the root's. The additional store holds the CA copy in place of the CA.
struct TaggedChain {
  explicit TaggedChain(const std::string& name)
      : signerTag(Tag(name + "-signer")),
        caTag(Tag(name + "-ca")),
        signer(IssueLike("signer", CrlUrl(signerTag), OcspUrl(signerTag))),
        ca(IssueLike("ca", Loopback::Get().url("http", std::string("/") + kFamily + "/root.crl?tag=" + caTag),
                     OcspUrl(caTag), "root")) {
    CStoreHolder additional;
    EXPECT_EQ(additional.open(CERT_STORE_PROV_MEMORY, 0, nullptr, 0, 0, nullptr), S_OK);
    EXPECT_TRUE(CertAddCertificateContextToStore(additional, ca.get(), CERT_STORE_ADD_ALWAYS, nullptr));
    initial.additional = additional;
  }

  std::string signerTag, caTag;
  CertContext signer, ca;
  CCountingValidation initial;
};

TEST(ValidationMemory, SignerValidationAsksEachResponderAndBuildsEachChainOnce) {
  TaggedChain chain("memory-signer-validation");
  for (int validation = 1; validation <= 2; ++validation) {
    SCOPED_TRACE("validation " + std::to_string(validation));
    // As at signing: the basic process, the end certificate by OCSP, the CA by OCSP then CRL, the signer policy.
    Evidence evidence;
    chain.initial.extraCrlStore = evidence.crlStore;
    chain.initial.responses = &evidence.responses;
    CChainValidationParams params;
    std::unique_ptr<CChainValidationProcess> process;
    BuildBasicChainValidationProcess(params, process, chain.initial, *evidence.sink, kRevocationModeOcsp, 0, 0);
    process->validationQueue().push(CSignerPolicyVerification(nullptr, false));
    DWORD stage = 99;
    ASSERT_EQ(process->validateChain(chain.signer.get(), nullptr, nullptr, &stage), S_OK);
    EXPECT_EQ(stage, 0u);

    // The signer's chain and the responder's, although the responder's is judged for the signer's response, for
    // the response about the CA inside that, and for the response about the CA in the signer's chain. The
    // responder, knowing only what the CA issued, answers "unknown" about the CA, which the root's CRL then judges.
    // Nothing is carried over into the second validation.
    EXPECT_EQ(*chain.initial.builds, 2 * validation);
    EXPECT_EQ(TaggedHits(chain.caTag, "ocsp"), validation);
    EXPECT_EQ(TaggedHits(chain.caTag, "http"), 1);  // the second validation finds the root's CRL in the URL cache
    EXPECT_GE(TaggedHits(chain.signerTag, "ocsp"), validation);
    EXPECT_EQ(TaggedHits(chain.signerTag, "http"), 0);

    // The evidence is that of a validation without the memory: the chain, the responder, one CRL, one response.
    EXPECT_EQ(evidence.pool().certificateValues().size(), 4u);
    EXPECT_EQ(evidence.pool().crlValues().size(), 1u);
    EXPECT_EQ(evidence.pool().ocspValues().size(), 1u);
    EXPECT_EQ(evidence.responses.size(), 1u);
  }
}

TEST(ValidationMemory, NestedResponderChainsShareOneBuildAndOneRequest) {
  // The OCSP check of the signer on its own: the responder's chain is the top-level validation, and inside it the
  // check of the CA validates the responder's chain again for the response about the CA.
  TaggedChain chain("memory-nested");
  Evidence evidence;
  CChainValidationParams params;
  COcspCheck ocsp(chain.initial, *evidence.sink, CChainValidationBuilder(&params), nullptr, 0, 0, 0, 0);
  // The responder's times are whole seconds: a second after the validation time, its first answer about the CA
  // is not older than that time, so the time synchronisation of the nested checks does not ask again.
  const Tessarin::CDateTime time = Tessarin::CDateTime::Now();
  Sleep(1100);
  ASSERT_EQ(CheckCertificate(ocsp, chain.signer.get(), time), S_OK);

  EXPECT_EQ(*chain.initial.builds, 1);
  EXPECT_EQ(TaggedHits(chain.signerTag, "ocsp"), 1);
  EXPECT_EQ(TaggedHits(chain.caTag, "ocsp"), 1);
  EXPECT_EQ(TaggedHits(chain.caTag, "http"), 1);
  // The responder's chain and the CRL that judged its CA reached the evidence with the signer's response.
  EXPECT_EQ(evidence.pool().ocspValues().size(), 1u);
  EXPECT_EQ(evidence.pool().crlValues().size(), 1u);
}

}  // namespace
}  // namespace tessarin::test
