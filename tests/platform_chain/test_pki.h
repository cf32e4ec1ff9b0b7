// Test support for the chain, message, URL-retrieval and selection tests: the test PKI (the shared one, or the one
// the loopback servers serve), certificate and CRL contexts from its files, and the openssl command line with its
// GOST-enabled configuration.
#ifndef TESSARIN_TESTS_PLATFORM_CHAIN_TEST_PKI_H
#define TESSARIN_TESTS_PLATFORM_CHAIN_TEST_PKI_H

#include <wincrypt.h>

#include <filesystem>
#include <string>

namespace tessarin::test {

struct Pki {
  std::filesystem::path dir;
  int httpPort = 0;  // the loopback HTTP server's port, 0 for a local PKI

  std::filesystem::path File(const std::string& family, const std::string& name) const {
    return dir / family / name;
  }
  // openssl with the PKI's configuration; returns its exit status.
  int Openssl(const std::string& arguments, std::string* output = nullptr) const;
};

// The shared test PKI (fixture test_pki; distribution points on port 1: nothing is fetched).
const Pki& LocalPki();
// The PKI of the loopback servers (fixture "loopback_servers"), with the HTTP server's port.
const Pki& ServerPki();

// Contexts from DER files; the caller frees them.
PCCERT_CONTEXT LoadCertificate(const std::filesystem::path& der);
PCCRL_CONTEXT LoadCrl(const std::filesystem::path& der);
// A new memory store holding the given DER certificates of a family (names without extension).
HCERTSTORE MemoryStoreWith(const Pki& pki, const std::string& family, std::initializer_list<const char*> names);

}  // namespace tessarin::test

#endif
