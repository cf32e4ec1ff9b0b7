// Throughput of the providers' hash, sign and verify calls next to the same operations done directly through
// OpenSSL and the GOST engine, in the same run. Each pair does the same work per iteration (a fresh hash or
// signing context, the digest of the same data), so the difference is what the CryptoAPI layer adds.
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/csp/csp_internal.h"
#include "platform/core/runtime/gost_engine.h"
#include "wincrypt.h"

namespace {

// One algorithm under test, described for both sides: nid, paramset and hashNid for OpenSSL,
// provType and hashAlg for CryptoAPI. hashAlg and hashNid must name the same hash, because a
// digest made with hashNid is loaded into a hash object of hashAlg.
struct Kind {
  const char* name;
  int nid;
  // RSA bits, or the engine's "paramset" value: "A" is 1.2.643.2.2.35.1 (for 2012-512 keys 1.2.643.7.1.2.1.2.1).
  const char* paramset;
  DWORD provType;
  ALG_ID hashAlg;
  int hashNid;
};

const Kind kKinds[] = {
    {"gost2012_256", NID_id_GostR3410_2012_256, "A", PROV_GOST_2012_256, CALG_GR3411_2012_256, NID_id_GostR3411_2012_256},
    {"gost2012_512", NID_id_GostR3410_2012_512, "A", PROV_GOST_2012_512, CALG_GR3411_2012_512, NID_id_GostR3411_2012_512},
    {"gost2001", NID_id_GostR3410_2001, "A", PROV_GOST_2001_DH, CALG_GR3411, NID_id_GostR3411_94},
    {"rsa2048", EVP_PKEY_RSA, "2048", PROV_RSA_AES, CALG_SHA_256, NID_sha256},
};

// One key per kind, in an OpenSSL object and in a key container, made once.
struct Fixture {
  // Null until Get has filled this entry, and so also the mark that tells it whether the work is
  // done.
  EVP_PKEY* key = nullptr;
  HCRYPTPROV prov = 0;
  HCRYPTKEY pub = 0;
  std::vector<BYTE> digest;
  std::vector<BYTE> engineSig, cspSig;
};

// Makes the key, container and digest of a kind on first use and returns the same entry
// afterwards. The slot comes from pointer subtraction, so k must be an element of kKinds itself,
// not a copy: for &kKinds[2] the index is 2.
Fixture& Get(const Kind& k) {
  static Fixture fixtures[std::size(kKinds)];
  Fixture& f = fixtures[&k - kKinds];
  if (f.key) return f;
  // The GOST key types and digests come from the engine, so it is loaded before they are looked up
  // by NID.
  tessarin::platform::GostEngine();
  EVP_PKEY_CTX* ctx = k.nid == EVP_PKEY_RSA ? EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr)
                                            : EVP_PKEY_CTX_new_id(k.nid, nullptr);
  EVP_PKEY_keygen_init(ctx);
  if (k.nid == EVP_PKEY_RSA) EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048);
  else EVP_PKEY_CTX_ctrl_str(ctx, "paramset", k.paramset);
  EVP_PKEY_keygen(ctx, &f.key);
  EVP_PKEY_CTX_free(ctx);
  std::string name(k.name);
  std::u16string container(name.begin(), name.end());
  // The container receives the very key that the OpenSSL side uses, so both sides of a pair work
  // with equal key material.
  tessarin::csp::CreateKeyContainer(container, u"", k.provType, AT_SIGNATURE, f.key,
                                    tessarin::csp::kContainerReplace, nullptr);
  CryptAcquireContextW(&f.prov, container.c_str(), nullptr, k.provType, 0);
  CryptGetUserKey(f.prov, AT_SIGNATURE, &f.pub);
  const std::string data(1024, 'x');
  // Sized for the largest digest, then cut to the length reported: 32 bytes for SHA-256, 64 for
  // the 512-bit GOST hash.
  f.digest.resize(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), f.digest.data(), &len, EVP_get_digestbynid(k.hashNid), nullptr);
  f.digest.resize(len);
  return f;
}

EVP_PKEY_CTX* EngineContext(const Kind& k, EVP_PKEY* key, bool sign);
HCRYPTHASH HashWithValue(const Kind& k, const Fixture& f);

// The fixture with one signature of each side, for the verify benchmarks.
Fixture& Signed(const Kind& k) {
  Fixture& f = Get(k);
  if (!f.engineSig.empty()) return f;
  // Large enough for every kind: an RSA-2048 signature takes 256 bytes and a 512-bit GOST one 128.
  std::vector<BYTE> sig(512);
  EVP_PKEY_CTX* ctx = EngineContext(k, f.key, true);
  size_t len = sig.size();
  EVP_PKEY_sign(ctx, sig.data(), &len, f.digest.data(), f.digest.size());
  EVP_PKEY_CTX_free(ctx);
  f.engineSig.assign(sig.begin(), sig.begin() + static_cast<long>(len));
  // Each side gets a signature of its own making, so neither verify benchmark depends on the other
  // side's signature format.
  HCRYPTHASH h = HashWithValue(k, f);
  DWORD cspLen = static_cast<DWORD>(sig.size());
  CryptSignHashW(h, AT_SIGNATURE, nullptr, 0, sig.data(), &cspLen);
  CryptDestroyHash(h);
  f.cspSig.assign(sig.begin(), sig.begin() + cspLen);
  return f;
}

// Makes a context ready to sign or verify a finished digest; the caller frees it. Signed,
// EngineSign and EngineVerify share it, so the setup cost is the same in each.
EVP_PKEY_CTX* EngineContext(const Kind& k, EVP_PKEY* key, bool sign) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  sign ? EVP_PKEY_sign_init(ctx) : EVP_PKEY_verify_init(ctx);
  // RSA PKCS#1 v1.5 padding embeds the identifier of the hash, so OpenSSL has to be told which one
  // made the digest. The CryptoAPI side knows it from the hash object.
  if (k.nid == EVP_PKEY_RSA) EVP_PKEY_CTX_set_signature_md(ctx, EVP_get_digestbynid(k.hashNid));
  return ctx;
}

// Get runs before the loop, so key generation stays out of the timing, while creating and freeing
// the context is part of each iteration.
void EngineSign(benchmark::State& state, const Kind* k) {
  Fixture& f = Get(*k);
  std::vector<BYTE> sig(512);
  for (auto _ : state) {
    EVP_PKEY_CTX* ctx = EngineContext(*k, f.key, true);
    // The call overwrites len with the signature's length, so the full buffer size is set again
    // each time.
    size_t len = sig.size();
    if (EVP_PKEY_sign(ctx, sig.data(), &len, f.digest.data(), f.digest.size()) != 1) state.SkipWithError("sign");
    EVP_PKEY_CTX_free(ctx);
  }
}

// Makes a hash object that already holds the fixture's digest, so signing or verifying with it
// hashes no message data. The caller destroys it.
HCRYPTHASH HashWithValue(const Kind& k, const Fixture& f) {
  HCRYPTHASH h = 0;
  CryptCreateHash(f.prov, k.hashAlg, 0, 0, &h);
  // HP_HASHVAL carries no length: the provider reads as many bytes as the hash algorithm yields,
  // so the digest must have exactly that size.
  CryptSetHashParam(h, HP_HASHVAL, f.digest.data(), 0);
  return h;
}

void CspSign(benchmark::State& state, const Kind* k) {
  Fixture& f = Get(*k);
  std::vector<BYTE> sig(512);
  for (auto _ : state) {
    // Creating the hash object and setting its value is timed too, as the counterpart of the new
    // context in EngineSign.
    HCRYPTHASH h = HashWithValue(*k, f);
    DWORD len = static_cast<DWORD>(sig.size());
    if (!CryptSignHashW(h, AT_SIGNATURE, nullptr, 0, sig.data(), &len)) state.SkipWithError("CryptSignHash");
    CryptDestroyHash(h);
  }
}

void EngineVerify(benchmark::State& state, const Kind* k) {
  Fixture& f = Signed(*k);
  for (auto _ : state) {
    EVP_PKEY_CTX* ctx = EngineContext(*k, f.key, false);
    // Only 1 means a valid signature; 0 is a mismatch and a negative value an error, so a plain
    // truth test would accept errors.
    if (EVP_PKEY_verify(ctx, f.engineSig.data(), f.engineSig.size(), f.digest.data(), f.digest.size()) != 1)
      state.SkipWithError("verify");
    EVP_PKEY_CTX_free(ctx);
  }
}

void CspVerify(benchmark::State& state, const Kind* k) {
  Fixture& f = Signed(*k);
  for (auto _ : state) {
    HCRYPTHASH h = HashWithValue(*k, f);
    // The public key handle was fetched once in Get, so its lookup is not part of the measured
    // time.
    if (!CryptVerifySignatureW(h, f.cspSig.data(), static_cast<DWORD>(f.cspSig.size()), f.pub, nullptr, 0))
      state.SkipWithError("CryptVerifySignature");
    CryptDestroyHash(h);
  }
}

// 1 MiB hashed in 8 KiB pieces.
void EngineHash(benchmark::State& state, const Kind* k) {
  // This benchmark does not go through Get, so it loads the engine itself; otherwise the GOST
  // digest lookup could fail when a filter selects it alone.
  tessarin::platform::GostEngine();
  std::vector<BYTE> chunk(8192, 0x5A), out(EVP_MAX_MD_SIZE);
  const EVP_MD* md = EVP_get_digestbynid(k->hashNid);
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, md, nullptr);
    // 128 pieces of 8192 bytes make 1,048,576 bytes, the same product that is reported as bytes
    // processed below.
    for (int i = 0; i < 128; ++i) EVP_DigestUpdate(ctx, chunk.data(), chunk.size());
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, out.data(), &len);
    EVP_MD_CTX_free(ctx);
  }
  state.SetBytesProcessed(state.iterations() * 128 * 8192);
}

void CspHash(benchmark::State& state, const Kind* k) {
  // Only the provider handle is needed here, but Get also makes the key on first use, before the
  // loop starts.
  Fixture& f = Get(*k);
  // 64 bytes hold the longest digest in the table, that of gost2012_512.
  std::vector<BYTE> chunk(8192, 0x5A), out(64);
  for (auto _ : state) {
    HCRYPTHASH h = 0;
    CryptCreateHash(f.prov, k->hashAlg, 0, 0, &h);
    for (int i = 0; i < 128; ++i) CryptHashData(h, chunk.data(), static_cast<DWORD>(chunk.size()), 0);
    DWORD len = static_cast<DWORD>(out.size());
    CryptGetHashParam(h, HP_HASHVAL, out.data(), &len, 0);
    CryptDestroyHash(h);
  }
  state.SetBytesProcessed(state.iterations() * 128 * 8192);
}

// The containers live in a folder of this run only.
const bool kTrees = [] {
  // This initialiser runs before main, so the folders are set and the benchmarks registered by the
  // time the runner starts. The process id keeps parallel runs apart.
  auto root = std::filesystem::temp_directory_path() / ("csp-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  ::setenv("TESSARIN_USER_DIR", root.c_str(), 1);
  ::setenv("TESSARIN_MACHINE_DIR", (root / "machine").c_str(), 1);
  // The handler can capture nothing, so it reads the path back from the environment. The machine
  // folder lies below this one and goes with it, and the error_code form does not throw at exit.
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(std::getenv("TESSARIN_USER_DIR"), ec);
  });
  // The pointer &k stays valid for the later runs because it refers to an element of the static
  // table, which is also what Get requires.
  for (const Kind& k : kKinds) {
    std::string n(k.name);
    benchmark::RegisterBenchmark(("sign/engine/" + n).c_str(), EngineSign, &k);
    benchmark::RegisterBenchmark(("sign/csp/" + n).c_str(), CspSign, &k);
    benchmark::RegisterBenchmark(("verify/engine/" + n).c_str(), EngineVerify, &k);
    benchmark::RegisterBenchmark(("verify/csp/" + n).c_str(), CspVerify, &k);
    benchmark::RegisterBenchmark(("hash1MiB/engine/" + n).c_str(), EngineHash, &k);
    benchmark::RegisterBenchmark(("hash1MiB/csp/" + n).c_str(), CspHash, &k);
  }
  return true;
}();

}  // namespace

// Runs what the initialiser above registered. Keys are made lazily, so a kind that a filter leaves
// out costs no key generation.
BENCHMARK_MAIN();
