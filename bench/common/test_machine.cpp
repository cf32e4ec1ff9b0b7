/*
 * Sets up a temporary machine under /tmp for a benchmark process. MakeEmulatedMachine creates the
 * folders and sets the two environment variables, MakeTestPki runs a Python script that writes
 * into such a folder, and AddPfxKeysToMy copies certificates from a PFX file into the "My" store.
 * ReadAll serves the last two and gives an empty string, not an error, for a file that does not
 * open.
 */
#include "bench/common/test_machine.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tessarin::bench {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

fs::path MakeEmulatedMachine(const char* name) {
  std::string pattern = std::string("/tmp/tessarin-") + name + "-XXXXXX";
  // mkdtemp replaces the X's inside pattern itself, so after this call pattern holds the real
  // folder name.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  const fs::path dir = pattern;
  fs::create_directories(dir / "machine");
  fs::create_directories(dir / "user");
  setenv("TESSARIN_MACHINE_DIR", (dir / "machine").c_str(), 1);
  setenv("TESSARIN_USER_DIR", (dir / "user").c_str(), 1);
  return dir;
}

std::string MakeTestPki(const fs::path& dir) {
  const std::string make = std::string("python3 '") + TESSARIN_SOURCE_DIR + "/tests/pki/make_pki.py' --out '" +
                           (dir / "pki").string() + "' --http-port 1 --ocsp-port 2 --tsa-port 3 >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) throw std::runtime_error("make_pki.py failed");
  std::string password = ReadAll(dir / "pki/password.txt");
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
  return password;
}

PCCERT_CONTEXT AddPfxKeysToMy(const fs::path& pfx, const std::string& password) {
  std::string bytes = ReadAll(pfx);
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
  const std::u16string widePassword(password.begin(), password.end());
  HCERTSTORE imported = PFXImportCertStore(&blob, widePassword.c_str(), 0);
  HCERTSTORE my = CertOpenSystemStoreW(0, u"My");
  PCCERT_CONTEXT added = nullptr;
  bool failed = !imported || !my;
  // The enumeration frees the context passed back to it, so the continue below needs no free of
  // its own.
  for (PCCERT_CONTEXT c = nullptr; !failed && (c = CertEnumCertificatesInStore(imported, c)) != nullptr;) {
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) continue;
    if (added) CertFreeCertificateContext(added);
    added = nullptr;
    if (!CertAddCertificateContextToStore(my, c, CERT_STORE_ADD_REPLACE_EXISTING, &added)) {
      // Leaving the loop early means no further enumeration call will free c, so it is freed here.
      CertFreeCertificateContext(c);
      failed = true;
    }
  }
  if (my) CertCloseStore(my, 0);
  if (imported) CertCloseStore(imported, 0);
  if (failed || !added) {
    // A certificate added before a later one failed is still held here and must be released before
    // the throw.
    if (added) CertFreeCertificateContext(added);
    throw std::runtime_error("cannot add the keys of " + pfx.string() + " to My");
  }
  return added;
}

}  // namespace tessarin::bench
