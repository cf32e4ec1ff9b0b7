// Helpers of the provider tests: hex, owning wrappers of provider/key/hash handles, GOST keys made by the engine,
// and the openssl command line with the GOST engine loaded from a configuration file of the test's own.
#ifndef TESSARIN_TESTS_PLATFORM_CSP_CSP_TEST_UTIL_H
#define TESSARIN_TESTS_PLATFORM_CSP_CSP_TEST_UTIL_H

#include <openssl/evp.h>

#include <filesystem>
#include <string>
#include <vector>

#include "wincrypt.h"

namespace tessarin::test::provider_kit {

using Bytes = std::vector<BYTE>;

std::string Hex(const Bytes& b);
Bytes FromHex(const std::string& hex);
Bytes Str(const std::string& s);

// Owns a handle and releases it at the end of the scope.
struct Prov {
  HCRYPTPROV h = 0;
  ~Prov() { if (h) CryptReleaseContext(h, 0); }
};
struct KeyH {
  HCRYPTKEY h = 0;
  ~KeyH() { if (h) CryptDestroyKey(h); }
};
struct HashH {
  HCRYPTHASH h = 0;
  ~HashH() { if (h) CryptDestroyHash(h); }
};

// The last error as a DWORD, for comparisons with the NTE_* values.
DWORD LastError();
inline DWORD Code(HRESULT hr) { return static_cast<DWORD>(hr); }

// Hash of data through the provider (ALG_ID alg) as HP_HASHVAL gives it.
Bytes CspHash(HCRYPTPROV prov, ALG_ID alg, const Bytes& data);

// GOST key kinds of the tests.
struct GostKind {
  const char* name;
  DWORD provType;
  int nid;
  const char* paramset;      // the engine's control value (see MakeKey)
  const char* digestOption;  // openssl dgst option
  ALG_ID hashAlg;
};
extern const GostKind kGostKinds[3];

// A new key pair made by OpenSSL (the GOST engine for GOST nids). The second argument is the bit size of an RSA
// or DSA key, or the engine's "paramset" control value of a GOST key: "A" selects the parameter set
// 1.2.643.2.2.35.1 for 2001 and 2012-256 keys and 1.2.643.7.1.2.1.2.1 for 2012-512 keys, "B" for 2012-512 keys
// 1.2.643.7.1.2.1.2.2, "XA" 1.2.643.2.2.36.0 and "TCA" (2012-256) 1.2.643.7.1.2.1.1.1.
EVP_PKEY* MakeKey(int nid, const char* paramsetOrBits);

// PEM files of a key, written under the test's temporary root.
std::filesystem::path WritePublicPem(EVP_PKEY* key, const std::string& name);
std::filesystem::path WritePrivatePem(EVP_PKEY* key, const std::string& name);
std::filesystem::path WriteBytes(const Bytes& b, const std::string& name);
Bytes ReadBytes(const std::filesystem::path& path);

// Runs "openssl <args>" with the GOST engine configured; returns the exit status.
int Openssl(const std::string& args);

// The plain 32-byte content key as a GOST 28147-89 session key of prov (exportable).
HCRYPTKEY ImportGostKey(HCRYPTPROV prov, const Bytes& key32);

}  // namespace tessarin::test::provider_kit

#endif
