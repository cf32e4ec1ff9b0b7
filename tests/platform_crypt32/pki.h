// The shared test PKI of tests/pki (fixture test_pki) and small helpers over it.
#ifndef TESSARIN_TESTS_PLATFORM_CRYPT32_PKI_H
#define TESSARIN_TESTS_PLATFORM_CRYPT32_PKI_H

#include <filesystem>
#include <string>
#include <vector>

#include "wincrypt.h"

#include "tests/common/test_env.h"

namespace tessarin::test {

inline const std::vector<std::string> kFamilies = {"gost2001", "gost2012_256", "gost2012_512", "rsa"};

// <shared PKI>/<family>/<file>.
std::filesystem::path PkiFile(const std::string& family, const std::string& file);
std::string PkiPassword();
std::u16string WidePkiPassword();

// Owning wrappers that free at scope end.
struct Cert {
  PCCERT_CONTEXT ctx = nullptr;
  Cert() = default;
  explicit Cert(PCCERT_CONTEXT c) : ctx(c) {}
  Cert(const Cert&) = delete;
  Cert& operator=(const Cert&) = delete;
  ~Cert() { CertFreeCertificateContext(ctx); }
  PCCERT_CONTEXT operator->() const { return ctx; }
  explicit operator bool() const { return ctx != nullptr; }
};
struct Store {
  HCERTSTORE h = nullptr;
  explicit Store(HCERTSTORE s) : h(s) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store() { CertCloseStore(h, 0); }
  explicit operator bool() const { return h != nullptr; }
};

// A certificate context of a PKI file (DER .cer).
PCCERT_CONTEXT LoadCert(const std::string& family, const std::string& name);
PCCRL_CONTEXT LoadCrl(const std::string& family, const std::string& name);
HCERTSTORE MemoryStore();
// The number of certificates a store enumerates.
int CountCerts(HCERTSTORE store);

}  // namespace tessarin::test

#endif
