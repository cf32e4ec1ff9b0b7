// Chain building and trust status over the test PKI: trusted, untrusted and exclusive roots, time validity,
// revocation from CRLs in the stores and offline distribution points, partial chains, broken signatures and a
// cross-signed loop.
#include <gtest/gtest.h>
#include <wincrypt.h>

#include <thread>
#include <vector>

#include "tests/common/test_env.h"
#include "tests/platform_chain/chain_fixture.h"

namespace tessarin::test {
namespace {

// Builds chains from the local test PKI and compares error bits, element counts and revocation
// data with exact expectations. The parameterised tests run on a fixture engine that trusts one
// family's root, and hand the intermediate to the build as an additional store, so a test can
// leave it out or swap it. The standalone tests make their own engines and stores, some with
// certificates or CRLs issued through openssl into temporary directories. Elements run from the
// end certificate at 0 up to the root. Certificates, stores and engines are raw handles released
// by hand, while a Chain frees itself.
constexpr DWORD kExcludeRoot = CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT | CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE;

// Holds one family's root and CA in separate memory stores. Only the root store goes into the
// engine, so the CA is found when a test passes intermediates_ to the build, and the test decides
// whether the path can be completed.
class ChainOfFamily : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    family_ = GetParam();
    roots_ = MemoryStoreWith(LocalPki(), family_, {"root"});
    intermediates_ = MemoryStoreWith(LocalPki(), family_, {"ca"});
    // The root store has to be filled first, because it becomes the engine's exclusive root store.
    // It is non-null, so MakeEngine picks the larger configuration size.
    engine_ = MakeEngine(roots_);
  }
  void TearDown() override {
    // TrustedChainThroughTheAdditionalStore frees the engine itself and leaves null here, so this
    // call must not see the old handle again.
    CertFreeCertificateChainEngine(engine_);
    CertCloseStore(roots_, 0);
    CertCloseStore(intermediates_, 0);
  }
  // The caller owns the returned context and releases it with CertFreeCertificateContext. It comes
  // straight from a file, not from one of the fixture's stores.
  PCCERT_CONTEXT Cert(const char* name) const {
    return LoadCertificate(LocalPki().File(family_, std::string(name) + ".cer"));
  }

  std::string family_;
  HCERTSTORE roots_ = nullptr, intermediates_ = nullptr;
  HCERTCHAINENGINE engine_ = nullptr;
};

TEST_P(ChainOfFamily, TrustedChainThroughTheAdditionalStore) {
  PCCERT_CONTEXT signer = Cert("signer");
  Chain chain = BuildChain(engine_, signer, intermediates_, CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE);
  ASSERT_TRUE(chain);
  EXPECT_EQ(Errors(chain), 0u);
  ASSERT_EQ(chain->cChain, 1u);
  // Three elements are the signer at 0, the CA at 1 and the root at 2. The count is asserted
  // because the checks below index up to 2.
  ASSERT_EQ(chain->rgpChain[0]->cElement, 3u);
  EXPECT_TRUE(CertCompareCertificate(X509_ASN_ENCODING, Element(chain, 0).pCertContext->pCertInfo, signer->pCertInfo));
  EXPECT_TRUE(Element(chain, 0).TrustStatus.dwInfoStatus & CERT_TRUST_HAS_KEY_MATCH_ISSUER);
  EXPECT_TRUE(Element(chain, 2).TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED);
  // This bit shows that the root was accepted because it is in the engine's exclusive store, and
  // not through a system store.
  EXPECT_TRUE(Element(chain, 2).TrustStatus.dwInfoStatus & CERT_TRUST_IS_FROM_EXCLUSIVE_TRUST_STORE);
  EXPECT_EQ(Element(chain, 0).pRevocationInfo, nullptr) << "no revocation check was asked for";
  // The end element's usage is what the signer's extended key usage allows.
  const CERT_ENHKEY_USAGE* usage = Element(chain, 0).pApplicationUsage;
  ASSERT_NE(usage, nullptr);
  EXPECT_EQ(usage->cUsageIdentifier, 2u);

  // The context outlives its engine and its certificate; duplicates are counted.
  CertFreeCertificateChainEngine(engine_);
  // Clearing the member keeps TearDown from freeing the same engine a second time.
  engine_ = nullptr;
  CertFreeCertificateContext(signer);
  // Duplicating returns the same pointer with its count raised. The free below gives back that one
  // reference, so the Chain still owns a live context for the last check, which reads certificate
  // bytes after the engine and the signer are gone.
  PCCERT_CHAIN_CONTEXT dup = CertDuplicateCertificateChain(chain.get());
  EXPECT_EQ(dup, chain.get());
  CertFreeCertificateChain(dup);
  EXPECT_GT(Element(chain, 0).pCertContext->cbCertEncoded, 0u);
}

TEST_P(ChainOfFamily, TimeValidity) {
  PCCERT_CONTEXT signer = Cert("signer");
  struct Case {
    double days;
    DWORD endErrors, caErrors;
  };
  // End certificates are valid from a day ago for two years, the CAs from a day ago for ten.
  for (const Case c : {Case{0, 0, 0}, Case{-2, CERT_TRUST_IS_NOT_TIME_VALID, CERT_TRUST_IS_NOT_TIME_VALID},
                       Case{3 * 365, CERT_TRUST_IS_NOT_TIME_VALID, 0}}) {
    // Two days ago lies before both start dates, so both elements fail. In 3 * 365 = 1095 days the
    // end certificate's two years are over but the CA's ten are not, so just element 0 fails. Zero
    // days is inside both periods.
    const FILETIME t = DaysFromNow(c.days);
    Chain chain = BuildChain(engine_, signer, intermediates_, 0, &t);
    ASSERT_TRUE(chain);
    EXPECT_EQ(Element(chain, 0).TrustStatus.dwErrorStatus, c.endErrors) << c.days;
    EXPECT_EQ(Element(chain, 1).TrustStatus.dwErrorStatus, c.caErrors) << c.days;
    // The chain's status gathers the error bits of its elements. At 1095 days that is
    // CERT_TRUST_IS_NOT_TIME_VALID | 0, and exact equality also shows that the root adds no error
    // of its own.
    EXPECT_EQ(Errors(chain), c.endErrors | c.caErrors) << c.days;
  }
  CertFreeCertificateContext(signer);
}

TEST_P(ChainOfFamily, RevocationFromCrlsInTheStore) {
  HCERTSTORE store = MemoryStoreWith(LocalPki(), family_, {"ca"});
  // The CA's CRL answers for end certificates and the root's CRL for the CA. With the second one
  // left out, the CA's status would be unknown and its bits would join the chain's errors.
  for (const char* crl : {"ca.crl", "root.crl"}) {
    PCCRL_CONTEXT c = LoadCrl(LocalPki().File(family_, crl));
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(CertAddCRLContextToStore(store, c, CERT_STORE_ADD_ALWAYS, nullptr));
    // The store holds its own copy or reference after the add, so the loaded context can go at
    // once.
    CertFreeCRLContext(c);
  }
  PCCERT_CONTEXT revoked = Cert("revoked");
  Chain chain = BuildChain(engine_, revoked, store, kExcludeRoot);
  ASSERT_TRUE(chain);
  // Equality, not a bit test, is what proves the CA passed its own check: an unknown status there
  // would add further bits to the revoked one.
  EXPECT_EQ(Errors(chain), CERT_TRUST_IS_REVOKED);
  // This pointer leads into the chain's memory, so it must be read before chain is assigned again
  // below, which frees the first context.
  const CERT_REVOCATION_INFO* info = Element(chain, 0).pRevocationInfo;
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->dwRevocationResult, static_cast<DWORD>(CRYPT_E_REVOKED));
  ASSERT_NE(info->pCrlInfo, nullptr);
  // A CRL entry is present when the certificate's serial number was found in the CRL, so this ties
  // the revoked result to an actual listing.
  EXPECT_NE(info->pCrlInfo->pCrlEntry, nullptr);
  EXPECT_EQ(Element(chain, 2).pRevocationInfo, nullptr) << "the root is excluded";

  PCCERT_CONTEXT signer = Cert("signer");
  chain = BuildChain(engine_, signer, store, kExcludeRoot);
  EXPECT_EQ(Errors(chain), 0u);
  ASSERT_NE(Element(chain, 1).pRevocationInfo, nullptr) << "the CA is checked against the root's CRL";
  EXPECT_EQ(Element(chain, 1).pRevocationInfo->dwRevocationResult, 0u);
  // Only the end certificate with CERT_CHAIN_REVOCATION_CHECK_END_CERT.
  chain = BuildChain(engine_, revoked, store, CERT_CHAIN_REVOCATION_CHECK_END_CERT);
  EXPECT_EQ(Errors(chain), CERT_TRUST_IS_REVOKED);
  EXPECT_EQ(Element(chain, 1).pRevocationInfo, nullptr);
  CertFreeCertificateContext(signer);
  CertFreeCertificateContext(revoked);
  CertCloseStore(store, 0);
}

// An empty CRL of the issuing CA whose issuing distribution point carries `scope` (lines of an openssl
// configuration section), as DER.
std::string ScopedEmptyCrl(const std::string& family, const std::string& scope) {
  const Pki& pki = LocalPki();
  const std::filesystem::path dir = MakeTempDir("idp");
  // An empty database gives openssl no revoked serials to list, so the CRL has no entries even for
  // the certificate that the PKI's own CRL revokes.
  WriteFile(dir / "index.txt", "");
  WriteFile(dir / "crlnumber", "01\n");
  // The sections lead from one to the next: ca names scoped, scoped names crl_ext, and crl_ext
  // takes the distribution point from idp, whose body is the scope text. The extension is
  // critical, so a verifier may not ignore a restriction it finds there.
  WriteFile(dir / "ca.cnf", "[ca]\ndefault_ca = scoped\n[scoped]\ndatabase = " + (dir / "index.txt").string() +
                                "\ncrlnumber = " + (dir / "crlnumber").string() +
                                "\ndefault_md = sha256\ndefault_crl_days = 30\ncrl_extensions = crl_ext\n"
                                "[crl_ext]\nissuingDistributionPoint = critical, @idp\n[idp]\n" + scope + "\n");
  std::string log;
  EXPECT_EQ(pki.Openssl("ca -batch -gencrl -config '" + (dir / "ca.cnf").string() + "' -cert '" +
                            pki.File(family, "ca.pem").string() + "' -keyfile '" + pki.File(family, "ca.key").string() +
                            "' -out '" + (dir / "crl.pem").string() + "'", &log), 0) << log;
  // The ca command writes the CRL as PEM. This second step turns it into DER, the form
  // CertAddEncodedCRLToStore takes.
  EXPECT_EQ(pki.Openssl("crl -in '" + (dir / "crl.pem").string() + "' -outform DER -out '" +
                            (dir / "crl.der").string() + "'", &log), 0) << log;
  return ReadFile(dir / "crl.der");
}

TEST(Revocation, CrlOutsideItsScopeDecidesNothing) {
  // An empty CRL only says "not revoked" for the certificates it covers.
  constexpr DWORD kUnknown = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
  // The first three scopes leave the end certificate's status open: one covers CA certificates
  // alone, one covers a single reason, and one declares an indirect CRL. The last covers end
  // certificates, so the empty CRL does answer, and the certificate named revoked is expected to
  // come out without error.
  const struct {
    const char* scope;
    DWORD endErrors;
  } kCases[] = {
      {"onlyCA = TRUE", kUnknown},
      {"onlysomereasons = keyCompromise", kUnknown},
      {"indirectCRL = TRUE", kUnknown},
      {"onlyuser = TRUE", 0},
  };
  HCERTSTORE roots = MemoryStoreWith(LocalPki(), "rsa", {"root"});
  HCERTCHAINENGINE engine = MakeEngine(roots);
  PCCERT_CONTEXT revoked = LoadCertificate(LocalPki().File("rsa", "revoked.cer"));
  for (const auto& c : kCases) {
    const std::string der = ScopedEmptyCrl("rsa", c.scope);
    // A new store for each case keeps a CRL from an earlier case from answering for this one.
    HCERTSTORE store = MemoryStoreWith(LocalPki(), "rsa", {"ca"});
    ASSERT_TRUE(CertAddEncodedCRLToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                         static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS, nullptr))
        << c.scope;
    // Checking just the end certificate leaves the CA out of it. The store has no CRL from the
    // root, so a check of the whole chain would bring in errors unrelated to the scope.
    Chain chain = BuildChain(engine, revoked, store,
                             CERT_CHAIN_REVOCATION_CHECK_END_CERT | CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE);
    ASSERT_TRUE(chain);
    EXPECT_EQ(Element(chain, 0).TrustStatus.dwErrorStatus, c.endErrors) << c.scope;
    CertCloseStore(store, 0);
  }
  CertFreeCertificateContext(revoked);
  CertFreeCertificateChainEngine(engine);
  CertCloseStore(roots, 0);
}

TEST_P(ChainOfFamily, UnreachableDistributionPointIsOffline) {
  // The local PKI's distribution points are on port 1, where nothing listens.
  PCCERT_CONTEXT signer = Cert("signer");
  Chain chain = BuildChain(engine_, signer, intermediates_, kExcludeRoot);
  ASSERT_TRUE(chain);
  constexpr DWORD kOffline = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
  // No CRL is in the stores, so the status of elements 0 and 1 depends on a download. Its failure
  // sets both bits: the status is unknown, and the reason is that the source was offline. The root
  // is excluded from the check and stays at 0.
  EXPECT_EQ(Element(chain, 0).TrustStatus.dwErrorStatus, kOffline);
  EXPECT_EQ(Element(chain, 1).TrustStatus.dwErrorStatus, kOffline);
  EXPECT_EQ(Element(chain, 2).TrustStatus.dwErrorStatus, 0u);
  EXPECT_EQ(Element(chain, 0).pRevocationInfo->dwRevocationResult, static_cast<DWORD>(CRYPT_E_REVOCATION_OFFLINE));
  CertFreeCertificateContext(signer);
}

TEST_P(ChainOfFamily, UntrustedPartialAndBrokenChains) {
  PCCERT_CONTEXT signer = Cert("signer");
  // Without the intermediate the chain stops at the end certificate.
  Chain chain = BuildChain(engine_, signer, nullptr, 0);
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->rgpChain[0]->cElement, 1u);
  EXPECT_TRUE(Errors(chain) & CERT_TRUST_IS_PARTIAL_CHAIN);

  // A root that is not among the exclusive roots.
  HCERTSTORE otherRoots = MemoryStoreWith(LocalPki(), family_ == "rsa" ? "gost2012_256" : "rsa", {"root"});
  HCERTCHAINENGINE other = MakeEngine(otherRoots);
  // The root is supplied here as a plain candidate. The build can then reach it and report it as
  // untrusted; if it could not be found at all, the result would be a partial chain.
  HCERTSTORE withRoot = MemoryStoreWith(LocalPki(), family_, {"ca", "root"});
  chain = BuildChain(other, signer, withRoot, 0);
  EXPECT_EQ(Errors(chain), CERT_TRUST_IS_UNTRUSTED_ROOT);
  EXPECT_EQ(Element(chain, 2).TrustStatus.dwErrorStatus, CERT_TRUST_IS_UNTRUSTED_ROOT);
  CertFreeCertificateChainEngine(other);
  CertCloseStore(otherRoots, 0);
  CertCloseStore(withRoot, 0);

  // One bit of the signature value changed (it ends the certificate's encoding).
  std::string der = ReadFile(LocalPki().File(family_, "signer.cer"));
  // Flipping a bit keeps the length and the DER structure intact, so creating the context still
  // succeeds and the damage shows up when the chain build verifies the signature.
  der.back() ^= 0x01;
  PCCERT_CONTEXT broken = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                       static_cast<DWORD>(der.size()));
  ASSERT_NE(broken, nullptr);
  chain = BuildChain(engine_, broken, intermediates_, 0);
  // The issuer is still found, since the names are unchanged. The error therefore sits on the end
  // certificate alone, and the chain has no partial-chain bit.
  EXPECT_EQ(Element(chain, 0).TrustStatus.dwErrorStatus, CERT_TRUST_IS_NOT_SIGNATURE_VALID);
  EXPECT_EQ(Errors(chain), CERT_TRUST_IS_NOT_SIGNATURE_VALID);
  CertFreeCertificateContext(broken);
  CertFreeCertificateContext(signer);
}

// The five TEST_P bodies run for each of the four names, giving twenty tests. A name added here
// needs root, ca, signer and revoked certificates and both CRLs in the PKI.
INSTANTIATE_TEST_SUITE_P(Families, ChainOfFamily, ::testing::Values("rsa", "gost2012_256", "gost2001", "gost2012_512"));

TEST(Chain, ExclusiveRootSetsTheSystemRootStoreAside) {
  // The root is trusted through the user's system Root store...
  HCERTSTORE systemRoot = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"Root");
  ASSERT_NE(systemRoot, nullptr);
  const std::string root = ReadFile(LocalPki().File("gost2012_256", "root.cer"));
  ASSERT_TRUE(CertAddEncodedCertificateToStore(systemRoot, X509_ASN_ENCODING,
                                               reinterpret_cast<const BYTE*>(root.data()),
                                               static_cast<DWORD>(root.size()), CERT_STORE_ADD_ALWAYS, nullptr));
  CertCloseStore(systemRoot, 0);
  HCERTSTORE ca = MemoryStoreWith(LocalPki(), "gost2012_256", {"ca"});
  PCCERT_CONTEXT signer = LoadCertificate(LocalPki().File("gost2012_256", "signer.cer"));
  Chain chain = BuildChain(HCCE_CURRENT_USER, signer, ca, 0);
  EXPECT_EQ(Errors(chain), 0u);
  // With no exclusive store MakeEngine passes the smaller size, and the new engine takes its roots
  // from the system store just as HCCE_CURRENT_USER does.
  HCERTCHAINENGINE plain = MakeEngine(nullptr);
  chain = BuildChain(plain, signer, ca, 0);
  EXPECT_EQ(Errors(chain), 0u);
  CertFreeCertificateChainEngine(plain);

  // ...but an engine with other exclusive roots does not even look at the system Root store.
  HCERTSTORE exclusive = MemoryStoreWith(LocalPki(), "rsa", {"root"});
  HCERTCHAINENGINE engine = MakeEngine(exclusive);
  chain = BuildChain(engine, signer, ca, 0);
  // The root is in neither the exclusive store nor the additional one, so the build stops at the
  // CA with two elements. That makes the chain partial, where a root that was found but not
  // trusted would give CERT_TRUST_IS_UNTRUSTED_ROOT.
  EXPECT_EQ(Errors(chain), CERT_TRUST_IS_PARTIAL_CHAIN);
  EXPECT_EQ(chain->rgpChain[0]->cElement, 2u);
  CertFreeCertificateChainEngine(engine);
  CertCloseStore(exclusive, 0);
  CertCloseStore(ca, 0);
  CertFreeCertificateContext(signer);
}

TEST(Chain, RestrictedRootNarrowsTheSystemRoots) {
  HCERTSTORE systemRoot = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"Root");
  ASSERT_NE(systemRoot, nullptr);
  for (const char* family : {"rsa", "gost2001"}) {
    const std::string root = ReadFile(LocalPki().File(family, "root.cer"));
    // CERT_STORE_ADD_USE_EXISTING keeps a root that is already in the user's store, so repeated
    // runs don't pile up duplicates.
    ASSERT_TRUE(CertAddEncodedCertificateToStore(systemRoot, X509_ASN_ENCODING,
                                                 reinterpret_cast<const BYTE*>(root.data()),
                                                 static_cast<DWORD>(root.size()), CERT_STORE_ADD_USE_EXISTING,
                                                 nullptr));
  }
  CertCloseStore(systemRoot, 0);
  HCERTSTORE restricted = MemoryStoreWith(LocalPki(), "rsa", {"root"});
  CERT_CHAIN_ENGINE_CONFIG config{};
  config.cbSize = 64;
  // A restricted store narrows the system roots and does not replace them. Both families are in
  // the system store but just rsa is in this one, so the rsa chain ends cleanly while the gost2001
  // chain stays without a usable root.
  config.hRestrictedRoot = restricted;
  HCERTCHAINENGINE engine = nullptr;
  ASSERT_TRUE(CertCreateCertificateChainEngine(&config, &engine));
  CertCloseStore(restricted, 0);  // the engine keeps its own reference
  struct Case {
    const char* family;
    DWORD errors;
  };
  for (const Case c : {Case{"rsa", 0}, Case{"gost2001", CERT_TRUST_IS_PARTIAL_CHAIN}}) {
    HCERTSTORE ca = MemoryStoreWith(LocalPki(), c.family, {"ca"});
    PCCERT_CONTEXT signer = LoadCertificate(LocalPki().File(c.family, "signer.cer"));
    Chain chain = BuildChain(engine, signer, ca, 0);
    EXPECT_EQ(Errors(chain), c.errors) << c.family;
    CertFreeCertificateContext(signer);
    CertCloseStore(ca, 0);
  }
  CertFreeCertificateChainEngine(engine);
}

TEST(Chain, RequestedUsageAndBasicConstraints) {
  const Pki& pki = LocalPki();
  HCERTSTORE roots = MemoryStoreWith(pki, "rsa", {"root"});
  // The signer is in the pool because it serves as an issuer further down, where the leaf is
  // signed with its key.
  HCERTSTORE pool = MemoryStoreWith(pki, "rsa", {"ca", "signer"});
  HCERTCHAINENGINE engine = MakeEngine(roots);

  LPSTR timeStamping = const_cast<LPSTR>(szOID_PKIX_KP_TIMESTAMP_SIGNING);
  CERT_CHAIN_PARA para{};
  para.cbSize = 32;
  // The structure keeps the address of timeStamping, so that local has to stay alive for as long
  // as para is used. With a single identifier in the list, the chain must be valid for time
  // stamping.
  para.RequestedUsage = {USAGE_MATCH_TYPE_AND, {1, &timeStamping}};
  struct Case {
    const char* cert;
    DWORD errors;
  };
  for (const Case c : {Case{"tsa", 0}, Case{"signer", CERT_TRUST_IS_NOT_VALID_FOR_USAGE}}) {
    PCCERT_CONTEXT cert = LoadCertificate(pki.File("rsa", std::string(c.cert) + ".cer"));
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // The API is called directly because BuildChain fills in its own parameters and has no way to
    // request a usage.
    ASSERT_TRUE(CertGetCertificateChain(engine, cert, nullptr, pool, &para, 0, nullptr, &chain));
    EXPECT_EQ(chain->TrustStatus.dwErrorStatus, c.errors) << c.cert;
    CertFreeCertificateChain(chain);
    CertFreeCertificateContext(cert);
  }

  // A certificate issued with the signer's key: the signer is no CA, and the CA's path length 0 is exceeded.
  const std::string d = MakeTempDir("bc").string();
  std::string log;
  ASSERT_EQ(0, pki.Openssl("req -newkey rsa:2048 -nodes -keyout " + d + "/leaf.key -subj /CN=leaf -out " + d +
                               "/leaf.csr",
                           &log))
      << log;
  // The signer's key issues the leaf although the signer is no CA. The x509 command signs
  // regardless, which is what makes this invalid chain possible.
  ASSERT_EQ(0, pki.Openssl("x509 -req -in " + d + "/leaf.csr -CA " + pki.File("rsa", "signer.pem").string() +
                               " -CAkey " + pki.File("rsa", "signer.key").string() +
                               " -set_serial 77 -days 30 -outform DER -out " + d + "/leaf.cer",
                           &log))
      << log;
  PCCERT_CONTEXT leaf = LoadCertificate(d + "/leaf.cer");
  Chain chain = BuildChain(engine, leaf, pool, 0);
  // The elements are leaf, signer, CA and root. The signer at 1 fails for not being a CA. Below
  // the CA at 2 stands one intermediate, the signer, and 1 is more than the allowed path length 0;
  // the leaf itself does not count.
  ASSERT_EQ(chain->rgpChain[0]->cElement, 4u);
  EXPECT_EQ(Element(chain, 1).TrustStatus.dwErrorStatus, CERT_TRUST_INVALID_BASIC_CONSTRAINTS);
  EXPECT_EQ(Element(chain, 2).TrustStatus.dwErrorStatus, CERT_TRUST_INVALID_BASIC_CONSTRAINTS);
  EXPECT_EQ(Errors(chain), CERT_TRUST_INVALID_BASIC_CONSTRAINTS);
  CertFreeCertificateContext(leaf);
  CertFreeCertificateChainEngine(engine);
  CertCloseStore(roots, 0);
  CertCloseStore(pool, 0);
}

TEST(Chain, IssuersFromTheCertificatesOwnStore) {
  HCERTSTORE roots = MemoryStoreWith(LocalPki(), "rsa", {"root"});
  HCERTSTORE own = MemoryStoreWith(LocalPki(), "rsa", {"ca", "signer"});
  HCERTCHAINENGINE engine = MakeEngine(roots);
  PCCERT_CONTEXT signer = LoadCertificate(LocalPki().File("rsa", "signer.cer"));
  // The signer loaded from a file has no tie to the store. Looking it up returns the store's own
  // context, whose hCertStore refers to that store.
  PCCERT_CONTEXT inStore = CertFindCertificateInStore(own, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, signer, nullptr);
  ASSERT_NE(inStore, nullptr);
  // No additional store is passed, so the CA has to come from the store the context belongs to.
  // Three elements and no errors show that it was searched.
  Chain chain = BuildChain(engine, inStore, nullptr, 0);
  EXPECT_EQ(Errors(chain), 0u);
  EXPECT_EQ(chain->rgpChain[0]->cElement, 3u);
  CertFreeCertificateContext(inStore);
  CertFreeCertificateContext(signer);
  CertFreeCertificateChainEngine(engine);
  CertCloseStore(own, 0);
  CertCloseStore(roots, 0);
}

TEST(Chain, CrossSignedLoopEnds) {
  // Two CAs that certify each other and an end certificate of one of them; neither is a trusted root.
  const Pki& pki = LocalPki();
  const std::string d = MakeTempDir("loop").string();
  WriteFile(d + "/ext.cnf", "[ca]\nbasicConstraints = critical, CA:TRUE\n");
  std::string log;
  // ASSERT_EQ returns from the lambda, not from the test body. The commands depend on order, since
  // later ones read the keys, requests and certificates written by earlier ones.
  auto run = [&](const std::string& args) { ASSERT_EQ(0, pki.Openssl(args, &log)) << args << "\n" << log; };
  for (const char* n : {"a", "b", "end"})
    run("req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d + "/" + n + ".key -subj /CN=" + n +
        " -out " + d + "/" + n + ".csr");
  // These self-signed certificates just give openssl an issuer to sign with. They stay out of the
  // pool, because a build that found one would end at a self-signed certificate and not go round
  // the loop.
  for (const char* n : {"a", "b"})
    run("x509 -req -in " + d + "/" + n + ".csr -key " + d + "/" + n + ".key -days 30 -extfile " + d +
        "/ext.cnf -extensions ca -out " + d + "/" + n + "0.pem");
  // Writes the result as subject_by_issuer.cer, for example a_by_b.cer for a certificate of a
  // signed by b. The CA extension is added on request, so the end certificate goes without it.
  auto issue = [&](const std::string& subject, const std::string& issuer, const std::string& serial, bool ca) {
    run("x509 -req -in " + d + "/" + subject + ".csr -CA " + d + "/" + issuer + "0.pem -CAkey " + d + "/" + issuer +
        ".key -set_serial " + serial + " -days 30 " + (ca ? "-extfile " + d + "/ext.cnf -extensions ca " : "") +
        "-outform DER -out " + d + "/" + subject + "_by_" + issuer + ".cer");
  };
  issue("a", "b", "11", true);
  issue("b", "a", "12", true);
  issue("end", "a", "13", false);

  HCERTSTORE pool = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  for (const char* f : {"a_by_b.cer", "b_by_a.cer"}) {
    const std::string der = ReadFile(d + "/" + f);
    ASSERT_TRUE(CertAddEncodedCertificateToStore(pool, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                 static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS, nullptr));
  }
  // An empty store is still a non-null handle, so MakeEngine treats it as an exclusive store that
  // trusts nothing. Passing null would bring in the system roots.
  HCERTSTORE noRoots = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  HCERTCHAINENGINE engine = MakeEngine(noRoots);
  PCCERT_CONTEXT end = LoadCertificate(d + "/end_by_a.cer");
  Chain chain = BuildChain(engine, end, pool, 0);
  ASSERT_TRUE(chain);
  // The build goes from end to a_by_b and on to b_by_a, whose issuer is a again. That certificate
  // is already in the chain, so the build stops at three elements, marked cyclic and, with no root
  // reached, partial.
  EXPECT_EQ(chain->rgpChain[0]->cElement, 3u);
  EXPECT_TRUE(Errors(chain) & CERT_TRUST_IS_CYCLIC);
  EXPECT_TRUE(Errors(chain) & CERT_TRUST_IS_PARTIAL_CHAIN);
  CertFreeCertificateContext(end);
  CertFreeCertificateChainEngine(engine);
  CertCloseStore(noRoots, 0);
  CertCloseStore(pool, 0);
}

TEST(Chain, ConcurrentBuildsAgree) {
  HCERTSTORE roots = MemoryStoreWith(LocalPki(), "gost2012_256", {"root"});
  HCERTSTORE ca = MemoryStoreWith(LocalPki(), "gost2012_256", {"ca"});
  HCERTCHAINENGINE shared = MakeEngine(roots);
  PCCERT_CONTEXT signer = LoadCertificate(LocalPki().File("gost2012_256", "signer.cer"));
  std::vector<std::thread> threads;
  // Every thread writes just its own element and the vector is not resized while they run, so the
  // counters need no lock.
  std::vector<int> good(8, 0);
  for (int t = 0; t < 8; ++t) {
    // The index is captured by value because the loop goes on changing t. The rest is captured by
    // reference and stays valid because the threads are joined before it is released.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // Half the threads share one engine, the others make and free their own.
        HCERTCHAINENGINE engine = t % 2 ? shared : MakeEngine(roots);
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        CERT_CHAIN_PARA para{};
        para.cbSize = 32;
        if (CertGetCertificateChain(engine, signer, nullptr, ca, &para, 0, nullptr, &chain) &&
            chain->TrustStatus.dwErrorStatus == 0)
          ++good[t];
        CertFreeCertificateChain(chain);
        if (engine != shared) CertFreeCertificateChainEngine(engine);
      }
    });
  }
  // Joining has to come before the counters are read and before the signer, engine and stores are
  // released.
  for (std::thread& th : threads) th.join();
  // Eight threads with ten rounds each make 80 builds, and a single failed or untrusted one leaves
  // its thread's count below 10.
  EXPECT_EQ(good, std::vector<int>(8, 10));
  CertFreeCertificateContext(signer);
  CertFreeCertificateChainEngine(shared);
  CertCloseStore(roots, 0);
  CertCloseStore(ca, 0);
}

TEST(Chain, BadArgumentsAndHandles) {
  PCCERT_CONTEXT signer = LoadCertificate(LocalPki().File("rsa", "signer.cer"));
  CERT_CHAIN_PARA para{};
  para.cbSize = 32;
  // The output starts as a non-null value, so the null check after the failed call proves that the
  // call itself cleared it.
  PCCERT_CHAIN_CONTEXT chain = reinterpret_cast<PCCERT_CHAIN_CONTEXT>(1);
  // A null engine selects the default one, so what fails here is the null certificate, and in the
  // next call the null parameters.
  EXPECT_FALSE(CertGetCertificateChain(nullptr, nullptr, nullptr, nullptr, &para, 0, nullptr, &chain));
  EXPECT_EQ(chain, nullptr);
  EXPECT_FALSE(CertGetCertificateChain(nullptr, signer, nullptr, nullptr, nullptr, 0, nullptr, &chain));
  int junk = 0;
  // The address of a local integer stands in for an engine that was not created by the API. It
  // must be refused as an invalid handle.
  EXPECT_FALSE(CertGetCertificateChain(&junk, signer, nullptr, nullptr, &para, 0, nullptr, &chain));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CERT_CHAIN_ENGINE_CONFIG small{};
  // Sixteen bytes is less than the 64 of the smaller layout used in these tests, so the engine
  // must not be created.
  small.cbSize = 16;
  HCERTCHAINENGINE engine = nullptr;
  EXPECT_FALSE(CertCreateCertificateChainEngine(&small, &engine));
  // Freeing what is not a live chain is ignored, never followed.
  CertFreeCertificateChain(reinterpret_cast<PCCERT_CHAIN_CONTEXT>(&junk));
  EXPECT_EQ(CertDuplicateCertificateChain(reinterpret_cast<PCCERT_CHAIN_CONTEXT>(&junk)), nullptr);
  CertFreeCertificateContext(signer);
}

}  // namespace
}  // namespace tessarin::test
