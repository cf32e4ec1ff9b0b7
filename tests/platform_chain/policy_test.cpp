// The chain policies: the base policy's mapping, and the signer, time-stamp authority and OCSP responder providers
// over each certificate kind of the test PKI.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <wincrypt.h>

#include <vector>

#include "tests/platform_chain/chain_fixture.h"

namespace tessarin::test {
namespace {

constexpr const char* kFamily = "gost2012_256";

// Each test starts with fresh stores. The root and the CA are kept apart: the engine is made from
// the root store, while the CA store is handed to each chain build as the place to find the
// intermediate. Tests get a chain from ChainOf and put it to a policy through Verify.
class Policies : public ::testing::Test {
 protected:
  void SetUp() override {
    roots_ = MemoryStoreWith(LocalPki(), kFamily, {"root"});
    ca_ = MemoryStoreWith(LocalPki(), kFamily, {"ca"});
    engine_ = MakeEngine(roots_);
  }
  // The engine is freed before the root store it was made from.
  void TearDown() override {
    CertFreeCertificateChainEngine(engine_);
    CertCloseStore(roots_, 0);
    CertCloseStore(ca_, 0);
  }
  // Takes the file name without its extension; a null engine means the fixture's own. The
  // certificate context is released as soon as the chain is built, so callers own nothing but the
  // returned chain.
  Chain ChainOf(const char* name, HCERTCHAINENGINE engine = nullptr) {
    PCCERT_CONTEXT c = LoadCertificate(LocalPki().File(kFamily, std::string(name) + ".cer"));
    Chain chain = BuildChain(engine ? engine : engine_, c, ca_, 0);
    CertFreeCertificateContext(c);
    return chain;
  }
  // dwError of the policy, the call itself expected to succeed.
  static DWORD Verify(LPCSTR policy, const Chain& chain, DWORD flags = 0, void* extra = nullptr,
                      void* extraStatus = nullptr) {
    CERT_CHAIN_POLICY_PARA para{sizeof para, flags, extra};
    // dwError starts at 0xFFFFFFFF, so a policy that returns TRUE without writing its verdict
    // cannot pass for success, which is 0. The call's return value only says whether the policy
    // could be checked; the verdict is in dwError.
    CERT_CHAIN_POLICY_STATUS status{sizeof status, 0xFFFFFFFF, 0, 0, extraStatus};
    EXPECT_TRUE(CertVerifyCertificateChainPolicy(policy, chain.get(), &para, &status)) << std::hex << GetLastError();
    return status.dwError;
  }

  HCERTSTORE roots_ = nullptr, ca_ = nullptr;
  HCERTCHAINENGINE engine_ = nullptr;
};

// The signer policy turns away only "recipient", while the time-stamp policy accepts only "tsa".
// The "tsa_noncritical" row isolates criticality: it passes as a signer and fails as an authority.
TEST_F(Policies, SignerAndTimeStampAuthorityByCertificateKind) {
  struct Case {
    const char* cert;
    DWORD signer, tsa;
  };
  // The CERT_E_ codes are signed HRESULTs and dwError is unsigned, hence the casts in these tests.
  const DWORD wrong = static_cast<DWORD>(CERT_E_WRONG_USAGE);
  // tsa_noncritical: the one extended key usage is timeStamping, but not critical.
  for (const Case c : {Case{"signer", 0, wrong}, Case{"tsa", 0, 0}, Case{"tsa_noncritical", 0, wrong},
                       Case{"ocsp", 0, wrong}, Case{"recipient", wrong, wrong}}) {
    Chain chain = ChainOf(c.cert);
    // The chain must be free of errors first, so that a nonzero verdict below comes from the
    // certificate's usage and not from a fault in the chain.
    ASSERT_EQ(Errors(chain), 0u) << c.cert;
    EXPECT_EQ(Verify(TESSARIN_CHAIN_POLICY_SIGNER, chain), c.signer) << c.cert;
    FILETIME now = DaysFromNow(0);
    TESSARIN_CHAIN_POLICY_TIME_PARA stamp{sizeof stamp, &now};
    EXPECT_EQ(Verify(TESSARIN_CHAIN_POLICY_TSA, chain, TESSARIN_POLICY_STAMP_TIME_FLAG, &stamp), c.tsa) << c.cert;
  }
}

TEST_F(Policies, TimesAndRootTrust) {
  Chain signer = ChainOf("signer");
  // Three years ahead lies beyond the validity of both the signer and the tsa certificate,
  // although the chains themselves are built for the present.
  FILETIME later = DaysFromNow(3 * 365);
  TESSARIN_CHAIN_POLICY_TIME_PARA at{sizeof at, &later};
  const DWORD expired = static_cast<DWORD>(CERT_E_EXPIRED);
  EXPECT_EQ(Verify(TESSARIN_CHAIN_POLICY_SIGNER, signer, 0, &at), expired);
  // Same record as in the line before: with this flag the time in it is passed over, so the
  // verdict goes from expired to 0.
  EXPECT_EQ(Verify(TESSARIN_CHAIN_POLICY_SIGNER, signer, TESSARIN_POLICY_USE_CURRENT_TIME_FLAG, &at), 0u);
  Chain tsa = ChainOf("tsa");
  EXPECT_EQ(Verify(TESSARIN_CHAIN_POLICY_TSA, tsa, TESSARIN_POLICY_STAMP_TIME_FLAG, &at), expired);

  // An untrusted root fails every policy unless the caller pins roots itself.
  HCERTSTORE other = MemoryStoreWith(LocalPki(), "rsa", {"root"});
  HCERTCHAINENGINE engine = MakeEngine(other);
  // This store also carries the root, which the engine does not trust. The chain can then be
  // completed up to it, and the untrusted root is its single error; without the root at hand the
  // chain would end early with a different one.
  HCERTSTORE withRoot = MemoryStoreWith(LocalPki(), kFamily, {"ca", "root"});
  PCCERT_CONTEXT c = LoadCertificate(LocalPki().File(kFamily, "signer.cer"));
  Chain untrusted = BuildChain(engine, c, withRoot, 0);
  ASSERT_EQ(Errors(untrusted), CERT_TRUST_IS_UNTRUSTED_ROOT);
  EXPECT_EQ(Verify(CERT_CHAIN_POLICY_BASE, untrusted), static_cast<DWORD>(CERT_E_UNTRUSTEDROOT));
  EXPECT_EQ(Verify(TESSARIN_CHAIN_POLICY_SIGNER, untrusted), static_cast<DWORD>(CERT_E_UNTRUSTEDROOT));
  EXPECT_EQ(Verify(TESSARIN_CHAIN_POLICY_SIGNER, untrusted, TESSARIN_POLICY_TRUST_POINTS_FLAG), 0u);
  CertFreeCertificateContext(c);
  CertFreeCertificateChainEngine(engine);
  CertCloseStore(other, 0);
  CertCloseStore(withRoot, 0);

  // Base policy with an expired end certificate, waived by its flag.
  PCCERT_CONTEXT tsaCert = LoadCertificate(LocalPki().File(kFamily, "tsa.cer"));
  // Here the chain itself is evaluated at the later time, so the expiry is recorded in the chain,
  // where the base policy finds it. The checks above passed the time in the policy's parameters
  // instead. ChainOf takes no time, so the certificate is loaded by hand.
  Chain old = BuildChain(engine_, tsaCert, ca_, 0, &later);
  CertFreeCertificateContext(tsaCert);
  EXPECT_EQ(Verify(CERT_CHAIN_POLICY_BASE, old), expired);
  EXPECT_EQ(Verify(CERT_CHAIN_POLICY_BASE, old, CERT_CHAIN_POLICY_IGNORE_NOT_TIME_VALID_FLAG), 0u);
}

// An OCSP CertID (SHA-1) naming `issuer` as the issuer of the certificate asked about.
struct CertId {
  BYTE nameHash[20], keyHash[20];
  // Both ids built in the responder test carry this same serial number, so only the issuer tells
  // them apart.
  BYTE serial[3] = {0x02, 0x01, 0x05};
  // Points into this object's own arrays: the CertId must outlive every copy of its view, and a
  // copied CertId would still refer to the hashes of the one it was copied from.
  OCSP_CERT_ID view{};
  explicit CertId(PCCERT_CONTEXT issuer) {
    const CERT_INFO& i = *issuer->pCertInfo;
    EVP_Digest(i.Subject.pbData, i.Subject.cbData, nameHash, nullptr, EVP_sha1(), nullptr);
    // The key hash covers only the content of the public key bit string, without its tag, length
    // and unused-bits octet and without the algorithm identifier, as OCSP defines it.
    EVP_Digest(i.SubjectPublicKeyInfo.PublicKey.pbData, i.SubjectPublicKeyInfo.PublicKey.cbData, keyHash, nullptr,
               EVP_sha1(), nullptr);
    view.HashAlgorithm.pszObjId = const_cast<LPSTR>("1.3.14.3.2.26");
    view.IssuerNameHash = {20, nameHash};
    view.IssuerKeyHash = {20, keyHash};
    view.SerialNumber = {3, serial};
  }
};

// An authorisation callback that denies every request; it turns the "ocsp" responder's expected
// result from {1, 0} into {0, 0}.
BOOL WINAPI Refuse(PCCERT_CHAIN_CONTEXT, const OCSP_CERT_ID*) { return FALSE; }

TEST_F(Policies, OcspResponder) {
  PCCERT_CONTEXT ca = LoadCertificate(LocalPki().File(kFamily, "ca.cer"));
  PCCERT_CONTEXT root = LoadCertificate(LocalPki().File(kFamily, "root.cer"));
  const CertId byCa(ca), byRoot(root);
  // Index 0 asks about a certificate issued by the CA, index 1 about one issued by the root; the
  // authorised arrays below follow the same order.
  const OCSP_CERT_ID ids[] = {byCa.view, byRoot.view};
  FILETIME now = DaysFromNow(0);
  struct Case {
    const char* responder;
    PFN_TESSARIN_IS_OCSP_AUTHORIZED callback;
    DWORD extraError;
    BOOL noCheck;
    DWORD authorised[2];
  };
  // The "ocsp" responder may answer for the CA's certificates but not for the root's. The "signer"
  // certificate lacks the OCSP signing usage, which is reported in dwExtraError and leaves both
  // ids unauthorised.
  for (const Case c : {Case{"ocsp", nullptr, 0, TRUE, {1, 0}}, Case{"ocsp", Refuse, 0, TRUE, {0, 0}},
                       Case{"signer", nullptr, TESSARIN_OCSP_POLICY_OCSP_SIGNING_MISSING, FALSE, {0, 0}}}) {
    Chain chain = ChainOf(c.responder);
    TESSARIN_OCSP_POLICY_PARA para{sizeof para, &now, 2, ids, c.callback};
    // The results start at 7, 99 and 5, values that no row expects, so a result the policy leaves
    // unwritten fails the comparison.
    DWORD authorised[2] = {7, 7};
    TESSARIN_OCSP_POLICY_STATUS status{sizeof status, 99, 0, 5, authorised};
    // The verdict is 0 even for "signer": a missing usage is told through the extra status, not
    // through dwError.
    EXPECT_EQ(Verify(TESSARIN_CHAIN_POLICY_OCSP, chain, 0, &para, &status), 0u) << c.responder;
    EXPECT_EQ(status.dwExtraError, c.extraError) << c.responder;
    EXPECT_EQ(status.fNoCheck, c.noCheck) << c.responder;
    EXPECT_EQ(authorised[0], c.authorised[0]) << c.responder;
    EXPECT_EQ(authorised[1], c.authorised[1]) << c.responder;
  }
  // The CA answering for its own certificates is authorised too.
  Chain caChain = ChainOf("ca");
  DWORD authorised = 0;
  TESSARIN_OCSP_POLICY_PARA para{sizeof para, &now, 1, ids, nullptr};
  TESSARIN_OCSP_POLICY_STATUS status{sizeof status, 0, 0, 0, &authorised};
  // The verdict is not compared here; only the authorisation for the first id matters, and it
  // starts at 0 so that the 1 has to come from the policy.
  Verify(TESSARIN_CHAIN_POLICY_OCSP, caChain, 0, &para, &status);
  EXPECT_EQ(authorised, 1u);
  CertFreeCertificateContext(ca);
  CertFreeCertificateContext(root);
}

// These calls bypass Verify, which expects the function to return TRUE; here the function itself
// must fail.
TEST_F(Policies, MalformedCallsFail) {
  Chain chain = ChainOf("ocsp");
  CERT_CHAIN_POLICY_STATUS status{sizeof status, 0, 0, 0, nullptr};
  CERT_CHAIN_POLICY_PARA para{sizeof para, 0, nullptr};
  EXPECT_FALSE(CertVerifyCertificateChainPolicy("{00000000-0000-0000-0000-000000000000}", chain.get(), &para, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_NOT_FOUND));
  EXPECT_FALSE(CertVerifyCertificateChainPolicy(TESSARIN_CHAIN_POLICY_OCSP, chain.get(), &para, &status))
      << "the responder policy needs its records";
  // Eight bytes cover only cbSize and dwError, so the status record is too short for the fields
  // after them.
  status.cbSize = 8;
  EXPECT_FALSE(CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_BASE, chain.get(), &para, &status));
}

}  // namespace
}  // namespace tessarin::test
