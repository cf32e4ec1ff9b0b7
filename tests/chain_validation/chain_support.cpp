/*
 * Turns the files of a test PKI family into the blobs, memory stores and chains that the tests
 * work on. FamilyValidation fills its stores through StoreWith, which reads each certificate
 * through CertDer, and BuildChainWith then takes the engine and the additional store from such an
 * object. A failed CryptoAPI or openssl call is recorded as a gtest failure, not returned to the
 * caller.
 */
#include "tests/chain_validation/chain_support.h"

#include <gtest/gtest.h>

#include "support/HandleHolders.h"
#include "tests/common/test_env.h"
#include "tests/platform_crypt32/pki.h"

namespace tessarin::test {

Tessarin::CBlob CertDer(const std::string& family, const std::string& name) {
  const auto bytes = ReadBytes(PkiFile(family, name + ".cer"));
  return Tessarin::CBlob(bytes.data(), DWORD(bytes.size()));
}

CStoreHolder StoreWith(const std::string& family, std::initializer_list<const char*> names) {
  CStoreHolder holder;
  EXPECT_EQ(holder.open(CERT_STORE_PROV_MEMORY, 0, nullptr, 0, 0, nullptr), S_OK);
  // An empty list is valid and gives an open store with nothing in it. With CERT_STORE_ADD_ALWAYS
  // a name given twice is stored twice.
  for (const char* name : names) {
    const Tessarin::CBlob der = CertDer(family, name);
    EXPECT_TRUE(CertAddEncodedCertificateToStore(holder, X509_ASN_ENCODING, der.pbData(), der.cbData(),
                                                 CERT_STORE_ADD_ALWAYS, nullptr));
  }
  return holder;
}

std::unique_ptr<CInitialValidation> FamilyValidation(const std::string& family) {
  auto initial = std::make_unique<CInitialValidation>();
  initial->exclusiveRoot = StoreWith(family, {"root"});
  initial->additional = StoreWith(family, {"ca"});
  // The CRLs are at hand, so that no revocation check needs the distribution points, where nothing listens.
  for (const char* crl : {"root.crl", "ca.crl"}) {
    const auto der = ReadBytes(PkiFile(family, crl));
    EXPECT_TRUE(CertAddEncodedCRLToStore(initial->additional, X509_ASN_ENCODING, der.data(), DWORD(der.size()),
                                         CERT_STORE_ADD_ALWAYS, nullptr));
  }
  return initial;
}

void BuildChainWith(IInitialValidation& initial, PCCERT_CONTEXT certificate, CCertChainHolder& chain) {
  CChainEngineHolder engine(initial.chainEngine());
  // The zeroed usage part asks for no particular key usage. The null time means the present
  // moment, and flags of 0 request no revocation check from CryptoAPI.
  CERT_CHAIN_PARA para{};
  para.cbSize = 32;
  PCCERT_CHAIN_CONTEXT built = nullptr;
  // A failed assertion leaves only this function: chain keeps what it held before, and the caller
  // runs on.
  ASSERT_TRUE(CertGetCertificateChain(engine, certificate, nullptr, initial.additionalStore(), &para, 0, nullptr,
                                      &built));
  chain.reset(built);
}

Tessarin::CBlob MakeOcspResponse(const std::string& family, const std::string& name) {
  // Maps the family to the digest name for -rmd. A family not listed here makes at() throw
  // std::out_of_range further down.
  static const std::map<std::string, std::string> kDigests = {
      {"gost2001", "md_gost94"}, {"gost2012_256", "md_gost12_256"}, {"gost2012_512", "md_gost12_512"},
      {"rsa", "sha256"}};
  const auto dir = PkiFile(family, "");
  const auto out = MakeTempDir("ocsp") / "response.der";
  const std::string command = "OPENSSL_CONF='" + (SharedPkiDir() / "openssl.cnf").string() + "' openssl ocsp" +
                              " -index '" + (dir / "ca-index.txt").string() + "' -rsigner '" +
                              (dir / "ocsp.pem").string() + "' -rkey '" + (dir / "ocsp.key").string() + "' -CA '" +
                              (dir / "ca.pem").string() + "' -issuer '" + (dir / "ca.pem").string() + "' -cert '" +
                              (dir / (name + ".pem")).string() + "' -ndays 1 -rmd " + kDigests.at(family) + " -respout '" + out.string() +
                              "' >/dev/null 2>&1";
  // The output of openssl is discarded, so the command line is printed on failure to let it be run
  // by hand.
  EXPECT_EQ(RunCommand(command), 0) << command;
  const auto bytes = ReadBytes(out);
  return Tessarin::CBlob(bytes.data(), DWORD(bytes.size()));
}

}  // namespace tessarin::test
