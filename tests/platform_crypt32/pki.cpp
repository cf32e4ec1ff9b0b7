/*
 * Builds paths into the shared test PKI and turns its DER files into CryptoAPI contexts. The
 * loaders read a whole file into a local buffer and return the create call's result as it is, so a
 * decoding failure reaches the caller as null, and the caller must free what it gets.
 */
#include "tests/platform_crypt32/pki.h"

#include <fstream>
#include <iterator>

#include "tests/common/test_env.h"

namespace tessarin::test {

std::filesystem::path PkiFile(const std::string& family, const std::string& file) {
  return SharedPkiDir() / family / file;
}

std::string PkiPassword() { return "tessarin-test"; }
std::u16string WidePkiPassword() { return u"tessarin-test"; }

PCCERT_CONTEXT LoadCert(const std::string& family, const std::string& name) {
  const auto der = ReadBytes(PkiFile(family, name + ".cer"));
  return CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), DWORD(der.size()));
}

PCCRL_CONTEXT LoadCrl(const std::string& family, const std::string& name) {
  const auto der = ReadBytes(PkiFile(family, name + ".crl"));
  return CertCreateCRLContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), DWORD(der.size()));
}

HCERTSTORE MemoryStore() { return CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr); }

int CountCerts(HCERTSTORE store) {
  int n = 0;
  // Each call frees the context passed in, so running to null leaves nothing to release.
  for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store, c)) != nullptr;) ++n;
  return n;
}

}  // namespace tessarin::test
