// How a build finds issuers: among certificates that share the issuer's name the one whose key verifies wins,
// whatever the key identifiers and the store order say; and a system store that changes on disk between builds
// is read again.
#include <gtest/gtest.h>
#include <wincrypt.h>

#include <algorithm>
#include <string>

#include "tests/common/test_env.h"
#include "tests/platform_chain/chain_fixture.h"

namespace tessarin::test {
namespace {

bool AddEncoded(HCERTSTORE store, const std::string& der) {
  return CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                          static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS, nullptr);
}

bool SameEncoding(PCCERT_CONTEXT c, const std::string& der) {
  return c->cbCertEncoded == der.size() &&
         std::equal(der.begin(), der.end(), reinterpret_cast<const char*>(c->pbCertEncoded));
}

TEST(IssuerSearch, TheCandidateWhoseKeyVerifiesWins) {
  // A root, its CA "twin" and an end certificate of that CA; and an impostor CA with the same name under the same
  // root but another key, which comes first in the store. Its key identifier either claims the CA's or is its own.
  const Pki& pki = LocalPki();
  const std::string d = MakeTempDir("twins").string();
  const std::string kCaKeyId = "subjectKeyIdentifier = 01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10:11:12:13:14\n";
  WriteFile(d + "/ext.cnf", "[ca]\nbasicConstraints = critical, CA:TRUE\n" + kCaKeyId +
                                "[own_id]\nbasicConstraints = critical, CA:TRUE\nsubjectKeyIdentifier = hash\n"
                                "[end]\nauthorityKeyIdentifier = keyid:always\n");
  std::string log;
  auto run = [&](const std::string& args) { ASSERT_EQ(0, pki.Openssl(args, &log)) << args << "\n" << log; };
  for (const char* n : {"root", "twin", "impostor", "end"})
    run("req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d + "/" + n + ".key -subj /CN=" +
        (std::string(n) == "impostor" ? "twin" : n) + " -out " + d + "/" + n + ".csr");
  run("x509 -req -in " + d + "/root.csr -key " + d + "/root.key -days 30 -extfile " + d +
      "/ext.cnf -extensions own_id -outform DER -out " + d + "/root.cer");
  run("x509 -inform DER -in " + d + "/root.cer -out " + d + "/root.pem");
  auto issue = [&](const std::string& name, const std::string& by, const std::string& section,
                   const std::string& serial) {
    run("x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/" + by + ".pem -CAkey " + d + "/" + by +
        ".key -set_serial " + serial + " -days 30 -extfile " + d + "/ext.cnf -extensions " + section +
        " -outform DER -out " + d + "/" + name + "_" + section + ".cer");
  };
  issue("twin", "root", "ca", "2");
  run("x509 -inform DER -in " + d + "/twin_ca.cer -out " + d + "/twin.pem");
  issue("end", "twin", "end", "3");
  issue("impostor", "root", "ca", "4");
  issue("impostor", "root", "own_id", "5");

  HCERTSTORE roots = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  ASSERT_TRUE(AddEncoded(roots, ReadFile(d + "/root.cer")));
  HCERTCHAINENGINE engine = MakeEngine(roots);
  PCCERT_CONTEXT end = LoadCertificate(d + "/end_end.cer");
  ASSERT_NE(end, nullptr);
  const std::string twin = ReadFile(d + "/twin_ca.cer");
  for (const char* impostor : {"impostor_ca.cer", "impostor_own_id.cer"}) {
    HCERTSTORE pool = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    ASSERT_TRUE(AddEncoded(pool, ReadFile(d + "/" + impostor)));
    ASSERT_TRUE(AddEncoded(pool, twin));
    Chain chain = BuildChain(engine, end, pool, 0);
    ASSERT_TRUE(chain);
    EXPECT_EQ(Errors(chain), 0u) << impostor;
    ASSERT_EQ(chain->rgpChain[0]->cElement, 3u) << impostor;
    EXPECT_TRUE(SameEncoding(Element(chain, 1).pCertContext, twin)) << impostor;
    EXPECT_TRUE(Element(chain, 0).TrustStatus.dwInfoStatus & CERT_TRUST_HAS_KEY_MATCH_ISSUER) << impostor;
    CertCloseStore(pool, 0);
  }
  // The end certificate's signature has verified under the twin's key; the impostor alone, with the same name and
  // key identifier, must not inherit that answer (parses and their kept answers outlive each build).
  HCERTSTORE impostorOnly = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  ASSERT_TRUE(AddEncoded(impostorOnly, ReadFile(d + "/impostor_ca.cer")));
  Chain chain = BuildChain(engine, end, impostorOnly, 0);
  ASSERT_TRUE(chain);
  EXPECT_TRUE(Element(chain, 0).TrustStatus.dwErrorStatus & CERT_TRUST_IS_NOT_SIGNATURE_VALID);
  CertCloseStore(impostorOnly, 0);
  CertFreeCertificateContext(end);
  CertFreeCertificateChainEngine(engine);
  CertCloseStore(roots, 0);
}

TEST(IssuerSearch, SystemStoreChangesAreSeenByTheNextBuild) {
  const Pki& pki = LocalPki();
  HCERTSTORE roots = MemoryStoreWith(pki, "rsa", {"root"});
  HCERTCHAINENGINE engine = MakeEngine(roots);
  PCCERT_CONTEXT signer = LoadCertificate(pki.File("rsa", "signer.cer"));
  const std::filesystem::path folder = UserDir() / "stores" / "ca";
  auto changeCaStore = [&](bool add) {
    HCERTSTORE ca = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"CA");
    ASSERT_NE(ca, nullptr);
    if (add) {
      EXPECT_TRUE(AddEncoded(ca, ReadFile(pki.File("rsa", "ca.cer"))));
    } else {
      PCCERT_CONTEXT own = LoadCertificate(pki.File("rsa", "ca.cer"));
      PCCERT_CONTEXT inStore = CertFindCertificateInStore(ca, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, own, nullptr);
      EXPECT_TRUE(inStore && CertDeleteCertificateFromStore(inStore));
      CertFreeCertificateContext(own);
    }
    CertCloseStore(ca, 0);
  };
  // Each step leaves the store looking long unchanged, so that only a changed stamp can tell a build to read it
  // again; every build reads the intermediate from the user's CA store.
  const struct {
    bool add;
    long secondsAgo;
    DWORD elements;
  } kSteps[] = {{true, 3600, 3}, {false, 1800, 1}, {true, 900, 3}};
  for (const auto& step : kSteps) {
    changeCaStore(step.add);
    BackdateStoreFolders(folder, step.secondsAgo);
    for (int again = 0; again < 2; ++again) {
      Chain chain = BuildChain(engine, signer, nullptr, 0);
      ASSERT_TRUE(chain);
      EXPECT_EQ(chain->rgpChain[0]->cElement, step.elements) << "added " << step.add << ", build " << again;
    }
  }
  changeCaStore(false);
  CertFreeCertificateContext(signer);
  CertFreeCertificateChainEngine(engine);
  CertCloseStore(roots, 0);
}

}  // namespace
}  // namespace tessarin::test
