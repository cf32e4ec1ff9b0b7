// Reference resolution: n certificate references resolved with FindCertById over n candidate certificates, each
// reference naming a different candidate, next to the floor of that work, one identifier computation (the GOST
// R 34.11-2012 hash of the DER and its issuer and serial) per candidate. The candidates remember their identifiers,
// so the resolution costs n identifier computations and about n*n/2 identifier comparisons; without the cache it
// would cost the n*n/2 computations themselves.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "ades-core/CadesMsgGetSigningCertId.h"
#include "ades-core/FindById.h"

namespace {

using Tessarin::CBlob;
using namespace Tessarin::ASN1;

constexpr char kGost256[] = "1.2.643.7.1.1.2.2";

// One self-signed certificate whose 8-byte serial number is patched to tell the copies apart: the copies are
// distinct, well-formed DER (their signatures do not verify, which no part of the resolution looks at).
std::vector<CBlob> Candidates(int count) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  const unsigned char marker[] = {0x71, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  ASN1_STRING_set(X509_get_serialNumber(x), marker, sizeof marker);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Tessarin bench"), -1, -1, 0);
  X509_set_issuer_name(x, X509_get_subject_name(x));
  X509_set_pubkey(x, key);
  if (!key || X509_sign(x, key, EVP_sha256()) <= 0) throw std::runtime_error("certificate");
  std::vector<BYTE> der(static_cast<size_t>(i2d_X509(x, nullptr)));
  BYTE* p = der.data();
  i2d_X509(x, &p);
  X509_free(x);
  EVP_PKEY_free(key);
  const auto at = std::search(der.begin(), der.end(), std::begin(marker), std::end(marker)) - der.begin();
  std::vector<CBlob> out;
  for (int i = 0; i < count; ++i) {
    std::memcpy(&der[at + 4], &i, sizeof i);
    out.emplace_back(der);
  }
  return out;
}

// The references to the candidates, last candidate first.
std::vector<COtherCertID> References(const std::vector<CBlob>& candidates) {
  std::vector<COtherCertID> refs;
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    COtherCertID id;
    GetOtherCertID(id, *it, CAlgorithmIdentifier(kGost256), true);
    refs.push_back(id);
  }
  return refs;
}

void Resolve(benchmark::State& state) {
  const std::vector<CBlob> ders = Candidates(static_cast<int>(state.range(0)));
  const std::vector<COtherCertID> refs = References(ders);
  for (auto _ : state) {
    const CCachedCertIdList candidates(ders.begin(), ders.end());
    for (const COtherCertID& ref : refs) {
      PCCERT_CONTEXT found = FindCertById(candidates, ref, false);
      if (!found) state.SkipWithError("a reference did not resolve");
      CertFreeCertificateContext(found);
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Identify(benchmark::State& state) {
  const std::vector<CBlob> ders = Candidates(static_cast<int>(state.range(0)));
  const CAlgorithmIdentifier alg(kGost256);
  for (auto _ : state)
    for (const CBlob& der : ders) {
      COtherCertID id;
      GetOtherCertID(id, der, alg, true);
      benchmark::DoNotOptimize(id);
    }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(Resolve)->Name("refs/resolve")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Identify)->Name("refs/identify")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/tessarin-refdata-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  setenv("TESSARIN_USER_DIR", (std::string(pattern) + "/user").c_str(), 1);
  setenv("TESSARIN_MACHINE_DIR", (std::string(pattern) + "/machine").c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
