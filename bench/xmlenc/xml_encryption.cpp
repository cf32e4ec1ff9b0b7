// CryptEncryptXml and CryptDecryptXml of a 16 MiB document for one GOST 2012-256 recipient, each against its floor
// measured in the same run: GOST 28147-89 CBC of the bytes with OpenSSL (GOST engine, S-box 1.2.643.7.1.2.5.1.1),
// one key transport, and libxml2's parse of what comes in and serialisation of what goes out. Prints the lowest of
// five timings of each and fails when either call takes more than 1.2 times its floor.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <wincrypt.h>
#include <xades.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/common/test_machine.h"

namespace {

namespace fs = std::filesystem;
using tessarin::bench::AddPfxKeysToMy;
using tessarin::bench::MakeEmulatedMachine;
using tessarin::bench::MakeTestPki;
using tessarin::bench::ReadAll;

constexpr double kMaxRatio = 1.2;
constexpr int kRuns = 5;
constexpr char kSbox[] = "1.2.643.7.1.2.5.1.1";

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// A temporary emulated machine with the test PKI, whose current user holds the recipient's key in "My".
struct Machine {
  fs::path dir;
  Machine() {
    dir = MakeEmulatedMachine("xmlenc-bench");
    const std::string password = MakeTestPki(dir);
    CertFreeCertificateContext(AddPfxKeysToMy(Pki("recipient.pfx"), password));
  }
  ~Machine() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path Pki(const std::string& file) const { return dir / "pki/gost2012_256" / file; }
};

std::string Document(size_t size) {
  std::string body = "<?xml version=\"1.0\"?>\n<doc>";
  for (int i = 0; body.size() < size; ++i)
    body += "<r n=\"" + std::to_string(i) + "\">record text " + std::to_string(i * 7919) + "</r>\n";
  return body + "</doc>\n";
}

double Milliseconds(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The lowest wall times of kRuns calls of each, in milliseconds. The two alternate, so that both meet the same state
// of the machine and of the heap (a run after the other's large frees pays for the allocator's merging).
std::pair<double, double> Lowest(const std::function<void()>& call, const std::function<void()>& floor) {
  std::pair<double, double> best{1e300, 1e300};
  for (int i = 0; i < kRuns; ++i) {
    best.first = std::min(best.first, Milliseconds(call));
    best.second = std::min(best.second, Milliseconds(floor));
  }
  return best;
}

// The floor's primitives: the GOST engine's CBC cipher with the S-box set explicitly, and the key transport to
// the recipient's certificate key and back with its private key.
struct Primitives {
  ENGINE* engine = ENGINE_by_id("gost");
  const EVP_CIPHER* cbc = engine ? ENGINE_get_cipher(engine, NID_gost89_cbc) : nullptr;
  EVP_PKEY* publicKey = nullptr;
  EVP_PKEY* privateKey = nullptr;

  explicit Primitives(const Machine& m) {
    Check(engine && ENGINE_init(engine) && cbc, "GOST engine");
    FILE* f = std::fopen(m.Pki("recipient.pem").c_str(), "r");
    X509* cert = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) std::fclose(f);
    Check(cert, "recipient certificate");
    publicKey = X509_get_pubkey(cert);
    X509_free(cert);
    f = std::fopen(m.Pki("recipient.key").c_str(), "r");
    privateKey = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) std::fclose(f);
    Check(publicKey && privateKey, "recipient keys");
  }

  std::string Cbc(const std::string& in, const unsigned char* key, const unsigned char* iv, bool encrypt) const {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string out(in.size() + 16, '\0');
    int n = 0, m = 0;
    Check(EVP_CipherInit_ex(ctx, cbc, engine, nullptr, nullptr, encrypt) &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_SET_SBOX, 0, const_cast<char*>(kSbox)) &&
              EVP_CipherInit_ex(ctx, nullptr, nullptr, key, iv, encrypt) && EVP_CIPHER_CTX_set_padding(ctx, 1) &&
              EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                               reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) &&
              EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &m),
          "GOST 28147-89 CBC");
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + m));
    return out;
  }

  std::string Transport(const std::string& in, bool encrypt) const {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(encrypt ? publicKey : privateKey, engine);
    size_t size = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(in.data());
    Check(ctx && (encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) > 0 &&
              (encrypt ? EVP_PKEY_encrypt(ctx, nullptr, &size, data, in.size())
                       : EVP_PKEY_decrypt(ctx, nullptr, &size, data, in.size())) > 0,
          "key transport size");
    std::string out(size, '\0');
    auto* to = reinterpret_cast<unsigned char*>(out.data());
    Check((encrypt ? EVP_PKEY_encrypt(ctx, to, &size, data, in.size())
                   : EVP_PKEY_decrypt(ctx, to, &size, data, in.size())) > 0,
          "key transport");
    EVP_PKEY_CTX_free(ctx);
    out.resize(size);
    return out;
  }
};

xmlDocPtr Parse(const std::string& text, int options = 0) {
  xmlDocPtr doc =
      xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET | options);
  Check(doc != nullptr, "parse");
  return doc;
}

std::string Call(BOOL ok, CRYPT_DATA_BLOB* blob, const char* what) {
  Check(ok, what);
  std::string out(reinterpret_cast<const char*>(blob->pbData), blob->cbData);
  XadesFreeBlob(blob);
  return out;
}

}  // namespace

int main() try {
  Machine machine;
  const std::string der = ReadAll(machine.Pki("recipient.cer"));
  PCCERT_CONTEXT recipient = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                          static_cast<DWORD>(der.size()));
  Check(recipient, "recipient certificate context");
  const std::string document = Document(16u << 20);
  CRYPT_ENCRYPT_MESSAGE_PARA encryptPara{};
  encryptPara.cbSize = sizeof encryptPara;
  encryptPara.ContentEncryptionAlgorithm.pszObjId = const_cast<char*>("1.2.643.2.2.21");
  CRYPT_DECRYPT_MESSAGE_PARA decryptPara{};
  decryptPara.cbSize = sizeof decryptPara;
  auto encrypt = [&] {
    CRYPT_DATA_BLOB* blob = nullptr;
    const BOOL ok = CryptEncryptXml(&encryptPara, 1, &recipient, reinterpret_cast<const BYTE*>(document.data()),
                                    static_cast<DWORD>(document.size()), &blob);
    return Call(ok, blob, "CryptEncryptXml");
  };
  const std::string encrypted = encrypt();
  auto decrypt = [&] {
    CRYPT_DATA_BLOB* blob = nullptr;
    const BOOL ok = CryptDecryptXml(&decryptPara, reinterpret_cast<const BYTE*>(encrypted.data()),
                                    static_cast<DWORD>(encrypted.size()), &blob);
    return Call(ok, blob, "CryptDecryptXml");
  };
  Check(decrypt() == document, "the decrypted document differs");

  const Primitives p(machine);
  const unsigned char key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  const unsigned char iv[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  const std::string keyBytes(reinterpret_cast<const char*>(key), sizeof key);
  auto serialise = [](xmlDocPtr doc) {
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &text, &size);
    Check(size > 0, "serialisation");
    xmlFree(text);
  };
  // The encrypted document as a tree, made once: serialising it is the floor's output (its Base64 text is not).
  xmlDocPtr encryptedTree = Parse(encrypted, XML_PARSE_HUGE);
  // Parse the input, serialise the root element, encrypt its bytes, transport the key, serialise the output.
  auto encryptFloor = [&] {
    xmlDocPtr doc = Parse(document);
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlNodeDump(buffer, doc, xmlDocGetRootElement(doc), 0, 0);
    const std::string cipher =
        p.Cbc(std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer)), key, iv,
              true);
    Check(!p.Transport(keyBytes, true).empty() && !cipher.empty(), "encryption floor");
    xmlBufferFree(buffer);
    xmlFreeDoc(doc);
    serialise(encryptedTree);
  };
  const std::string cipher = p.Cbc(document, key, iv, true);
  const std::string transported = p.Transport(keyBytes, true);
  // Parse the input, recover the key, decrypt the bytes, parse them, serialise the output.
  auto decryptFloor = [&] {
    xmlFreeDoc(Parse(encrypted, XML_PARSE_HUGE));
    Check(p.Transport(transported, false) == keyBytes, "key transport back");
    xmlDocPtr doc = Parse(p.Cbc(cipher, key, iv, false));
    serialise(doc);
    xmlFreeDoc(doc);
  };

  struct Row {
    const char* name;
    std::pair<double, double> times;
  };
  const Row rows[] = {
      {"encrypt", Lowest([&] { encrypt(); }, encryptFloor)},
      {"decrypt", Lowest([&] { decrypt(); }, decryptFloor)},
  };
  CertFreeCertificateContext(recipient);
  xmlFreeDoc(encryptedTree);
  std::printf("16 MiB document, one GOST 2012-256 recipient, lowest of %d runs\n", kRuns);
  std::printf("%-8s %12s %12s %7s\n", "call", "time (ms)", "floor (ms)", "ratio");
  bool within = true;
  for (const Row& r : rows) {
    const auto [call, floor] = r.times;
    std::printf("%-8s %12.1f %12.1f %7.2f\n", r.name, call, floor, call / floor);
    within = within && call <= kMaxRatio * floor;
  }
  if (!within) std::printf("FAILED: a call takes more than %.1f times its floor\n", kMaxRatio);
  return within ? 0 : 1;
} catch (const std::exception& e) {
  std::fprintf(stderr, "xml_encryption: %s\n", e.what());
  return 2;
}
