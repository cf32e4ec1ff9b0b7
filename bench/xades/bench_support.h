// What the XadesSign and XadesVerify benchmarks share: a temporary emulated machine with the test PKI and the GOST
// R 34.10-2012 (256) signer in the current user's "My" store, the records documents, timing on one and several
// threads, the peak memory of a whole process, and the figures with their targets.
#ifndef TESSARIN_BENCH_XADES_BENCH_SUPPORT_H
#define TESSARIN_BENCH_XADES_BENCH_SUPPORT_H

#include <xades.h>

#include <openssl/evp.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/common/test_machine.h"

namespace bench {

namespace fs = std::filesystem;

using tessarin::bench::ReadAll;
using tessarin::bench::WriteAll;

// A document of records of about `size` bytes (root element Records).
std::string Records(size_t size);
// The document with an enveloped RSA-SHA256 XMLDSig template for xmlsec1 before the end of its root.
std::string RsaTemplate(const std::string& doc);

// The machine of this run: folders, PKI, the signer in "My" and the PKI's CRLs in "CA" (the CRL addresses of the
// PKI lead nowhere); with trustRoots every family's root in "Root". Removed at the end.
struct Machine {
  fs::path dir;
  std::string password;
  PCCERT_CONTEXT signer = nullptr;

  explicit Machine(bool trustRoots);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The signer's PEM key, once the library has started OpenSSL and the GOST engine; throws when it does not load.
  EVP_PKEY* SignerKey() const;
};

// Wall time of one call; throws when it returns false.
double Seconds(const std::function<bool()>& run);
// Wall time of `count` calls of `call`, shared out over `threads` threads that start together; throws when a call
// returns false.
double ThreadedSeconds(int threads, int count, const std::function<bool()>& call);
// Peak resident set (MiB) of a command run to its end; throws when it fails.
double PeakMiB(const std::vector<std::string>& argv);

struct Measurement {
  const char* name;
  double value;
  int decimals;
};
// Prints the measurements of a run, one per line under a heading.
void ReportMeasurements(const std::vector<Measurement>& measurements);

struct Figure {
  const char* name;
  double value, target;
  bool atMost;
  bool Met() const { return atMost ? value <= target : value >= target; }
};
// Prints the figures with their targets; whether every one is met.
bool ReportFigures(const std::vector<Figure>& figures);

}  // namespace bench

#endif
