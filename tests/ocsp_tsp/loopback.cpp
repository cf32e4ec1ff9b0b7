#include "tests/ocsp_tsp/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <stdexcept>

#include "tessarin/base/Error.h"
#include "tests/common/test_env.h"

namespace tessarin::test {

// The pointer is null after a move, so the context is freed once, by the last owner.
CertContext::~CertContext() {
  if (c_) CertFreeCertificateContext(c_);
}

// Copies the encoded bytes, so the result outlives the context; the pointer must not be null.
std::vector<BYTE> CertContext::der() const { return std::vector<BYTE>(c_->pbCertEncoded, c_->pbCertEncoded + c_->cbCertEncoded); }

MemoryStore::MemoryStore(const std::vector<PCCERT_CONTEXT>& certs)
    : store_(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr)) {
  if (!store_) throw std::runtime_error("CertOpenStore failed");
  // ADD_ALWAYS keeps duplicates. The store holds its own copy of a certificate, and the caller
  // still frees the context passed in.
  for (PCCERT_CONTEXT c : certs)
    if (!CertAddCertificateContextToStore(store_, c, CERT_STORE_ADD_ALWAYS, nullptr))
      throw std::runtime_error("CertAddCertificateContextToStore failed");
}

MemoryStore::~MemoryStore() { CertCloseStore(store_, 0); }

Loopback::Loopback() : state_(BinaryDir() / "test-state") {
  servers_ = ReadFile(state_ / "servers.json");
  pki_ = ReadFile(state_ / "pki" / "pki.json");
}

// Built on the first call, so a missing state file shows up in the first test that asks.
const Loopback& Loopback::Get() {
  static const Loopback instance;
  return instance;
}

int Loopback::port(const std::string& server) const {
  std::smatch m;
  // The pattern needs one space after the colon: "ocsp": 8080 gives 8080.
  if (!std::regex_search(servers_, m, std::regex("\"" + server + "\": (\\d+)")))
    throw std::runtime_error("no port for " + server);
  return std::stoi(m[1]);
}

std::string Loopback::url(const std::string& server, const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port(server)) + path;
}

std::u16string Loopback::wideUrl(const std::string& server, const std::string& path) const {
  return Wide(url(server, path));
}

std::filesystem::path Loopback::file(const std::string& family, const std::string& key) const {
  // The family objects of pki.json are flat: find the family, then the key inside its braces.
  const size_t at = pki_.find("\"" + family + "\": {");
  if (at == std::string::npos) throw std::runtime_error("no family " + family);
  // The object ends at the first closing brace, which is why a family may not hold nested objects.
  const std::string object = pki_.substr(at, pki_.find('}', at) - at);
  std::smatch m;
  if (!std::regex_search(object, m, std::regex("\"" + key + "\": \"([^\"]*)\"")))
    throw std::runtime_error("no " + key + " in " + family);
  return m[1].str();
}

CertContext Loopback::cert(const std::string& family, const std::string& name) const {
  const std::vector<BYTE> der = ReadBytes(file(family, name));
  PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                                  static_cast<DWORD>(der.size()));
  if (!c) throw std::runtime_error("CertCreateCertificateContext failed for " + family + "/" + name);
  return CertContext(c);
}

// Asks the "http" server for the counts of them all, past any configured proxy. An absent count
// gives -1, where port would throw.
int Loopback::hits(const std::string& server) const {
  std::string stats;
  RunCommand("curl -sS --noproxy '*' " + url("http", "/stats"), &stats);
  std::smatch m;
  if (!std::regex_search(stats, m, std::regex("\"" + server + "\": (\\d+)"))) return -1;
  return std::stoi(m[1]);
}

int Loopback::openssl(const std::string& args, std::string* output) const {
  return RunCommand("OPENSSL_CONF=" + (state_ / "openssl-servers.cnf").string() + " openssl " + args, output);
}

// Widens char by char, which is right for ASCII text only.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string Hex(const std::vector<BYTE>& bytes) {
  std::string out;
  char buf[3];
  for (BYTE b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

std::string HrText(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

// Other exception types pass through to the test framework.
HRESULT HrOf(const std::function<void()>& f) {
  try {
    f();
    return S_OK;
  } catch (const Tessarin::CHResultException& e) {
    return e.hr;
  }
}

// Binding to port 0 lets the system pick a free port, which getsockname reads back. The socket
// never listens and is closed before the number is returned.
int ClosedPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

}  // namespace tessarin::test
