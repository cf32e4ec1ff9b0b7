// How a build finds issuers: among certificates that share the issuer's name the one whose key verifies wins,
// whatever the key identifiers and the store order say; a CRL counts only under the key that signed it, however
// often it is checked; and a system store that changes on disk between builds is read again.
#include <gtest/gtest.h>
#include <wincrypt.h>

#include <algorithm>
#include <string>
#include <vector>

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

TEST(IssuerSearch, ACrlVerifiesOnlyUnderTheKeyThatSignedIt) {
  // Two CAs with one name and one key identifier but different keys, an empty CRL of each (their authority key
  // identifiers are equal) and a copy of the first CRL with a changed signature. Every check is made twice: the
  // second answer is the one kept from the first, and must still be right for each key.
  const Pki& pki = LocalPki();
  const std::string d = MakeTempDir("crl_twins").string();
  WriteFile(d + "/ext.cnf", "[ca]\nbasicConstraints = critical, CA:TRUE\n"
                            "subjectKeyIdentifier = 01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10:11:12:13:14\n");
  std::string log;
  auto run = [&](const std::string& args) { ASSERT_EQ(0, pki.Openssl(args, &log)) << args << "\n" << log; };
  std::string crls[2];
  for (int i = 0; i < 2; ++i) {
    const std::string n = d + "/" + (i ? "impostor" : "twin");
    WriteFile(n + ".index", "");
    WriteFile(n + ".crlnumber", "01\n");
    WriteFile(n + ".cnf", "[ca]\ndefault_ca = own\n[own]\ndatabase = " + n + ".index\ncrlnumber = " + n +
                              ".crlnumber\ndefault_md = sha256\ndefault_crl_days = 30\ncrl_extensions = crl\n"
                              "[crl]\nauthorityKeyIdentifier = keyid:always\n");
    run("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + n + ".key -subj /CN=twin -days 30 "
        "-extensions ca -config " + d + "/ext.cnf -out " + n + ".pem");
    run("x509 -in " + n + ".pem -outform DER -out " + n + ".cer");
    run("ca -batch -gencrl -config " + n + ".cnf -cert " + n + ".pem -keyfile " + n + ".key -out " + n + ".crl.pem");
    run("crl -in " + n + ".crl.pem -outform DER -out " + n + ".crl");
    crls[i] = ReadFile(n + ".crl");
  }
  std::string tampered = crls[0];
  tampered.back() ^= 0x01;
  PCCERT_CONTEXT twin = LoadCertificate(d + "/twin.cer"), impostor = LoadCertificate(d + "/impostor.cer");
  ASSERT_TRUE(twin && impostor);

  const struct {
    const std::string* crl;
    PCCERT_CONTEXT issuer;
    bool verifies;
  } kChecks[] = {
      {&crls[0], twin, true},  {&crls[0], impostor, false}, {&crls[1], impostor, true},
      {&crls[1], twin, false}, {&tampered, twin, false},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : kChecks) {
      const bool verified = CryptVerifyCertificateSignature(
          0, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(c.crl->data()), static_cast<DWORD>(c.crl->size()),
          &c.issuer->pCertInfo->SubjectPublicKeyInfo);
      EXPECT_EQ(verified, c.verifies) << "round " << round << ", CRL " << (c.crl - crls) << ", twin "
                                      << (c.issuer == twin);
      if (!verified) EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_SIGNATURE));
    }
  }

  // Searching a store of the three CRLs by issuer, key identifier and signature finds each CA's own CRL only.
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  for (const std::string* crl : {&tampered, &crls[1], &crls[0]})
    ASSERT_TRUE(CertAddEncodedCRLToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(crl->data()),
                                         static_cast<DWORD>(crl->size()), CERT_STORE_ADD_ALWAYS, nullptr));
  constexpr DWORD kBySignature = CRL_FIND_ISSUED_BY_AKI_FLAG | CRL_FIND_ISSUED_BY_SIGNATURE_FLAG;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 2; ++i) {
      PCCERT_CONTEXT issuer = i ? impostor : twin;
      std::vector<std::string> found;
      PCCRL_CONTEXT crl = nullptr;
      while ((crl = CertFindCRLInStore(store, X509_ASN_ENCODING, kBySignature, CRL_FIND_ISSUED_BY, issuer, crl)))
        found.emplace_back(reinterpret_cast<const char*>(crl->pbCrlEncoded), crl->cbCrlEncoded);
      EXPECT_EQ(found, std::vector<std::string>{crls[i]}) << "round " << round << ", twin " << !i;
    }
  }
  CertCloseStore(store, 0);
  CertFreeCertificateContext(impostor);
  CertFreeCertificateContext(twin);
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
