// X Long type 1 signatures verified offline from the evidence they carry: signed by XadesSign against the loopback
// time-stamp authority and OCSP responder (tests/servers), which are then stopped; each verification must pass with
// the network gone, from a machine that knows only the root. Reports the time per signature and the chain builds
// per signature (the chain validation processes' chain builds, counted from their trace). Exit status 2 when
// something fails.
#include <xades.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "bench_support.h"
#include "support/TraceWrite.h"

namespace {

using namespace bench;

constexpr int kSignatures = 20;
constexpr int kRounds = 5;

std::atomic<long> g_chainBuilds{0};

// Every chain build of a validation process starts with this record (the prefix names the call site).
void CountChainBuilds(void*, const TraceRecord& record) {
  if (std::strstr(record.prefix, "/CChainValidationProcess::buildChain/") &&
      std::strncmp(record.message, "#start#", 7) == 0)
    g_chainBuilds.fetch_add(1);
}

std::string Run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("popen");
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  if (pclose(p) != 0) throw std::runtime_error(command + " failed");
  return out;
}

// The value of "key": N in the JSON text (the first occurrence).
int PortOf(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\"");
  if (at == std::string::npos) throw std::runtime_error("no " + key + " in servers.json");
  return std::atoi(json.c_str() + json.find(':', at) + 1);
}

// XadesVerify with the default parameters: true when every signature is valid.
bool Verify(const std::string& doc) {
  XADES_VERIFICATION_INFO_ARRAY* records = nullptr;
  const BOOL ok = XadesVerify(nullptr, nullptr, reinterpret_cast<const BYTE*>(doc.data()),
                              static_cast<DWORD>(doc.size()), &records);
  bool valid = ok && records && records->cVerificationInfo == 1 && records->rgVerificationInfo[0].dwStatus == 0;
  if (!valid)
    std::fprintf(stderr, "xades_verify_xlong_bench: verification failed: 0x%08x, status %u\n",
                 static_cast<unsigned>(GetLastError()),
                 records && records->cVerificationInfo ? static_cast<unsigned>(records->rgVerificationInfo[0].dwStatus)
                                                       : 0u);
  XadesFreeVerificationInfoArray(records);
  return valid;
}

// The loopback servers of the run and its folder: the servers stopped (once) and the folder removed however the run
// ends.
struct LoopbackRun {
  fs::path dir;
  std::string servers;
  bool running = false;

  void start() {
    Run("python3 '" + servers + "start_servers.py' --state '" + dir.string() + "/state' --lifetime 900");
    running = true;
  }
  void stop() {
    if (!running) return;
    running = false;
    Run("python3 '" + servers + "stop_servers.py' --state '" + dir.string() + "/state'");
  }
  ~LoopbackRun() {
    try {
      stop();
    } catch (const std::exception&) {
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

}  // namespace

int main() {
  try {
    char pattern[] = "/tmp/tessarin-xlong-bench-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    LoopbackRun run{pattern, std::string(TESSARIN_SOURCE_DIR) + "/tests/servers/"};
    const fs::path& dir = run.dir;
    run.start();
    const fs::path pki = dir / "state/pki/gost2012_256";
    const int tsaPort = PortOf(ReadAll(dir / "state/servers.json"), "tsa");

    // The signer's machine: the signer and its CA, the root trusted.
    fs::create_directories(dir / "machine");
    fs::create_directories(dir / "signer");
    fs::create_directories(dir / "verifier");
    setenv("TESSARIN_MACHINE_DIR", (dir / "machine").c_str(), 1);
    setenv("TESSARIN_USER_DIR", (dir / "signer").c_str(), 1);
    std::string pfx = ReadAll(pki / "signer.pfx");
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(pfx.size()), reinterpret_cast<BYTE*>(pfx.data())};
    HCERTSTORE imported = PFXImportCertStore(&blob, u"tessarin-test", 0);
    PCCERT_CONTEXT signer = nullptr;
    for (PCCERT_CONTEXT c = nullptr; imported && !signer && (c = CertEnumCertificatesInStore(imported, c));) {
      DWORD size = 0;
      if (CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size))
        signer = CertDuplicateCertificateContext(c);
    }
    if (!signer) throw std::runtime_error("no signer in the PFX file");
    const auto addTo = [](const char16_t* name, const fs::path& der) {
      const std::string bytes = ReadAll(der);
      HCERTSTORE store = CertOpenSystemStoreW(0, name);
      const BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                                       reinterpret_cast<const BYTE*>(bytes.data()),
                                                       static_cast<DWORD>(bytes.size()),
                                                       CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
      CertCloseStore(store, 0);
      if (!ok) throw std::runtime_error("cannot add " + der.string());
    };
    addTo(u"CA", pki / "ca.cer");
    addTo(u"Root", pki / "root.cer");

    const std::string url = "http://127.0.0.1:" + std::to_string(tsaPort) + "/gost2012_256";
    const std::u16string tsaUrl(url.begin(), url.end());
    XADES_TSA_PARA tsa{sizeof tsa, tsaUrl.c_str(), nullptr, nullptr, nullptr};
    XADES_SIGN_PARA para{};
    para.cbSize = sizeof para;
    para.dwSignatureType = XADES_X_LONG_TYPE_1;
    para.pSignerCert = signer;
    para.pTsaPara = &tsa;
    XML_SIGN_PARA signPara{sizeof signPara, &para};
    const std::string document = Records(4096);
    std::string documents[kSignatures];
    for (std::string& signedText : documents) {
      CRYPT_DATA_BLOB* out = nullptr;
      if (!XadesSign(&signPara, nullptr, FALSE, reinterpret_cast<const BYTE*>(document.data()),
                     static_cast<DWORD>(document.size()), &out))
        throw std::runtime_error("X Long type 1 signing failed: " + std::to_string(GetLastError()));
      signedText.assign(reinterpret_cast<const char*>(out->pbData), out->cbData);
      XadesFreeBlob(out);
    }
    CertFreeCertificateContext(signer);
    CertCloseStore(imported, 0);

    // The network gone, a verifier that knows only the root.
    run.stop();
    setenv("TESSARIN_USER_DIR", (dir / "verifier").c_str(), 1);
    addTo(u"Root", pki / "root.cer");

    SetTraceSink(&CountChainBuilds, nullptr);
    for (const std::string& d : documents)
      if (!Verify(d)) throw std::runtime_error("an X Long type 1 signature does not verify offline");
    SetTraceSink(nullptr, nullptr);
    const double buildsPerSignature = static_cast<double>(g_chainBuilds.load()) / kSignatures;

    double best = 1e30;
    for (int round = 0; round < kRounds; ++round)
      best = std::min(best, Seconds([&] {
                        for (const std::string& d : documents)
                          if (!Verify(d)) return false;
                        return true;
                      }));
    ReportMeasurements({
        {"X Long type 1 (4 KiB), offline, per signature (ms)", best / kSignatures * 1e3, 2},
        {"chain builds per signature", buildsPerSignature, 1},
    });
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "xades_verify_xlong_bench: %s\n", e.what());
    return 2;
  }
}
