// XadesSign against its floor, in one process: a temporary emulated machine with the test PKI, the GOST
// R 34.10-2012 (256) signer in the current user's "My" store, enveloped XAdES-BES signatures made through
// libtessarin-xades.so as a host makes them (document in memory, signed document returned in a blob).
//
// The floor of one signature is what no signing library can skip: the libxml2 parse of the document, its exclusive
// canonical form, the GOST R 34.11-2012 (256) digest of those bytes and one GOST R 34.10-2012 signature made with
// OpenSSL alone (GOST engine). Figures:
//   1. 16 MiB document: best of five of each side; the signature may cost at most 1.15 times the floor;
//   2. peak resident memory of a process that reads the 16 MiB document, signs it and writes the result, against
//      `xmlsec1 --sign` (RSA-SHA256, OpenSSL back end) on the same document as a template: at most 1.1 times;
//   3. 4 KiB documents, 1,000 signatures: per signature at most 2 times the floor of a 4 KiB document;
//   4. the same 1,000 signatures on 8 threads: their scaling over 1 thread at least 0.9 times the scaling of
//      OpenSSL alone making the same signatures (digest and signature of the document) on the same threads.
// Exit status 1 when a target is missed, 2 when something fails.
#include <xades.h>

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "bench_support.h"

namespace {

using namespace bench;

constexpr int kRounds = 5;
constexpr int kSmallSignatures = 1000;
constexpr int kThreads = 8;

// Enveloped XAdES-BES through the library; the signed document's size, 0 on failure.
size_t LibrarySign(PCCERT_CONTEXT signer, const std::string& doc) {
  XADES_SIGN_PARA para{};
  para.cbSize = sizeof para;
  para.dwSignatureType = XADES_BES | XML_XADES_SIGNATURE_TYPE_ENVELOPED;
  para.pSignerCert = signer;
  XML_SIGN_PARA signPara{sizeof signPara, &para};
  CRYPT_DATA_BLOB* blob = nullptr;
  if (!XadesSign(&signPara, nullptr, FALSE, reinterpret_cast<const BYTE*>(doc.data()),
                 static_cast<DWORD>(doc.size()), &blob))
    return 0;
  const size_t size = blob->cbData;
  XadesFreeBlob(blob);
  return size;
}

bool OpensslSign(EVP_PKEY* key, const unsigned char* data, size_t size) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[128];
  size_t len = sizeof sig;
  const bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, EVP_get_digestbyname("md_gost12_256"), nullptr, key) == 1 &&
                  EVP_DigestSign(ctx, sig, &len, data, size) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

// Parse, exclusive canonical form, Streebog-256 of it, one signature (over the digest) with OpenSSL alone.
bool Floor(EVP_PKEY* key, const std::string& doc) {
  xmlDocPtr parsed = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), nullptr, nullptr, XML_PARSE_NONET);
  if (!parsed) return false;
  xmlChar* canonical = nullptr;
  const int size = xmlC14NDocDumpMemory(parsed, nullptr, XML_C14N_EXCLUSIVE_1_0, nullptr, 0, &canonical);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  const bool ok = size > 0 &&
                  EVP_Digest(canonical, static_cast<size_t>(size), digest, &digestSize,
                             EVP_get_digestbyname("md_gost12_256"), nullptr) == 1 &&
                  OpensslSign(key, digest, digestSize);
  xmlFree(canonical);
  xmlFreeDoc(parsed);
  return ok;
}

// The child of the memory figure: reads the file, signs it with the one signer of "My", writes the result.
int SignFile(const char* in, const char* out) {
  const std::string doc = ReadAll(in);
  XADES_SIGN_PARA para{};
  para.cbSize = sizeof para;
  para.dwSignatureType = XADES_BES | XML_XADES_SIGNATURE_TYPE_ENVELOPED;
  XML_SIGN_PARA signPara{sizeof signPara, &para};
  CRYPT_DATA_BLOB* blob = nullptr;
  if (!XadesSign(&signPara, nullptr, FALSE, reinterpret_cast<const BYTE*>(doc.data()),
                 static_cast<DWORD>(doc.size()), &blob))
    return 1;
  FILE* f = std::fopen(out, "wb");
  const bool ok = f && std::fwrite(blob->pbData, 1, blob->cbData, f) == blob->cbData;
  if (f) std::fclose(f);
  XadesFreeBlob(blob);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--sign-file") return SignFile(argv[2], argv[3]);
  try {
    Machine machine(false);
    const std::string large = Records(16u << 20), small = Records(4096);
    if (!LibrarySign(machine.signer, small)) throw std::runtime_error("the library cannot sign");
    // The library has started OpenSSL and the GOST engine: the signer's PEM key loads now.
    EVP_PKEY* key = machine.SignerKey();
    if (!Floor(key, small)) throw std::runtime_error("the floor cannot sign");

    double largeSign = 1e30, largeFloor = 1e30;
    for (int round = 0; round < kRounds; ++round) {
      largeSign = std::min(largeSign, Seconds([&] { return LibrarySign(machine.signer, large) != 0; }));
      largeFloor = std::min(largeFloor, Seconds([&] { return Floor(key, large); }));
    }

    WriteAll(machine.dir / "large.xml", large);
    WriteAll(machine.dir / "template.xml", RsaTemplate(large));
    const double ourPeak = PeakMiB({"/proc/self/exe", "--sign-file", (machine.dir / "large.xml").string(),
                                    (machine.dir / "large-signed.xml").string()});
    const double xmlsecPeak =
        PeakMiB({"xmlsec1", "--sign", "--pkcs12", (machine.dir / "pki/rsa/signer.pfx").string(), "--pwd",
                 machine.password, "--output", (machine.dir / "template-signed.xml").string(),
                 (machine.dir / "template.xml").string()});

    auto librarySmall = [&] { return LibrarySign(machine.signer, small) != 0; };
    auto floorSmall = [&] { return Floor(key, small); };
    auto opensslSmall = [&] {
      return OpensslSign(key, reinterpret_cast<const unsigned char*>(small.data()), small.size());
    };
    double smallSign = 1e30, smallFloor = 1e30, sign1 = 1e30, sign8 = 1e30, openssl1 = 1e30, openssl8 = 1e30;
    for (int round = 0; round < kRounds; ++round) {
      smallSign = std::min(smallSign, ThreadedSeconds(1, kSmallSignatures, librarySmall));
      smallFloor = std::min(smallFloor, ThreadedSeconds(1, kSmallSignatures, floorSmall));
      sign8 = std::min(sign8, ThreadedSeconds(kThreads, kSmallSignatures, librarySmall));
      openssl1 = std::min(openssl1, ThreadedSeconds(1, kSmallSignatures, opensslSmall));
      openssl8 = std::min(openssl8, ThreadedSeconds(kThreads, kSmallSignatures, opensslSmall));
    }
    sign1 = smallSign;
    EVP_PKEY_free(key);

    ReportMeasurements({
        {"16 MiB XAdES-BES, library (ms)", largeSign * 1e3, 1},
        {"16 MiB floor (ms)", largeFloor * 1e3, 1},
        {"16 MiB peak RSS, library process (MiB)", ourPeak, 1},
        {"16 MiB peak RSS, xmlsec1 --sign RSA (MiB)", xmlsecPeak, 1},
        {"4 KiB XAdES-BES, library, per signature (ms)", smallSign, 3},
        {"4 KiB floor, per signature (ms)", smallFloor, 3},
        {"1,000 x 4 KiB, library, 1 thread (ms)", sign1 * 1e3, 1},
        {"1,000 x 4 KiB, library, 8 threads (ms)", sign8 * 1e3, 1},
        {"1,000 x 4 KiB, OpenSSL alone, 1 thread (ms)", openssl1 * 1e3, 1},
        {"1,000 x 4 KiB, OpenSSL alone, 8 threads (ms)", openssl8 * 1e3, 1},
    });
    return ReportFigures({
               {"16 MiB signature / floor", largeSign / largeFloor, 1.15, true},
               {"16 MiB peak RSS / xmlsec1's", ourPeak / xmlsecPeak, 1.1, true},
               {"4 KiB signature / floor", smallSign / smallFloor, 2.0, true},
               {"8-thread scaling / OpenSSL's", (sign1 / sign8) / (openssl1 / openssl8), 0.9, false},
           })
               ? 0
               : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "xades_sign_bench: %s\n", e.what());
    return 2;
  }
}
