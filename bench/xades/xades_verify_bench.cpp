// XadesVerify against its floor and against xmlsec1, in one process: a temporary emulated machine with the test PKI
// (roots trusted, CRLs in the "CA" store), documents signed there, verified through libtessarin-xades.so as a host
// verifies them (document in memory, records returned), with the built-in policy of each form.
//
// The floor of one verification is what no verifier can skip: the libxml2 parse of the document, its exclusive
// canonical form, the GOST R 34.11-2012 (256) digest of those bytes and one GOST R 34.10-2012 signature
// verification with OpenSSL alone (GOST engine). Figures:
//   1. 16 MiB RSA-SHA256 enveloped XMLDSig made by `xmlsec1 --sign`: a process that reads the file and verifies it
//      with the library against `xmlsec1 --verify` on the same file (the PKI's root trusted, its CA untrusted):
//      wall time at most 1.0 times, peak resident memory at most 1.1 times (best of three of each);
//   2. 16 MiB GOST 2012-256 XAdES-BES: best of five; at most 1.15 times the floor;
//   3. 4 KiB XAdES-BES, 1,000 verifications: per verification at most 2 times the floor of a 4 KiB document;
//   4. the same 1,000 verifications on 8 threads: their scaling over 1 thread at least 0.9 times the scaling of
//      OpenSSL alone making the same verifications (digest and signature of the document) on the same threads.
// Exit status 1 when a target is missed, 2 when something fails.
#include <xades.h>

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_support.h"

namespace {

using namespace bench;

constexpr int kRounds = 5;
constexpr int kProcessRounds = 3;
constexpr int kSmallVerifications = 1000;
constexpr int kThreads = 8;

std::string LibrarySign(PCCERT_CONTEXT signer, const std::string& doc) {
  XADES_SIGN_PARA para{};
  para.cbSize = sizeof para;
  para.dwSignatureType = XADES_BES | XML_XADES_SIGNATURE_TYPE_ENVELOPED;
  para.pSignerCert = signer;
  XML_SIGN_PARA signPara{sizeof signPara, &para};
  CRYPT_DATA_BLOB* blob = nullptr;
  if (!XadesSign(&signPara, nullptr, FALSE, reinterpret_cast<const BYTE*>(doc.data()),
                 static_cast<DWORD>(doc.size()), &blob))
    throw std::runtime_error("the library cannot sign");
  std::string text(reinterpret_cast<const char*>(blob->pbData), blob->cbData);
  XadesFreeBlob(blob);
  return text;
}

// XadesVerify of every signature of the document with the default parameters: true when each one is valid
// (otherwise the call's error and the first record's status are printed).
bool LibraryVerify(const std::string& doc) {
  XADES_VERIFICATION_INFO_ARRAY* records = nullptr;
  const BOOL ok = XadesVerify(nullptr, nullptr, reinterpret_cast<const BYTE*>(doc.data()),
                              static_cast<DWORD>(doc.size()), &records);
  const DWORD error = GetLastError();
  bool valid = ok && records && records->cVerificationInfo > 0;
  for (DWORD i = 0; valid && i < records->cVerificationInfo; ++i)
    valid = records->rgVerificationInfo[i].dwStatus == 0;
  if (!valid)
    std::fprintf(stderr, "xades_verify_bench: verification failed: 0x%08x, status 0x%x\n", static_cast<unsigned>(error),
                 records && records->cVerificationInfo ? static_cast<unsigned>(records->rgVerificationInfo[0].dwStatus)
                                                       : 0u);
  XadesFreeVerificationInfoArray(records);
  return valid;
}

// One GOST R 34.10-2012 signature with OpenSSL alone and its verification.
struct OpensslSignature {
  EVP_PKEY* key;
  std::string signed_;
  unsigned char signature[128];
  size_t size = sizeof signature;

  OpensslSignature(EVP_PKEY* k, std::string data) : key(k), signed_(std::move(data)) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = ctx &&
                    EVP_DigestSignInit(ctx, nullptr, EVP_get_digestbyname("md_gost12_256"), nullptr, key) == 1 &&
                    EVP_DigestSign(ctx, signature, &size, Bytes(), signed_.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) throw std::runtime_error("OpenSSL cannot sign");
  }
  const unsigned char* Bytes() const { return reinterpret_cast<const unsigned char*>(signed_.data()); }
  bool Verify(const unsigned char* data, size_t length) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = ctx &&
                    EVP_DigestVerifyInit(ctx, nullptr, EVP_get_digestbyname("md_gost12_256"), nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, signature, size, data, length) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
  }
};

// Parse, exclusive canonical form, Streebog-256 of it, one signature verification (over a digest) with OpenSSL.
bool Floor(const OpensslSignature& digestSignature, const std::string& doc) {
  xmlDocPtr parsed = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), nullptr, nullptr, XML_PARSE_NONET);
  if (!parsed) return false;
  xmlChar* canonical = nullptr;
  const int size = xmlC14NDocDumpMemory(parsed, nullptr, XML_C14N_EXCLUSIVE_1_0, nullptr, 0, &canonical);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  const bool ok = size > 0 &&
                  EVP_Digest(canonical, static_cast<size_t>(size), digest, &digestSize,
                             EVP_get_digestbyname("md_gost12_256"), nullptr) == 1 &&
                  digestSize == digestSignature.signed_.size() &&
                  digestSignature.Verify(digestSignature.Bytes(), digestSignature.signed_.size());
  xmlFree(canonical);
  xmlFreeDoc(parsed);
  return ok;
}

// The child of the process figures: reads the file and verifies it, exit status 0 when every signature is valid.
int VerifyFile(const char* in) { return LibraryVerify(ReadAll(in)) ? 0 : 1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--verify-file") return VerifyFile(argv[2]);
  try {
    Machine machine(true);
    const std::string large = LibrarySign(machine.signer, Records(16u << 20));
    const std::string small = LibrarySign(machine.signer, Records(4096));
    if (!LibraryVerify(small) || !LibraryVerify(large)) throw std::runtime_error("the library cannot verify");
    EVP_PKEY* key = machine.SignerKey();
    // The floor verifies a signature over a 32-byte digest; OpenSSL alone verifies one over the whole document.
    const OpensslSignature overDigest(key, std::string(32, '\x5a'));
    const OpensslSignature overDocument(key, small);
    if (!Floor(overDigest, small)) throw std::runtime_error("the floor cannot verify");

    double largeVerify = 1e30, largeFloor = 1e30;
    for (int round = 0; round < kRounds; ++round) {
      largeVerify = std::min(largeVerify, Seconds([&] { return LibraryVerify(large); }));
      largeFloor = std::min(largeFloor, Seconds([&] { return Floor(overDigest, large); }));
    }

    // The RSA document of xmlsec1, verified by whole processes.
    const fs::path pki = machine.dir / "pki/rsa";
    WriteAll(machine.dir / "template.xml", RsaTemplate(Records(16u << 20)));
    // The key and certificate as PEM files: KeyInfo then carries the signer's certificate alone.
    PeakMiB({"xmlsec1", "--sign", "--privkey-pem", (pki / "signer.key").string() + "," + (pki / "signer.pem").string(),
             "--output", (machine.dir / "rsa.xml").string(), (machine.dir / "template.xml").string()});
    const std::vector<std::string> ours = {"/proc/self/exe", "--verify-file", (machine.dir / "rsa.xml").string()};
    const std::vector<std::string> theirs = {"xmlsec1", "--verify", "--trusted-pem", (pki / "root.pem").string(),
                                             "--untrusted-pem", (pki / "ca.pem").string(),
                                             (machine.dir / "rsa.xml").string()};
    double ourTime = 1e30, theirTime = 1e30, ourPeak = 1e30, theirPeak = 1e30;
    for (int round = 0; round < kProcessRounds; ++round) {
      const auto t0 = std::chrono::steady_clock::now();
      ourPeak = std::min(ourPeak, PeakMiB(ours));
      const auto t1 = std::chrono::steady_clock::now();
      theirPeak = std::min(theirPeak, PeakMiB(theirs));
      const auto t2 = std::chrono::steady_clock::now();
      ourTime = std::min(ourTime, std::chrono::duration<double>(t1 - t0).count());
      theirTime = std::min(theirTime, std::chrono::duration<double>(t2 - t1).count());
    }

    auto librarySmall = [&] { return LibraryVerify(small); };
    auto floorSmall = [&] { return Floor(overDigest, small); };
    auto opensslSmall = [&] { return overDocument.Verify(overDocument.Bytes(), small.size()); };
    double verify1 = 1e30, verify8 = 1e30, floor1 = 1e30, openssl1 = 1e30, openssl8 = 1e30;
    for (int round = 0; round < kRounds; ++round) {
      verify1 = std::min(verify1, ThreadedSeconds(1, kSmallVerifications, librarySmall));
      floor1 = std::min(floor1, ThreadedSeconds(1, kSmallVerifications, floorSmall));
      verify8 = std::min(verify8, ThreadedSeconds(kThreads, kSmallVerifications, librarySmall));
      openssl1 = std::min(openssl1, ThreadedSeconds(1, kSmallVerifications, opensslSmall));
      openssl8 = std::min(openssl8, ThreadedSeconds(kThreads, kSmallVerifications, opensslSmall));
    }
    EVP_PKEY_free(key);

    ReportMeasurements({
        {"16 MiB RSA XMLDSig, library process (ms)", ourTime * 1e3, 1},
        {"16 MiB RSA XMLDSig, xmlsec1 --verify (ms)", theirTime * 1e3, 1},
        {"16 MiB RSA XMLDSig, library peak RSS (MiB)", ourPeak, 1},
        {"16 MiB RSA XMLDSig, xmlsec1 peak RSS (MiB)", theirPeak, 1},
        {"16 MiB XAdES-BES, library (ms)", largeVerify * 1e3, 1},
        {"16 MiB floor (ms)", largeFloor * 1e3, 1},
        {"4 KiB XAdES-BES, library, per verification (ms)", verify1, 3},
        {"4 KiB floor, per verification (ms)", floor1, 3},
        {"1,000 x 4 KiB, library, 8 threads (ms)", verify8 * 1e3, 1},
        {"1,000 x 4 KiB, OpenSSL alone, 1 thread (ms)", openssl1 * 1e3, 1},
        {"1,000 x 4 KiB, OpenSSL alone, 8 threads (ms)", openssl8 * 1e3, 1},
    });
    return ReportFigures({
               {"16 MiB RSA time / xmlsec1's", ourTime / theirTime, 1.0, true},
               {"16 MiB RSA peak RSS / xmlsec1's", ourPeak / theirPeak, 1.1, true},
               {"16 MiB BES / floor", largeVerify / largeFloor, 1.15, true},
               {"4 KiB BES / floor", verify1 / floor1, 2.0, true},
               {"8-thread scaling / OpenSSL's", (verify1 / verify8) / (openssl1 / openssl8), 0.9, false},
           })
               ? 0
               : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "xades_verify_bench: %s\n", e.what());
    return 2;
  }
}
