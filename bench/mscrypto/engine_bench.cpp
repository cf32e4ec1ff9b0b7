// The engine's cost on large and small documents: verification of a 16 MiB RSA-SHA256 enveloped signature here
// and by the xmlsec1 command line (OpenSSL back end) on the same file; GOST R 34.10-2012 (256) signing and
// verification of 4 KiB and 16 MiB documents next to the floor of the CSP calls they need (the document's digest
// and one signature or signature check).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "bench/mscrypto/bench_machine.h"
#include "mscrypto/crypto.h"

namespace {

using namespace tessarin::bench;
namespace fs = std::filesystem;

// The signers' keys and the signed documents, made once.
struct World {
  Machine machine;
  xmlSecKeyPtr rsaKey = machine.SignerKey("rsa");
  xmlSecKeyPtr gostKey = machine.SignerKey("gost2012_256");
  xmlSecKeysMngrPtr rsaMngr = machine.Manager("rsa");
  xmlSecKeysMngrPtr gostMngr = machine.Manager("gost2012_256");
  std::string rsa16m = Template(16u << 20, kRsaSignature, kRsaDigest);  // templates
  std::string rsa4k = Template(4u << 10, kRsaSignature, kRsaDigest);
  std::string gost4k = Template(4u << 10, kGostSignature, kGostDigest);
  std::string gost16m = Template(16u << 20, kGostSignature, kGostDigest);
  std::string rsa16mSigned = Signed(rsa16m, rsaKey);
  std::string rsa4kSigned = Signed(rsa4k, rsaKey);
  std::string gost4kSigned = Signed(gost4k, gostKey);
  std::string gost16mSigned = Signed(gost16m, gostKey);
  fs::path dir = machine.dir();

  World() { WriteAll(dir / "rsa16m.xml", rsa16mSigned); }

  static std::string Signed(const std::string& xml, xmlSecKeyPtr key) {
    std::string out = Sign(xml, key);
    if (out.empty()) throw std::runtime_error("signing failed");
    return out;
  }
};

World& W() {
  static World world;
  return world;
}

void SetBytes(benchmark::State& state, size_t size) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_Rsa16MiB_Verify_Engine(benchmark::State& state) {
  for (auto _ : state) {
    if (!Verify(W().rsa16mSigned, W().rsaMngr)) state.SkipWithError("verification failed");
  }
  SetBytes(state, W().rsa16mSigned.size());
}

// Small documents: the chain and the key import weigh as much as the document.
void BM_Rsa4KiB_Verify_Engine(benchmark::State& state) {
  for (auto _ : state) {
    if (!Verify(W().rsa4kSigned, W().rsaMngr)) state.SkipWithError("verification failed");
  }
  SetBytes(state, W().rsa4kSigned.size());
}

// The whole xmlsec1 process on the same file, reading it from disk (the engine's figure starts from memory).
void BM_Rsa16MiB_Verify_Xmlsec1Cli(benchmark::State& state) {
  const fs::path pki = W().dir / "pki" / "rsa";
  const std::string command = "xmlsec1 --verify --trusted-der '" + (pki / "root.cer").string() +
                              "' --untrusted-der '" + (pki / "ca.cer").string() + "' '" +
                              (W().dir / "rsa16m.xml").string() + "' >/dev/null 2>&1";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("xmlsec1 --verify failed");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  SetBytes(state, W().rsa16mSigned.size());
}

void BM_Gost_Sign(benchmark::State& state) {
  const std::string& xml = state.range(0) == 0 ? W().gost4k : W().gost16m;
  for (auto _ : state) benchmark::DoNotOptimize(Sign(xml, W().gostKey));
  SetBytes(state, xml.size());
}

void BM_Gost_Verify(benchmark::State& state) {
  const std::string& xml = state.range(0) == 0 ? W().gost4kSigned : W().gost16mSigned;
  for (auto _ : state) {
    if (!Verify(xml, W().gostMngr)) state.SkipWithError("verification failed");
  }
  SetBytes(state, xml.size());
}

// The floor under GOST signing and verification: the CSP's GOST R 34.11-2012 digest of as many bytes as the
// document, then one signature (sign) or one signature check with the certificate's public key (verify).
void GostFloor(benchmark::State& state, bool sign) {
  const std::string& xml = state.range(0) == 0 ? W().gost4k : W().gost16m;
  xmlSecKeyDataPtr value = xmlSecKeyGetValue(W().gostKey);
  const HCRYPTPROV prov = xmlSecMSCryptoKeyDataGetMSCryptoProvider(value);
  const DWORD keySpec = xmlSecMSCryptoKeyDataGetMSCryptoKeySpec(value);
  const HCRYPTKEY pub = xmlSecMSCryptoKeyDataGetKey(value);
  BYTE signature[128];
  DWORD sigLen = sizeof signature;
  HCRYPTHASH h = 0;
  CryptCreateHash(prov, CALG_GR3411_2012_256, 0, 0, &h);
  CryptHashData(h, reinterpret_cast<const BYTE*>(xml.data()), static_cast<DWORD>(xml.size()), 0);
  CryptSignHashW(h, keySpec, nullptr, 0, signature, &sigLen);
  CryptDestroyHash(h);
  for (auto _ : state) {
    HCRYPTHASH hash = 0;
    bool ok = CryptCreateHash(prov, CALG_GR3411_2012_256, 0, 0, &hash) &&
              CryptHashData(hash, reinterpret_cast<const BYTE*>(xml.data()), static_cast<DWORD>(xml.size()), 0);
    if (sign) {
      BYTE out[128];
      DWORD len = sizeof out;
      ok = ok && CryptSignHashW(hash, keySpec, nullptr, 0, out, &len);
    } else {
      ok = ok && CryptVerifySignatureW(hash, signature, sigLen, pub, nullptr, 0);
    }
    if (hash != 0) CryptDestroyHash(hash);
    if (!ok) state.SkipWithError("CSP call failed");
  }
  SetBytes(state, xml.size());
}

void BM_Gost_SignFloor(benchmark::State& state) { GostFloor(state, true); }
void BM_Gost_VerifyFloor(benchmark::State& state) { GostFloor(state, false); }

BENCHMARK(BM_Rsa16MiB_Verify_Engine)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_Rsa16MiB_Verify_Xmlsec1Cli)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3);
BENCHMARK(BM_Rsa4KiB_Verify_Engine)->Unit(benchmark::kMillisecond);
// Argument 0: the 4 KiB document, 1: the 16 MiB document.
BENCHMARK(BM_Gost_Sign)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gost_SignFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gost_Verify)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gost_VerifyFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The keys and documents are made before any timing starts.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  W();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
