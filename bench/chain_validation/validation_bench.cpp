// One signer validation as at signing (the basic process, the end certificate by OCSP, CA certificates by OCSP then
// CRL, the signer policy) against the loopback OCSP responder and CRL server, and the same from stored evidence
// only. Counts the chain builds and the HTTP requests of each validation.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "ades-core/InitialEvidence.h"
#include "cades/ChainPolicySigner.h"
#include "cades/ChainValidationProcess.h"

namespace {

namespace fs = std::filesystem;

constexpr char kFamily[] = "gost2012_256";
constexpr char kHashOid[] = "1.2.643.7.1.1.2.2";

long g_chainBuilds = 0;
bool g_failed = false;

struct Servers {
  fs::path state;
  int http = 0;
  std::string source;

  fs::path File(const std::string& name) const { return state / "pki" / kFamily / name; }
};
Servers g_servers;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string Run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// Requests the loopback servers have answered (OCSP and HTTP together).
long HttpRequests() {
  const std::string stats = Run("curl -s http://127.0.0.1:" + std::to_string(g_servers.http) + "/stats");
  long total = 0;
  std::smatch m;
  for (const char* server : {"http", "ocsp"})
    if (std::regex_search(stats, m, std::regex(std::string("\"") + server + "\"\\s*:\\s*(\\d+)")))
      total += std::stol(m[1]);
  return total;
}

PCCERT_CONTEXT LoadCertificate(const std::string& name) {
  const std::string der = Read(g_servers.File(name));
  return CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), DWORD(der.size()));
}

CStoreHolder StoreOf(std::initializer_list<const char*> names) {
  CStoreHolder holder;
  holder.open(CERT_STORE_PROV_MEMORY, 0, nullptr, 0, 0, nullptr);
  for (const char* name : names) {
    const std::string der = Read(g_servers.File(std::string(name) + ".cer"));
    CertAddEncodedCertificateToStore(holder, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                     DWORD(der.size()), CERT_STORE_ADD_ALWAYS, nullptr);
  }
  return holder;
}

// An initial validation that may not use the network: only the stored responses and CRLs count.
class COfflineValidation : public CInitialValidation {
 public:
  COfflineValidation* clone() const override { return new COfflineValidation(*this); }
  COfflineValidation* cloneNested() const override { return clone(); }
  bool isDownloadAllowed() override { return false; }
  bool isOffline() override { return true; }
};

// Counts the chain engines that the validation processes ask for: a process asks for one for each
// CertGetCertificateChain call it makes, its clones (nested validations) included.
template <class Base>
class CCountingValidation : public Base {
 public:
  CCountingValidation* clone() const override { return new CCountingValidation(*this); }
  CCountingValidation* cloneNested() const override { return clone(); }
  HCERTCHAINENGINE chainEngine() override {
    ++g_chainBuilds;
    return Base::chainEngine();
  }
};

// The stores of one signing call (its CRL store and stored responses) and one validation of the signer in it, into
// a fresh sink; false when it does not pass or the pool does not hold the chain and the responder.
struct SigningCall {
  CStoreHolder crlStore = StoreOf({});
  COcspResponseList responses;

  bool validate(CInitialValidation& initial, PCCERT_CONTEXT signer) {
    initial.exclusiveRoot = StoreOf({"root"});
    initial.additional = StoreOf({"ca"});
    if (!initial.extraCrlStore.handle()) initial.extraCrlStore = crlStore;
    initial.responses = &responses;
    CInitialEvidenceProxy sink(kHashOid, crlStore, &responses);
    CChainValidationParams params;
    std::unique_ptr<CChainValidationProcess> process;
    BuildBasicChainValidationProcess(params, process, initial, sink, kRevocationModeOcsp, 0, 0);
    process->validationQueue().push(CSignerPolicyVerification(nullptr, false));
    DWORD stage = 0;
    return process->validateChain(signer, nullptr, nullptr, &stage) == S_OK &&
           sink.impl()->pool().entries().size() == 4;
  }
};

void Report(benchmark::State& state, long builds, long requests, long failures) {
  const double n = static_cast<double>(state.iterations());
  state.counters["chain_builds"] = static_cast<double>(builds) / n;
  state.counters["http_requests"] = static_cast<double>(requests) / n;
  state.counters["failures"] = static_cast<double>(failures);
  if (failures) {
    g_failed = true;
    state.SkipWithError("a validation failed");
  }
}

void FromNetwork(benchmark::State& state) {
  PCCERT_CONTEXT signer = LoadCertificate("signer.cer");
  long failures = 0;
  const long builds = g_chainBuilds, requests = HttpRequests();
  for (auto _ : state) {
    SigningCall call;
    CCountingValidation<CInitialValidation> initial;
    if (!call.validate(initial, signer)) ++failures;
  }
  Report(state, g_chainBuilds - builds, HttpRequests() - requests, failures);
  CertFreeCertificateContext(signer);
}

void FromStoredEvidence(benchmark::State& state) {
  PCCERT_CONTEXT signer = LoadCertificate("signer.cer");
  // The evidence of one validation from the network is what the later ones may use.
  SigningCall first;
  CInitialValidation initialFirst;
  long failures = first.validate(initialFirst, signer) ? 0 : 1;

  const long builds = g_chainBuilds, requests = HttpRequests();
  for (auto _ : state) {
    SigningCall call;
    call.responses = first.responses;
    CCountingValidation<COfflineValidation> initial;
    initial.extraCrlStore = first.crlStore;
    if (!call.validate(initial, signer)) ++failures;
  }
  Report(state, g_chainBuilds - builds, HttpRequests() - requests, failures);
  CertFreeCertificateContext(signer);
}

BENCHMARK(FromNetwork)->Name("signer_validation/network")->Unit(benchmark::kMillisecond);
BENCHMARK(FromStoredEvidence)->Name("signer_validation/stored_evidence")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // A fresh emulated machine, and loopback servers of the bench's own.
  char rootTemplate[] = "/tmp/tessarin-validation-bench-XXXXXX";
  const fs::path root = mkdtemp(rootTemplate);
  fs::create_directories(root / "machine");
  fs::create_directories(root / "user");
  setenv("TESSARIN_MACHINE_DIR", (root / "machine").c_str(), 1);
  setenv("TESSARIN_USER_DIR", (root / "user").c_str(), 1);
  g_servers.state = root / "servers";
  const std::string servers = TESSARIN_SOURCE_DIR "/tests/servers/";
  if (std::system(("python3 " + servers + "start_servers.py --state '" + g_servers.state.string() +
                   "' --lifetime 900 >/dev/null")
                      .c_str()) != 0)
    return 2;
  std::smatch m;
  const std::string json = Read(g_servers.state / "servers.json");
  if (std::regex_search(json, m, std::regex("\"http\"\\s*:\\s*(\\d+)"))) g_servers.http = std::stoi(m[1]);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::system(("python3 " + servers + "stop_servers.py --state '" + g_servers.state.string() + "' >/dev/null").c_str());
  fs::remove_all(root);
  return g_failed ? 1 : 0;
}
