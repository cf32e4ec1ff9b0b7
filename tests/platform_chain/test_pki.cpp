// Test PKI access for the platform tests.
#include "tests/platform_chain/test_pki.h"

#include <regex>
#include <stdexcept>

#include "tests/common/test_env.h"

namespace tessarin::test {

// The arguments go into the shell command unquoted, so callers must quote paths with special
// characters themselves. Standard error is merged into the captured output.
int Pki::Openssl(const std::string& arguments, std::string* output) const {
  return RunCommand("OPENSSL_CONF='" + (dir / "openssl.cnf").string() + "' openssl " + arguments + " 2>&1", output);
}

const Pki& LocalPki() {
  static const Pki pki{SharedPkiDir()};
  return pki;
}

const Pki& ServerPki() {
  // Runs once, on the first call. If it throws, the static stays uninitialised and the next call
  // tries again.
  static const Pki pki = [] {
    const std::filesystem::path state = BinaryDir() / "test-state";
    const std::string json = ReadFile(state / "servers.json");
    std::smatch m;
    // The closing quote in the pattern keeps an "https" key from matching. Text such as "http":
    // 8080 leaves 8080 in the first group.
    if (!std::regex_search(json, m, std::regex("\"http\"\\s*:\\s*(\\d+)")))
      throw std::runtime_error("servers.json names no http port");
    Pki p;
    p.dir = state / "pki";
    p.httpPort = std::stoi(m[1]);
    return p;
  }();
  return pki;
}

PCCERT_CONTEXT LoadCertificate(const std::filesystem::path& der) {
  // The local bytes may go after the call, since the new context holds its own copy of the
  // encoding. Data that does not parse gives a null context.
  const std::string bytes = ReadFile(der);
  return CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                      reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
}

PCCRL_CONTEXT LoadCrl(const std::filesystem::path& der) {
  const std::string bytes = ReadFile(der);
  return CertCreateCRLContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, reinterpret_cast<const BYTE*>(bytes.data()),
                              static_cast<DWORD>(bytes.size()));
}

// The caller closes the store.
HCERTSTORE MemoryStoreWith(const Pki& pki, const std::string& family, std::initializer_list<const char*> names) {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  for (const char* name : names) {
    const std::string bytes = ReadFile(pki.File(family, std::string(name) + ".cer"));
    // CERT_STORE_ADD_ALWAYS does not look for an existing entry, so a name listed twice is stored
    // twice.
    CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(bytes.data()),
                                     static_cast<DWORD>(bytes.size()), CERT_STORE_ADD_ALWAYS, nullptr);
  }
  return store;
}

}  // namespace tessarin::test
