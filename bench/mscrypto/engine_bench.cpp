// The engine's cost on large and small documents: verification of a 16 MiB RSA-SHA256 enveloped signature here
// and by the xmlsec1 command line (OpenSSL back end) on the same file; GOST R 34.10-2012 (256) signing and
// verification of 4 KiB and 16 MiB documents next to the floor of the CSP calls they need (the document's digest
// and one signature or signature check).
#include <benchmark/benchmark.h>

#include <libxml/parser.h>
#include <xmlsec/keysmngr.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>


#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "mscrypto/crypto.h"

namespace {

namespace fs = std::filesystem;

const char* const kRsaSignature = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
const char* const kRsaDigest = "http://www.w3.org/2001/04/xmlenc#sha256";
const char* const kGostSignature = "urn:ietf:params:xml:ns:qvxmlsec:algorithms:gostr34102012-gostr34112012-256";
const char* const kGostDigest = "urn:ietf:params:xml:ns:qvxmlsec:algorithms:gostr34112012-256";

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// An enveloped signature template over a document of about `size` bytes of records.
std::string Template(size_t size, const char* signature, const char* digest) {
  std::string body;
  body.reserve(size + 1024);
  for (int i = 0; body.size() < size; ++i) {
    body += "<r n=\"" + std::to_string(i) + "\">record text " + std::to_string(i * 7919) + "</r>\n";
  }
  return "<Envelope xmlns=\"urn:bench\">" + body +
         "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo>"
         "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
         "<ds:SignatureMethod Algorithm=\"" +
         signature +
         "\"/><ds:Reference URI=\"\"><ds:Transforms><ds:Transform "
         "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></ds:Transforms>"
         "<ds:DigestMethod Algorithm=\"" +
         digest +
         "\"/><ds:DigestValue/></ds:Reference></ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data>"
         "<ds:X509Certificate/></ds:X509Data></ds:KeyInfo></ds:Signature></Envelope>";
}

// A temporary emulated machine, the test PKI, the signers' keys and the signed documents, made once.
struct World {
  fs::path dir;
  std::string password;
  xmlSecKeyPtr rsaKey = nullptr;
  xmlSecKeyPtr gostKey = nullptr;
  xmlSecKeysMngrPtr rsaMngr = nullptr;
  xmlSecKeysMngrPtr gostMngr = nullptr;
  std::string rsa16m, gost4k, gost16m;          // templates
  std::string rsa16mSigned, gost4kSigned, gost16mSigned;

  World() {
    char pattern[] = "/tmp/tessarin-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    dir = pattern;
    fs::create_directories(dir / "machine");
    fs::create_directories(dir / "user");
    setenv("TESSARIN_MACHINE_DIR", (dir / "machine").c_str(), 1);
    setenv("TESSARIN_USER_DIR", (dir / "user").c_str(), 1);
    const std::string make = std::string("python3 '") + TESSARIN_SOURCE_DIR + "/tests/pki/make_pki.py' --out '" +
                             (dir / "pki").string() + "' --http-port 1 --ocsp-port 2 --tsa-port 3 >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) throw std::runtime_error("make_pki.py failed");
    password = ReadAll(dir / "pki/password.txt");
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();

    xmlInitParser();
    if (xmlSecInit() < 0 || xmlSecMSCryptoAppInit(nullptr) < 0 || xmlSecMSCryptoInit() < 0) {
      throw std::runtime_error("engine start failed");
    }
    rsaKey = Key("rsa");
    gostKey = Key("gost2012_256");
    rsaMngr = Manager("rsa");
    gostMngr = Manager("gost2012_256");
    rsa16m = Template(16u << 20, kRsaSignature, kRsaDigest);
    gost4k = Template(4u << 10, kGostSignature, kGostDigest);
    gost16m = Template(16u << 20, kGostSignature, kGostDigest);
    rsa16mSigned = Sign(rsa16m, rsaKey);
    gost4kSigned = Sign(gost4k, gostKey);
    gost16mSigned = Sign(gost16m, gostKey);
    WriteAll(dir / "rsa16m.xml", rsa16mSigned);
  }
  ~World() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  xmlSecKeyPtr Key(const std::string& family) const {
    const std::string pfx = (dir / "pki" / family / "signer.pfx").string();
    xmlSecKeyPtr key = xmlSecMSCryptoAppPkcs12Load(pfx.c_str(), password.c_str(), nullptr, nullptr);
    if (key == nullptr) throw std::runtime_error("no key in " + pfx);
    return key;
  }
  xmlSecKeysMngrPtr Manager(const std::string& family) const {
    xmlSecKeysMngrPtr mngr = xmlSecKeysMngrCreate();
    const std::string root = (dir / "pki" / family / "root.cer").string();
    const std::string ca = (dir / "pki" / family / "ca.cer").string();
    if (xmlSecMSCryptoAppDefaultKeysMngrInit(mngr) < 0 ||
        xmlSecMSCryptoAppKeysMngrCertLoad(mngr, root.c_str(), xmlSecKeyDataFormatCertDer, xmlSecKeyDataTypeTrusted) < 0 ||
        xmlSecMSCryptoAppKeysMngrCertLoad(mngr, ca.c_str(), xmlSecKeyDataFormatCertDer, xmlSecKeyDataTypeNone) < 0) {
      throw std::runtime_error("keys manager");
    }
    return mngr;
  }

  // Parse, sign, serialise: what a signing host does with a document in memory.
  static std::string Sign(const std::string& xml, xmlSecKeyPtr key) {
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "doc.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_HUGE);
    xmlNodePtr node = xmlSecFindNode(xmlDocGetRootElement(doc), xmlSecNodeSignature, xmlSecDSigNs);
    xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
    ctx->signKey = xmlSecKeyDuplicate(key);
    const int rc = xmlSecDSigCtxSign(ctx, node);
    xmlSecDSigCtxDestroy(ctx);
    xmlChar* mem = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &mem, &size);
    std::string out(reinterpret_cast<const char*>(mem), static_cast<size_t>(size));
    xmlFree(mem);
    xmlFreeDoc(doc);
    if (rc != 0) throw std::runtime_error("signing failed");
    return out;
  }
  // Parse and verify, with the key taken from X509Data and its chain checked against the manager's stores.
  static bool Verify(const std::string& xml, xmlSecKeysMngrPtr mngr) {
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "doc.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_HUGE);
    xmlNodePtr node = xmlSecFindNode(xmlDocGetRootElement(doc), xmlSecNodeSignature, xmlSecDSigNs);
    xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(mngr);
    const bool ok = xmlSecDSigCtxVerify(ctx, node) == 0 && ctx->status == xmlSecDSigStatusSucceeded;
    xmlSecDSigCtxDestroy(ctx);
    xmlFreeDoc(doc);
    return ok;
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
    if (!World::Verify(W().rsa16mSigned, W().rsaMngr)) state.SkipWithError("verification failed");
  }
  SetBytes(state, W().rsa16mSigned.size());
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
  for (auto _ : state) benchmark::DoNotOptimize(World::Sign(xml, W().gostKey));
  SetBytes(state, xml.size());
}

void BM_Gost_Verify(benchmark::State& state) {
  const std::string& xml = state.range(0) == 0 ? W().gost4kSigned : W().gost16mSigned;
  for (auto _ : state) {
    if (!World::Verify(xml, W().gostMngr)) state.SkipWithError("verification failed");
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
