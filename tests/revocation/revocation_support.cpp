/*
 * Builds the fixtures of the revocation tests: addresses that carry a tag, certificates issued on
 * the spot with openssl, in-memory stores and the objects a check needs. A test usually makes a
 * tag, puts it into the CRL and OCSP addresses, issues a certificate with them and runs a check on
 * it. The request count read back under that tag then shows what the check fetched. Failed steps
 * are recorded as gtest expectations and do not stop the helper.
 */
#include "tests/revocation/revocation_support.h"

#include <unistd.h>

#include <cctype>
#include <regex>

#include <gtest/gtest.h>

#include "cades/ChainValidationBuilders.h"
#include "tests/common/test_env.h"

namespace tessarin::test {

namespace {

std::string FamilyFile(const std::string& key) { return Loopback::Get().file(kFamily, key).string(); }

CStoreHolder StoreOf(std::initializer_list<const char*> names) {
  CStoreHolder holder;
  EXPECT_EQ(holder.open(CERT_STORE_PROV_MEMORY, 0, nullptr, 0, 0, nullptr), S_OK);
  for (const char* name : names)
    EXPECT_TRUE(CertAddCertificateContextToStore(holder, Loopback::Get().cert(kFamily, name).get(),
                                                 CERT_STORE_ADD_ALWAYS, nullptr));
  return holder;
}

}  // namespace

// query follows the tag directly, so it has to bring its own "&": tag "a" with "&mode=garbage"
// ends in "?tag=a&mode=garbage".
std::string CrlUrl(const std::string& tag, const std::string& query) {
  return Loopback::Get().url("http", std::string("/") + kFamily + "/ca.crl?tag=" + tag + query);
}

std::string OcspUrl(const std::string& tag, const std::string& query) {
  return Loopback::Get().url("ocsp", std::string("/") + kFamily + "?tag=" + tag + query);
}

CertContext IssueLike(const std::string& like, const std::string& crlUrl, const std::string& ocspUrl,
                      const std::string& issuer) {
  const Loopback& lb = Loopback::Get();
  const auto dir = MakeTempDir("issue");
  const std::string request = (dir / "request.pem").string();
  const std::string ext = (dir / "ext.cnf").string();
  const std::string out = (dir / "cert.der").string();
  std::string serial;
  EXPECT_EQ(lb.openssl("x509 -noout -serial -in '" + FamilyFile(like + "_pem") + "'", &serial), 0);
  // openssl prints a line such as "serial=1A2B"; the text after "=" without its line end, "1A2B",
  // is what -set_serial takes below behind "0x".
  serial = serial.substr(serial.find('=') + 1);
  serial.erase(serial.find_last_not_of("\r\n") + 1);
  const std::string usage = issuer == "root"
                                ? "basicConstraints = critical, CA:TRUE\nkeyUsage = critical, keyCertSign, cRLSign\n"
                                  "subjectKeyIdentifier = hash\n"
                                : "basicConstraints = critical, CA:FALSE\nkeyUsage = critical, digitalSignature, "
                                  "nonRepudiation\n";
  WriteFile(ext, "[ext]\n" + usage + "authorityKeyIdentifier = keyid:always\ncrlDistributionPoints = URI:" + crlUrl +
                     "\nauthorityInfoAccess = OCSP;URI:" + ocspUrl + "\n");
  // Turning the old certificate into a request keeps its subject and key, while the extensions
  // come from the file written above.
  EXPECT_EQ(lb.openssl("x509 -x509toreq -in '" + FamilyFile(like + "_pem") + "' -signkey '" +
                       FamilyFile(like + "_key") + "' -out '" + request + "' 2>/dev/null"),
            0);
  EXPECT_EQ(lb.openssl("x509 -req -in '" + request + "' -CA '" + FamilyFile(issuer + "_pem") + "' -CAkey '" +
                       FamilyFile(issuer + "_key") + "' -set_serial 0x" + serial +
                       " -days 30 -md_gost12_256 -extfile '" + ext + "' -extensions ext -outform DER -out '" + out +
                       "' 2>/dev/null"),
            0);
  const std::vector<BYTE> der = ReadBytes(out);
  return CertContext(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
}

std::string UpperHex(const std::vector<BYTE>& bytes) {
  std::string text = Hex(bytes);
  for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return text;
}

std::string Tag(const std::string& name) { return name + "-" + std::to_string(getpid()); }

// The tag enters the pattern unescaped, so it must hold no regex metacharacters. A tag or server
// that the statistics do not list counts as 0.
int TaggedHits(const std::string& tag, const std::string& server) {
  std::string stats;
  RunCommand("curl -sS --noproxy '*' " + Loopback::Get().url("http", "/stats"), &stats);
  std::smatch m;
  if (!std::regex_search(stats, m, std::regex("\"" + tag + "\": \\{([^}]*)\\}"))) return 0;
  // Copied out first, because the next search overwrites m.
  const std::string counts = m[1];
  if (!std::regex_search(counts, m, std::regex("\"" + server + "\": (\\d+)"))) return 0;
  return std::stoi(m[1]);
}

CTestValidation::CTestValidation() {
  exclusiveRoot = StoreOf({"root"});
  additional = StoreOf({"ca"});
}

// The sink is made after the store is open and is given the address of responses, so this object
// must stay in place while the sink is in use.
Evidence::Evidence() {
  EXPECT_EQ(crlStore.open(CERT_STORE_PROV_MEMORY, 0, nullptr, 0, 0, nullptr), S_OK);
  sink = std::make_unique<CInitialEvidenceProxy>(kStreebog256, crlStore, &responses);
}

// Relies on the declaration order in the struct: initial, evidence and params exist before the
// checks that refer to them.
CheckBuilder::CheckBuilder(const CTestValidation& validation)
    : initial(validation),
      builder(CCrlCheck(initial, *evidence.sink),
              COcspCheck(initial, *evidence.sink, CChainValidationBuilder(&params), nullptr, 0, 0, 0, 0)) {}

// The issuer passed is the family's own CA, even when the test's additional store holds a copy of
// it.
HRESULT CheckCertificate(CRevocationChecker& checker, PCCERT_CONTEXT certificate, const Tessarin::CDateTime& time) {
  CERT_CHAIN_ELEMENT element{};
  element.cbSize = sizeof element;
  element.pCertContext = certificate;
  const CertContext issuer = Loopback::Get().cert(kFamily, "ca");
  return checker.checkRevocation(&element, issuer.get(), time.getFileTime(), time.getFileTime());
}

}  // namespace tessarin::test
