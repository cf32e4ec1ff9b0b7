// What the engine benchmarks share: a temporary emulated machine with the test PKI and the engine started, the
// signers' keys, enveloped-signature templates, and signing and verification as a host does them.
#ifndef TESSARIN_BENCH_MSCRYPTO_BENCH_MACHINE_H
#define TESSARIN_BENCH_MSCRYPTO_BENCH_MACHINE_H

#include <xmlsec/keys.h>
#include <xmlsec/keysmngr.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "bench/common/test_machine.h"

namespace tessarin::bench {

inline const char* const kRsaSignature = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
inline const char* const kRsaDigest = "http://www.w3.org/2001/04/xmlenc#sha256";
inline const char* const kGostSignature =
    "urn:ietf:params:xml:ns:qvxmlsec:algorithms:gostr34102012-gostr34112012-256";
inline const char* const kGostDigest = "urn:ietf:params:xml:ns:qvxmlsec:algorithms:gostr34112012-256";

// Made once per process: the folder, the PKI in it (see tests/pki/make_pki.py), the engine started. The folder is
// removed when the machine goes.
class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path Pki(const std::string& family, const std::string& file) const;
  const std::string& password() const { return password_; }
  // The signer's key of a family ("rsa", "gost2012_256", ...) with its chain, from its PFX file.
  xmlSecKeyPtr SignerKey(const std::string& family) const;
  // A keys manager trusting the family's root, with its CA as an untrusted certificate.
  xmlSecKeysMngrPtr Manager(const std::string& family) const;

 private:
  std::filesystem::path dir_;
  std::string password_;
};

// An enveloped signature template over a document of about `size` bytes of records.
std::string Template(size_t size, const char* signature, const char* digest);
// Parse, sign, serialise: what a signing host does with a document in memory. Empty when signing failed.
std::string Sign(const std::string& xml, xmlSecKeyPtr key);
// Parse and verify, with the key taken from X509Data and its chain checked against the manager's stores.
bool Verify(const std::string& xml, xmlSecKeysMngrPtr mngr);

}  // namespace tessarin::bench

#endif
