/*
 * Builds the inputs of the XAdES benchmarks, sets up the stores they run against and measures the
 * runs. A Machine comes first: its constructor fills the folder and certificate stores that
 * signing and verification then use, and its destructor removes the folder. The timing and memory
 * functions throw on a failed run, so a failure never turns into a figure. Measured values end up
 * in the two report functions, the second of which decides whether the targets hold.
 */
#include "bench_support.h"

#include <openssl/pem.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <stdexcept>
#include <thread>

namespace bench {

std::string Records(size_t size) {
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Records xmlns=\"urn:example:records\">\n";
  // The size is tested before each record and before the closing tag, so the result is never
  // shorter than `size`; a size of 0 gives an empty root.
  for (int i = 0; body.size() < size; ++i)
    body += "<r n=\"" + std::to_string(i) + "\">record text " + std::to_string(i * 7919) + "</r>\n";
  return body + "</Records>\n";
}

std::string RsaTemplate(const std::string& doc) {
  // The empty DigestValue, SignatureValue and X509Data are for xmlsec1 to fill in. URI="" refers
  // to the whole document, so the enveloped-signature transform has to take the signature out
  // again before digesting.
  const std::string signature =
      "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
      "<CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
      "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
      "<Reference URI=\"\"><Transforms>"
      "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
      "<Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/></Transforms>"
      "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/></Reference>"
      "</SignedInfo><SignatureValue/><KeyInfo><X509Data/></KeyInfo></Signature>";
  // `doc` must contain this end tag: without it `end` is npos and the second substr throws
  // std::out_of_range.
  const size_t end = doc.rfind("</Records>");
  return doc.substr(0, end) + signature + doc.substr(end);
}

namespace {

void AddFile(const char16_t* storeName, const fs::path& der, bool crl) {
  const std::string bytes = ReadAll(der);
  HCERTSTORE store = CertOpenSystemStoreW(0, storeName);
  const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  const auto size = static_cast<DWORD>(bytes.size());
  const BOOL added =
      store && (crl ? CertAddEncodedCRLToStore(store, X509_ASN_ENCODING, data, size, CERT_STORE_ADD_REPLACE_EXISTING,
                                               nullptr)
                    : CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, data, size,
                                                       CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
  // Closed before the check below, so that the store handle is released on a failed add too.
  if (store) CertCloseStore(store, 0);
  if (!added) throw std::runtime_error("cannot add " + der.string());
}

}  // namespace

Machine::Machine(bool trustRoots) {
  // The order matters: the PKI is written into the new folder, and the password it returns opens
  // the signer's PFX.
  dir = tessarin::bench::MakeEmulatedMachine("bench");
  password = tessarin::bench::MakeTestPki(dir);
  signer = tessarin::bench::AddPfxKeysToMy(dir / "pki/gost2012_256/signer.pfx", password);
  for (const char* family : {"gost2012_256", "rsa"}) {
    AddFile(u"CA", dir / "pki" / family / "ca.cer", false);
    AddFile(u"CA", dir / "pki" / family / "root.crl", true);
    AddFile(u"CA", dir / "pki" / family / "ca.crl", true);
    if (trustRoots) AddFile(u"Root", dir / "pki" / family / "root.cer", false);
  }
}

Machine::~Machine() {
  CertFreeCertificateContext(signer);
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(dir, ec);
}

// The caller owns the returned key and frees it with EVP_PKEY_free.
EVP_PKEY* Machine::SignerKey() const {
  const std::string pem = ReadAll(dir / "pki/gost2012_256/signer.key");
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!key) throw std::runtime_error("the signer's key does not load");
  return key;
}

double Seconds(const std::function<bool()>& run) {
  const auto begin = std::chrono::steady_clock::now();
  if (!run()) throw std::runtime_error("a call failed");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

double ThreadedSeconds(int threads, int count, const std::function<bool()>& call) {
  // One place for each worker and one for the caller, so that thread creation stays outside the
  // measured time.
  std::latch start(threads + 1);
  // Workers count failures instead of throwing, because an exception leaving a thread's function
  // ends the process. Each makes count / threads calls: 1,000 on 8 threads is 125 each, and
  // `count` should be a multiple of `threads`, as a remainder is not run.
  std::atomic<int> failures{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, share = count / threads] {
      start.arrive_and_wait();
      for (int i = 0; i < share; ++i)
        if (!call()) failures.fetch_add(1);
    });
  start.arrive_and_wait();
  const auto begin = std::chrono::steady_clock::now();
  for (auto& th : pool) th.join();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  if (failures.load() != 0) throw std::runtime_error("a call failed");
  return s;
}

double PeakMiB(const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails; _exit skips the exit handlers and stdio buffers inherited
    // from the parent.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(argv[0] + " failed");
  // Linux reports ru_maxrss in KiB: 204800 becomes 200.0 MiB.
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void ReportMeasurements(const std::vector<Measurement>& measurements) {
  std::printf("%-56s %12s\n", "measurement", "value");
  for (const Measurement& m : measurements) std::printf("%-56s %12.*f\n", m.name, m.decimals, m.value);
}

bool ReportFigures(const std::vector<Figure>& figures) {
  bool met = true;
  std::printf("\n%-32s %8s %8s\n", "figure", "value", "target");
  for (const Figure& f : figures) {
    std::printf("%-32s %8.2f %s%7.2f%s\n", f.name, f.value, f.atMost ? "<=" : ">=", f.target,
                f.Met() ? "" : "  MISSED");
    // A miss does not stop the loop, so all figures are printed. Met() compares the unrounded
    // value: 1.152 against at most 1.15 prints as 1.15 and is still missed.
    met = met && f.Met();
  }
  return met;
}

}  // namespace bench
