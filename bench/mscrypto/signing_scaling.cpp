// How GOST R 34.10-2012 (256) signing scales with threads: 1,000 signatures of a 2 KiB enveloped document on 1,
// 4 and 8 threads, through xmlsec and this engine (parse, sign, serialise, one signer key shared by every thread,
// as a signing service holds it) and through OpenSSL alone with the GOST engine (EVP_DigestSign of the same
// document with the same key), in one run. Each configuration runs several times, the two sides in turn so that
// both see the same machine load, and its best wall time counts. Exit status 1 when the engine's 8-thread scaling
// is below 0.9 times OpenSSL's.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/mscrypto/bench_machine.h"

namespace {

using namespace tessarin::bench;

constexpr int kSignatures = 1000;
constexpr int kThreadCounts[] = {1, 4, 8};
constexpr int kRounds = 5;
constexpr double kTarget = 0.9;

EVP_PKEY* OpensslKey(const Machine& m) {
  const std::string pem = ReadAll(m.Pki("gost2012_256", "signer.key"));
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (key == nullptr) throw std::runtime_error("signer.key does not load");
  return key;
}

bool OpensslSign(EVP_PKEY* key, const std::string& doc) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[128];
  size_t len = sizeof sig;
  const bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, EVP_get_digestbyname("md_gost12_256"), nullptr, key) == 1 &&
                  EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(doc.data()), doc.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

// Wall time of kSignatures calls of `sign`, shared out over `threads` threads that start together.
double Seconds(int threads, const std::function<bool()>& sign) {
  std::latch start(threads + 1);
  std::atomic<int> failures{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, share = kSignatures / threads] {
      start.arrive_and_wait();
      for (int i = 0; i < share; ++i)
        if (!sign()) failures.fetch_add(1);
    });
  }
  start.arrive_and_wait();
  const auto begin = std::chrono::steady_clock::now();
  for (auto& th : pool) th.join();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  if (failures.load() != 0) throw std::runtime_error("a signature failed");
  return s;
}

}  // namespace

int main() {
  try {
    Machine machine;
    xmlSecKeyPtr engineKey = machine.SignerKey("gost2012_256");
    EVP_PKEY* opensslKey = OpensslKey(machine);
    const std::string doc = Template(2048, kGostSignature, kGostDigest);
    struct Side {
      const char* name;
      std::function<bool()> sign;
      double best[std::size(kThreadCounts)];
    } sides[] = {
        {"engine", [&] { return !Sign(doc, engineKey).empty(); }, {}},
        {"OpenSSL", [&] { return OpensslSign(opensslKey, doc); }, {}},
    };
    for (Side& side : sides) {
      if (!side.sign()) throw std::runtime_error(std::string(side.name) + " cannot sign");
      std::fill(std::begin(side.best), std::end(side.best), 1e30);
    }
    for (int round = 0; round < kRounds; ++round)
      for (size_t i = 0; i < std::size(kThreadCounts); ++i)
        for (Side& side : sides) side.best[i] = std::min(side.best[i], Seconds(kThreadCounts[i], side.sign));

    std::printf("%-8s %8s %10s %12s %8s\n", "side", "threads", "time (ms)", "signatures/s", "scaling");
    for (const Side& side : sides)
      for (size_t i = 0; i < std::size(kThreadCounts); ++i)
        std::printf("%-8s %8d %10.1f %12.0f %7.2fx\n", side.name, kThreadCounts[i], side.best[i] * 1e3,
                    kSignatures / side.best[i], side.best[0] / side.best[i]);
    const size_t last = std::size(kThreadCounts) - 1;
    const double ratio = (sides[0].best[0] / sides[0].best[last]) / (sides[1].best[0] / sides[1].best[last]);
    std::printf("engine's %d-thread scaling / OpenSSL's: %.2f (target at least %.2f)\n", kThreadCounts[last], ratio,
                kTarget);
    EVP_PKEY_free(opensslKey);
    xmlSecKeyDestroy(engineKey);
    return ratio >= kTarget ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "signing_scaling: %s\n", e.what());
    return 2;
  }
}
