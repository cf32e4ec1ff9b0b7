// Chain building: CertGetCertificateChain for a three-level GOST R 34.10-2012 (256-bit) chain while the emulated
// machine's stores hold 1,000 unrelated certificates, next to OpenSSL's X509_verify_cert with the same
// certificates in an X509_STORE, in the same run, on one thread and on 16 at once. Every chain is checked; a
// chain that fails or comes out untrusted counts as a failure, fails its benchmark and the program's exit status.
// At the end the time per chain of each crypt32 figure is given as a ratio to its OpenSSL counterpart. One more
// figure, without counterpart, has the CA and the 1,000 certificates in a memory store that the caller passes as
// the additional store (indexed by every build, where a system store's index is kept between builds).
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/runtime/gost_engine.h"
#include "wincrypt.h"

namespace fs = std::filesystem;

namespace {

constexpr int kUnrelated = 1000;

// A GOST 2012-256 key on the parameter set 1.2.643.2.2.35.1 (the engine's "paramset" value "A").
EVP_PKEY* NewGostKey() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(NID_id_GostR3410_2012_256, nullptr);
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_CTX_ctrl_str(ctx, "paramset", "A") <= 0 ||
      EVP_PKEY_keygen(ctx, &key) != 1)
    throw std::runtime_error("GOST key generation failed");
  EVP_PKEY_CTX_free(ctx);
  return key;
}

void AddExtension(X509* cert, X509V3_CTX* v3, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, v3, nid, value);
  if (!ext || X509_add_ext(cert, ext, -1) != 1) throw std::runtime_error("extension failed");
  X509_EXTENSION_free(ext);
}

// A certificate for key named "CN=<cn>, O=Tessarin bench", issued by issuer (nullptr: self-signed).
X509* Issue(const std::string& cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, long serial, bool ca) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), -86400);
  X509_gmtime_adj(X509_getm_notAfter(x), 365L * 86400);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Tessarin bench"), -1,
                             -1, 0);
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(x, key);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, issuer ? issuer : x, x, nullptr, nullptr, 0);
  AddExtension(x, &v3, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  AddExtension(x, &v3, NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  AddExtension(x, &v3, NID_subject_key_identifier, "hash");
  AddExtension(x, &v3, NID_authority_key_identifier, "keyid:always");
  if (X509_sign(x, issuerKey ? issuerKey : key, EVP_get_digestbynid(NID_id_GostR3411_2012_256)) <= 0)
    throw std::runtime_error("signing failed");
  return x;
}

std::vector<BYTE> Der(X509* x) {
  std::vector<BYTE> out(static_cast<size_t>(i2d_X509(x, nullptr)));
  BYTE* p = out.data();
  i2d_X509(x, &p);
  return out;
}

void AddAll(HCERTSTORE s, const std::vector<X509*>& certs) {
  for (X509* x : certs) {
    const std::vector<BYTE> der = Der(x);
    if (!CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_ALWAYS, nullptr))
      throw std::runtime_error("adding to a store failed");
  }
}

void AddToSystemStore(const char16_t* name, const std::vector<X509*>& certs) {
  HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, name);
  if (!s) throw std::runtime_error("system store");
  AddAll(s, certs);
  CertCloseStore(s, 0);
}

// The emulated machine of this run: root in the user's Root store, the CA and the unrelated certificates in the
// user's CA store; OpenSSL's store holds the same root, CA and unrelated certificates.
struct World {
  fs::path dir;
  PCCERT_CONTEXT end = nullptr;
  X509* endX509 = nullptr;
  X509_STORE* store = nullptr;
  HCERTSTORE callerStore = nullptr;  // the CA and the unrelated certificates again, in memory

  World() {
    char pattern[] = "/tmp/tessarin-chain-bench-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    dir = pattern;
    setenv("TESSARIN_USER_DIR", (dir / "user").c_str(), 1);
    setenv("TESSARIN_MACHINE_DIR", (dir / "machine").c_str(), 1);
    tessarin::platform::GostEngine();

    EVP_PKEY* rootKey = NewGostKey();
    EVP_PKEY* caKey = NewGostKey();
    EVP_PKEY* endKey = NewGostKey();
    X509* root = Issue("Bench root", rootKey, nullptr, nullptr, 1, true);
    X509* ca = Issue("Bench CA", caKey, root, rootKey, 2, true);
    endX509 = Issue("Bench signer", endKey, ca, caKey, 3, false);
    std::vector<X509*> caStore{ca};
    for (int i = 0; i < kUnrelated; ++i) {
      EVP_PKEY* k = NewGostKey();
      caStore.push_back(Issue("Unrelated " + std::to_string(i), k, nullptr, nullptr, 100 + i, i % 2 == 0));
      EVP_PKEY_free(k);
    }
    AddToSystemStore(u"Root", {root});
    AddToSystemStore(u"CA", caStore);
    callerStore = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    AddAll(callerStore, caStore);
    const std::vector<BYTE> endDer = Der(endX509);
    end = CertCreateCertificateContext(X509_ASN_ENCODING, endDer.data(), static_cast<DWORD>(endDer.size()));

    store = X509_STORE_new();
    X509_STORE_add_cert(store, root);
    for (X509* x : caStore) X509_STORE_add_cert(store, x);  // the store takes its own references
    X509_free(root);
    for (X509* x : caStore) X509_free(x);
    for (EVP_PKEY* k : {rootKey, caKey, endKey}) EVP_PKEY_free(k);

    // The chain engine reads a system store afresh until it has gone unchanged on disk for two seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  }
  ~World() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

World& TheWorld() {
  static World w;
  return w;
}

std::atomic<long> g_failures{0};

bool Crypt32Chain(PCCERT_CONTEXT end, HCERTSTORE additional = nullptr) {
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(HCCE_CURRENT_USER, end, nullptr, additional, &para, 0, nullptr, &chain)) return false;
  const bool good = chain->TrustStatus.dwErrorStatus == 0 && chain->cChain == 1 && chain->rgpChain[0]->cElement == 3;
  CertFreeCertificateChain(chain);
  return good;
}

bool OpensslChain(X509_STORE* store, X509* end) {
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  const bool good = ctx && X509_STORE_CTX_init(ctx, store, end, nullptr) == 1 && X509_verify_cert(ctx) == 1 &&
                    sk_X509_num(X509_STORE_CTX_get0_chain(ctx)) == 3;
  X509_STORE_CTX_free(ctx);
  return good;
}

template <typename Work>
void Run(benchmark::State& state, Work work) {
  long failures = 0;
  for (auto _ : state)
    if (!work()) ++failures;
  state.SetItemsProcessed(state.iterations());
  state.counters["failures"] = benchmark::Counter(static_cast<double>(failures), benchmark::Counter::kDefaults);
  if (failures) {
    g_failures += failures;
    state.SkipWithError("chains failed");
  }
}

void Crypt32(benchmark::State& state) {
  World& w = TheWorld();
  Run(state, [&] { return Crypt32Chain(w.end); });
}

void Crypt32CallerStore(benchmark::State& state) {
  World& w = TheWorld();
  Run(state, [&] { return Crypt32Chain(w.end, w.callerStore); });
}

void Openssl(benchmark::State& state) {
  World& w = TheWorld();
  Run(state, [&] { return OpensslChain(w.store, w.endX509); });
}

BENCHMARK(Crypt32)->Name("chain/crypt32")->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(Openssl)->Name("chain/openssl")->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(Crypt32CallerStore)->Name("chain/crypt32_caller_store")->UseRealTime();

// The console report, then the time per chain of every crypt32 figure against its OpenSSL counterpart.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "mean" && r.aggregate_name != "median") continue;
      auto it = r.counters.find("items_per_second");
      if (!r.error_occurred && it != r.counters.end() && it->second.value > 0)
        perChain_[r.benchmark_name()] = 1.0 / it->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [name, seconds] : perChain_) {
      const size_t at = name.find("crypt32");
      if (at == std::string::npos) continue;
      auto other = perChain_.find(std::string(name).replace(at, 7, "openssl"));
      if (other == perChain_.end()) continue;
      std::printf("%-48s %8.1f us per chain, OpenSSL %8.1f us: ratio %.2f\n", name.c_str(), seconds * 1e6,
                  other->second * 1e6, seconds / other->second);
    }
  }

 private:
  std::map<std::string, double> perChain_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  World& w = TheWorld();  // made before any timing
  if (!Crypt32Chain(w.end) || !OpensslChain(w.store, w.endX509)) {
    std::fprintf(stderr, "the chain does not verify\n");
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (g_failures) std::fprintf(stderr, "%ld chains failed\n", g_failures.load());
  return g_failures ? 1 : 0;
}
