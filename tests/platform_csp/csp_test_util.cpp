/*
 * Gives the provider tests a second party to compare with: keys, files and command runs of OpenSSL
 * and its GOST engine next to small wrappers around the Crypt* calls. A key from MakeKey belongs
 * to the caller, who frees it with EVP_PKEY_free, and can be written as PEM for use in an Openssl
 * command line. The files share one temporary root, so writing the same name again replaces the
 * earlier file. The wrappers around Crypt* calls record a failure as a gtest expectation and still
 * return.
 */
#include "tests/platform_csp/csp_test_util.h"

#include <openssl/objects.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "platform/core/runtime/gost_engine.h"
#include "tests/common/test_env.h"

namespace tessarin::test::provider_kit {

// The values in a row belong together: a key of this nid, the provider type that handles it, and
// one digest named both for openssl and as an ALG_ID.
const GostKind kGostKinds[3] = {
    {"2001", PROV_GOST_2001_DH, NID_id_GostR3410_2001, "A", "-md_gost94", CALG_GR3411},
    {"2012_256", PROV_GOST_2012_256, NID_id_GostR3410_2012_256, "A", "-md_gost12_256", CALG_GR3411_2012_256},
    {"2012_512", PROV_GOST_2012_512, NID_id_GostR3410_2012_512, "A", "-md_gost12_512", CALG_GR3411_2012_512},
};

std::string Hex(const Bytes& b) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (BYTE c : b) {
    s += k[c >> 4];
    s += k[c & 15];
  }
  return s;
}

Bytes FromHex(const std::string& hex) {
  Bytes out;
  // Comparing i + 1 with the size copes with an empty string and drops an odd last digit: "abc"
  // gives the single byte 0xab.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

DWORD LastError() { return GetLastError(); }

Bytes CspHash(HCRYPTPROV prov, ALG_ID alg, const Bytes& data) {
  HashH hash;
  EXPECT_TRUE(CryptCreateHash(prov, alg, 0, 0, &hash.h)) << std::hex << GetLastError();
  EXPECT_TRUE(CryptHashData(hash.h, data.data(), static_cast<DWORD>(data.size()), 0));
  // The first call, with a null buffer, only asks for the size; the second fetches the value.
  DWORD len = 0;
  EXPECT_TRUE(CryptGetHashParam(hash.h, HP_HASHVAL, nullptr, &len, 0));
  Bytes value(len);
  EXPECT_TRUE(CryptGetHashParam(hash.h, HP_HASHVAL, value.data(), &len, 0));
  value.resize(len);
  return value;
}

EVP_PKEY* MakeKey(int nid, const char* paramsetOrBits) {
  // The engine has to be loaded before a context for a GOST nid is created, since it supplies the
  // algorithm.
  tessarin::platform::GostEngine();
  EVP_PKEY_CTX* ctx = nid == EVP_PKEY_RSA || nid == EVP_PKEY_DSA
                          ? EVP_PKEY_CTX_new_from_name(nullptr, nid == EVP_PKEY_RSA ? "RSA" : "DSA", nullptr)
                          : EVP_PKEY_CTX_new_id(nid, nullptr);
  EVP_PKEY* key = nullptr;
  // DSA needs domain parameters before a key can be generated. The new context holds its own
  // reference to them, so params can be freed at once.
  if (nid == EVP_PKEY_DSA) {
    EVP_PKEY* params = nullptr;
    EVP_PKEY_paramgen_init(ctx);
    EVP_PKEY_CTX_set_dsa_paramgen_bits(ctx, std::atoi(paramsetOrBits));
    EVP_PKEY_CTX_set_dsa_paramgen_q_bits(ctx, 160);
    EVP_PKEY_paramgen(ctx, &params);
    EVP_PKEY_CTX_free(ctx);
    ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr);
    EVP_PKEY_free(params);
    EVP_PKEY_keygen_init(ctx);
  } else {
    EVP_PKEY_keygen_init(ctx);
    // Key size and parameter set are settings of an initialized key generation, so they come after
    // the init call and before EVP_PKEY_keygen.
    if (nid == EVP_PKEY_RSA) EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, std::atoi(paramsetOrBits));
    else EVP_PKEY_CTX_ctrl_str(ctx, "paramset", paramsetOrBits);
  }
  EVP_PKEY_keygen(ctx, &key);
  EVP_PKEY_CTX_free(ctx);
  return key;
}

namespace {
std::filesystem::path WritePem(EVP_PKEY* key, const std::string& name, bool priv) {
  auto path = tessarin::test::TempRoot() / name;
  FILE* f = std::fopen(path.c_str(), "w");
  // No cipher is given, so the private key is written unencrypted and openssl asks for no
  // passphrase.
  if (priv) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  else PEM_write_PUBKEY(f, key);
  std::fclose(f);
  return path;
}
}  // namespace

std::filesystem::path WritePublicPem(EVP_PKEY* key, const std::string& name) { return WritePem(key, name, false); }
std::filesystem::path WritePrivatePem(EVP_PKEY* key, const std::string& name) { return WritePem(key, name, true); }

std::filesystem::path WriteBytes(const Bytes& b, const std::string& name) {
  auto path = tessarin::test::TempRoot() / name;
  tessarin::test::WriteFile(path, std::string(b.begin(), b.end()));
  return path;
}

Bytes ReadBytes(const std::filesystem::path& path) {
  std::string s = tessarin::test::ReadFile(path);
  return Bytes(s.begin(), s.end());
}

int Openssl(const std::string& args) {
  // Written once per process, on the first call.
  static const std::filesystem::path config = [] {
    auto path = tessarin::test::TempRoot() / "gost-engine.cnf";
    tessarin::test::WriteFile(path,
                              "openssl_conf = openssl_def\n[openssl_def]\nengines = engine_section\n"
                              "[engine_section]\ngost = gost_section\n[gost_section]\nengine_id = gost\n"
                              "dynamic_path = /usr/lib/x86_64-linux-gnu/engines-3/gost.so\ndefault_algorithms = ALL\n");
    return path;
  }();
  // OPENSSL_CONF is set for this command only, not for the test process. The arguments go in
  // unquoted, so a caller has to quote what contains spaces.
  return tessarin::test::RunCommand("OPENSSL_CONF=" + config.string() + " openssl " + args + " >/dev/null 2>&1");
}

HCRYPTKEY ImportGostKey(HCRYPTPROV prov, const Bytes& key32) {
  // The length field is fixed at 32, so key32 must have exactly 32 bytes.
  Bytes blob = {PLAINTEXTKEYBLOB, CUR_BLOB_VERSION, 0, 0, 0x1E, 0x66, 0, 0, 32, 0, 0, 0};
  blob.insert(blob.end(), key32.begin(), key32.end());
  // Stays 0 when the import fails; otherwise the caller owns the handle.
  HCRYPTKEY key = 0;
  EXPECT_TRUE(CryptImportKey(prov, blob.data(), static_cast<DWORD>(blob.size()), 0, CRYPT_EXPORTABLE, &key))
      << std::hex << GetLastError();
  return key;
}

}  // namespace tessarin::test::provider_kit
