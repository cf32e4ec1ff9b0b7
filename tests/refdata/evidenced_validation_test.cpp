// Validation against a signature's evidence: the initial validation over a referenced-data record and the sink that
// refuses evidence the signature does not reference, with the record's two flags.
#include <gtest/gtest.h>

#include "ades-core/EvidenceMatch.h"
#include "ades-core/EvidencedValidation.h"
#include "cades/ChainStatusObservers.h"
#include "cades/ChainValidationBuilders.h"
#include "cades/ChainValidationProcess.h"
#include "cades/RevocationCheckBuilder.h"
#include "cades/SignaturePolicy.h"
#include "tests/common/trace_capture.h"
#include "tests/platform_crypt32/pki.h"
#include "tests/refdata/evidence.h"

namespace {

using namespace tessarin::test;

std::string Without(std::string s, const std::string& part) {
  const size_t at = s.find(part);
  EXPECT_NE(at, std::string::npos);
  return at == std::string::npos ? s : s.erase(at, part.size());
}

struct Flags {
  BYTE valuesOnly, refsOnly;
};

class Evidenced : public ::testing::Test {
 protected:
  void SetUp() override { TrustTestRoot(); }

  // The record of properties with the flags set, and an evidenced validation over it with an empty extra store.
  void Use(const std::string& properties, Flags flags) {
    extracted_ = Extract(properties, SignerReference());
    ASSERT_EQ(extracted_.hr, S_OK) << std::hex << extracted_.hr;
    extracted_.record->valuesOnly = flags.valuesOnly;
    extracted_.record->refsOnly = flags.refsOnly;
    CStoreHolder additional;
    ASSERT_EQ(additional.open(CERT_STORE_PROV_MEMORY, 0, nullptr, 0, 0, nullptr), S_OK);
    validation_ = std::make_unique<CEvidencedValidation>(extracted_.record.get(), additional, &proxy_, 0x8);
  }

  // The signer's chain as the validation's engine and additional store build it: its trust error bits.
  DWORD SignerChainErrors() {
    HCERTCHAINENGINE engine = validation_->chainEngine();
    const CStoreHolder additional = validation_->additionalStore();
    Cert signer(LoadCert("rsa", "signer"));
    CERT_CHAIN_PARA para{sizeof para};
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    EXPECT_TRUE(CertGetCertificateChain(engine, signer.ctx, nullptr, additional, &para, 0, nullptr, &chain));
    const DWORD errors = chain ? chain->TrustStatus.dwErrorStatus : ~0u;
    CertFreeCertificateChain(chain);
    CertFreeCertificateChainEngine(engine);
    return errors;
  }

  ReferencedValidationData& record() { return *extracted_.record; }

  XADES_ENDPOINT_PARA proxy_{};
  CExtracted extracted_;
  std::unique_ptr<CEvidencedValidation> validation_;
};

TEST_F(Evidenced, StoresAndNetworkFollowTheFlags) {
  for (const Flags f : {Flags{0, 0}, Flags{0, 1}, Flags{1, 0}, Flags{1, 1}}) {
    SCOPED_TRACE(testing::Message() << "valuesOnly " << int(f.valuesOnly) << " refsOnly " << int(f.refsOnly));
    Use(FullProperties(), f);
    const bool evidenceOnly = f.valuesOnly || f.refsOnly;
    EXPECT_EQ(validation_->isDownloadAllowed(), !evidenceOnly);
    EXPECT_EQ(validation_->isOffline(), evidenceOnly);
    EXPECT_EQ(validation_->flags(), 0x8u);
    const HCERTSTORE expected = !evidenceOnly  ? nullptr
                                : !f.refsOnly  ? record().carriedStore.handle()
                                : !f.valuesOnly ? record().referencedStore.handle()
                                                : record().referencedCarriedStore.handle();
    const CStoreHolder additional = validation_->additionalStore();
    if (expected)
      EXPECT_EQ(additional.handle(), expected);
    else  // every available store: the root comes from the user's "Root"
      EXPECT_GE(CountCerts(additional), 3);
    EXPECT_EQ(validation_->crlStore().handle() == record().referencedStore.handle(), bool(f.refsOnly));
    const XADES_ENDPOINT_PARA* proxy = nullptr;
    EXPECT_EQ(ThrownHResult([&] { proxy = validation_->ocspProxyPara(); }), evidenceOnly ? E_UNEXPECTED : S_OK);
    if (!evidenceOnly) EXPECT_EQ(proxy, &proxy_);
    std::unique_ptr<IInitialValidation> clone(validation_->clone());
    EXPECT_EQ(clone->additionalStore().handle() == additional.handle(), expected != nullptr);
  }
}

TEST_F(Evidenced, ReferencedOcspResponsesWhateverTheFlags) {
  Use(FullProperties(), Flags{1, 1});
  Cert signer(LoadCert("rsa", "signer")), ca(LoadCert("rsa", "ca")), root(LoadCert("rsa", "root"));
  EXPECT_EQ(validation_->ocspResponsesFor(signer.ctx, ca.ctx).size(), 1u);
  EXPECT_TRUE(validation_->ocspResponsesFor(ca.ctx, root.ctx).empty());
}

// With only the root in the machine's stores and no network, the chain comes from the evidence alone.
TEST_F(Evidenced, ChainsFromTheEvidenceOnly) {
  const CPkiObjects& k = TestPki();
  const std::string caValue = Encapsulated("EncapsulatedX509Certificate", k.ca);
  const std::string rootValue = Encapsulated("EncapsulatedX509Certificate", k.root);
  const struct {
    const char* name;
    std::string properties;
    Flags flags;
    DWORD errors;  // one of these bits; 0: none at all
  } cases[] = {
      {"values and references", FullProperties(), {1, 1}, 0},
      {"references only", FullProperties(), {0, 1}, 0},
      {"values only", FullProperties(), {1, 0}, 0},
      {"without the CA certificate", Without(Without(FullProperties(), caValue), CertRef(k.ca, false)), {1, 1},
       CERT_TRUST_IS_PARTIAL_CHAIN},
      // The chain cannot end in the root: it is neither carried nor, for this engine, a trusted root.
      {"root in the system store but not carried", Without(FullProperties(), rootValue), {1, 0},
       CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Use(c.properties, c.flags);
    const DWORD errors = SignerChainErrors();
    if (c.errors)
      EXPECT_TRUE(errors & c.errors) << std::hex << errors;
    else
      EXPECT_EQ(errors, 0u) << std::hex << errors;
  }
}

// The signer's validation as the verification runs it: the X-Long policy's process over the evidenced validation,
// with the evidence match on its queue, and nothing but the root and the evidence to draw on.
TEST_F(Evidenced, SignerValidationFromTheEvidence) {
  const CPkiObjects& k = TestPki();
  SignaturePolicy policy;
  SignaturePolicy::SetDefaultsXLongType1(policy);
  CPolicyValidationParams params;
  params.policy = &policy;
  const struct {
    const char* name;
    std::string properties;
    Flags flags;
    bool valid;
  } cases[] = {
      {"values and references", FullProperties(), {1, 1}, true},
      {"without the CA certificate",
       Without(Without(FullProperties(), Encapsulated("EncapsulatedX509Certificate", k.ca)), CertRef(k.ca, false)),
       {1, 1}, false},
      {"root not carried", Without(FullProperties(), Encapsulated("EncapsulatedX509Certificate", k.root)), {1, 0},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Use(c.properties, c.flags);
    std::unique_ptr<CChainValidationProcess> process;
    BuildChainValidationProcess(params, process, *validation_, CEvidenceMatch(&record()), policy.signerTrustPoints,
                                policy.signerRevReq, 0, 0, 0);
    Cert signer(LoadCert("rsa", "signer"));
    DWORD stage = 0;
    const HRESULT hr = process->validateChain(signer.ctx, nullptr, nullptr, &stage);
    if (c.valid) {
      EXPECT_EQ(hr, S_OK) << std::hex << hr;
      EXPECT_EQ(stage, 0u);
    } else {
      EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
      EXPECT_EQ(stage, 5u);
    }
  }
}

// The same with the revocation checks: the signer by its referenced OCSP response (whose responder's chain is
// validated from the evidence too), the CA certificates by CRL. A CRL the check finds in the machine's stores is
// refused unless the signature references it.
TEST_F(Evidenced, RevocationFromTheEvidence) {
  const CPkiObjects& k = TestPki();
  SignaturePolicy policy;
  SignaturePolicy::SetDefaultsXLongType1(policy);
  CPolicyValidationParams params;
  params.policy = &policy;
  // The two CRLs also sit in the user's "CA" store while this test runs.
  Store userCa(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"CA"));
  PCCRL_CONTEXT installed[2] = {};
  for (int i = 0; i < 2; ++i) {
    const CBlob& crl = i ? k.rootCrl : k.caCrl;
    ASSERT_TRUE(CertAddEncodedCRLToStore(userCa.h, X509_ASN_ENCODING, crl.pbData(), crl.cbData(),
                                         CERT_STORE_ADD_REPLACE_EXISTING, &installed[i]));
  }
  const std::string unreferencedRootCrl = Without(FullProperties(), CrlRef(k.rootCrl, false));
  const struct {
    const char* name;
    std::string properties;
    Flags flags;
    DWORD endCertificateMode;
    HRESULT hr;
    DWORD stage;
    bool refusedByMatch;  // else, where it fails, no CRL or response was found at all
  } cases[] = {
      {"values and references", FullProperties(), {1, 1}, kRevocationModeOcsp, S_OK, 0, false},
      {"references only", FullProperties(), {0, 1}, kRevocationModeOcsp, S_OK, 0, false},
      {"values only, the CRL from the machine referenced", FullProperties(), {1, 0}, kRevocationModeOcsp, S_OK, 0,
       false},
      // The signer by its CRL here, so that the CA's CRL is first used for the CA itself.
      {"values only, the CRL from the machine not referenced", unreferencedRootCrl, {1, 0}, kRevocationModeCrl,
       CERT_E_REVOCATION_FAILURE, 7, true},
      {"references only, the CRL not referenced", unreferencedRootCrl, {0, 1}, kRevocationModeCrl,
       CERT_E_REVOCATION_FAILURE, 7, false},
      // With the signer by OCSP the responder's chain, validated through the same match, fails at its CA first:
      // the referenced response fails and its failure is thrown at the end certificate.
      {"values only, the CRL not referenced, the signer by OCSP", unreferencedRootCrl, {1, 0}, kRevocationModeOcsp,
       CERT_E_REVOCATION_FAILURE, 6, true},
      // The signer's status comes only from a referenced response: without one, none is to be had off line.
      {"no OCSP reference", Without(FullProperties(), OcspRef(k.ocsp)), {1, 1}, kRevocationModeOcsp,
       CERT_E_REVOCATION_FAILURE, 6, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Use(c.properties, c.flags);
    const CEvidenceMatch match(&record());
    CChainValidationProcess process(*validation_);
    process.validationQueue().push(CSingleChain());
    process.validationQueue().push(CChainStatus(0, 0xFFFFFFFF));
    process.validationQueue().push(match);
    const CNestedChainValidationBuilder responderChains(&params);
    const CChainRevocationCheckBuilder checks(CCrlCheck(*validation_, match),
                                              COcspCheck(*validation_, match, responderChains, nullptr, 0, 0, 0, 0));
    process.revocationQueue().push(*checks.buildObserver(c.endCertificateMode));
    Cert signer(LoadCert("rsa", "signer"));
    DWORD stage = 0;
    const TraceCapture trace;
    HRESULT hr = S_OK;
    // A failure may come back or be thrown (the OCSP check throws when a response's responder does not validate).
    const HRESULT thrown = ThrownHResult([&] { hr = process.validateChain(signer.ctx, nullptr, nullptr, &stage); });
    EXPECT_EQ(FAILED(thrown) ? thrown : hr, c.hr);
    EXPECT_EQ(stage, c.stage);
    EXPECT_EQ(trace.Has("CRL, which was used for signature verification, is not in referenced revocation values\n"),
              c.refusedByMatch);
  }
  for (PCCRL_CONTEXT crl : installed) CertDeleteCRLFromStore(crl);
}

TEST_F(Evidenced, MatchRefusesWhatIsNotReferenced) {
  const CPkiObjects& k = TestPki();
  // root.crl is carried but not referenced; the by-name response is neither.
  const std::string properties = Without(FullProperties(), CrlRef(k.rootCrl, false));
  Cert signer(LoadCert("rsa", "signer")), ca(LoadCert("rsa", "ca")), recipient(LoadCert("rsa", "recipient"));
  Tessarin::CBlob rootCrlDer = k.rootCrl;
  PCCRL_CONTEXT caCrl = LoadCrl("rsa", "ca"), rootCrl = LoadCrl("rsa", "root");
  const CCachedOcspId referenced(k.ocsp), unreferenced(OcspBasicResponse(false));
  for (const Flags f : {Flags{0, 0}, Flags{1, 0}, Flags{0, 1}, Flags{1, 1}}) {
    SCOPED_TRACE(testing::Message() << "valuesOnly " << int(f.valuesOnly) << " refsOnly " << int(f.refsOnly));
    Use(properties, f);
    const bool evidenceOnly = f.valuesOnly || f.refsOnly;
    CEvidenceMatch match(&record());
    std::unique_ptr<IEvidenceSink> sink(match.cloneSink());
    EXPECT_EQ(sink->appendCrl(caCrl, signer.ctx), S_OK);
    EXPECT_EQ(sink->appendCrl(rootCrl, ca.ctx), evidenceOnly ? CERT_E_REVOCATION_FAILURE : S_OK);
    EXPECT_EQ(sink->appendOcspResponse(referenced.clientResponse(), signer.ctx), S_OK);
    EXPECT_EQ(sink->appendOcspResponse(unreferenced.clientResponse(), signer.ctx),
              evidenceOnly ? CERT_E_REVOCATION_FAILURE : S_OK);
    EXPECT_EQ(match.checkCertificate(signer.ctx), S_OK);
    EXPECT_EQ(match.checkCertificate(ca.ctx), S_OK);
    EXPECT_EQ(match.checkCertificate(recipient.ctx), evidenceOnly ? CRYPT_E_NOT_FOUND : S_OK);
    EXPECT_EQ(sink->extractEvidencePool(), nullptr);
  }
  CertFreeCRLContext(caCrl);
  CertFreeCRLContext(rootCrl);
}

}  // namespace
