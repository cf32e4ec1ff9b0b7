// The loopback servers and the test PKI as the client tests see them: ports, file paths, certificate contexts.
#ifndef TESSARIN_TESTS_OCSP_TSP_LOOPBACK_H
#define TESSARIN_TESTS_OCSP_TSP_LOOPBACK_H

#include <wincrypt.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/common/test_env.h"

namespace tessarin::test {

// The fault tests' "?mode=delay:N" holds the answer back kSlowAnswer, and every faulted request must end within
// kFaultBound: far below the delay, so only the client's own timeout can end such a wait, and far above that
// timeout, so that sanitizer builds on a busy machine pass too.
inline constexpr std::chrono::seconds kSlowAnswer{60};
inline constexpr std::chrono::seconds kFaultBound{20};

// A certificate context freed at the end of the scope.
class CertContext {
 public:
  explicit CertContext(PCCERT_CONTEXT c = nullptr) : c_(c) {}
  CertContext(CertContext&& o) noexcept : c_(o.c_) { o.c_ = nullptr; }
  CertContext& operator=(CertContext&&) = delete;
  ~CertContext();
  PCCERT_CONTEXT get() const { return c_; }
  std::vector<BYTE> der() const;

 private:
  PCCERT_CONTEXT c_;
};

// A memory store with the given certificates, closed at the end of the scope.
class MemoryStore {
 public:
  explicit MemoryStore(const std::vector<PCCERT_CONTEXT>& certs);
  ~MemoryStore();
  HCERTSTORE get() const { return store_; }

 private:
  HCERTSTORE store_;
};

class Loopback {
 public:
  // Reads test-state/servers.json and pki.json of the build folder.
  static const Loopback& Get();

  int port(const std::string& server) const;
  std::string url(const std::string& server, const std::string& path) const;
  std::u16string wideUrl(const std::string& server, const std::string& path) const;
  // A file of the family named in pki.json ("signer", "ca", "tsa", ...).
  std::filesystem::path file(const std::string& family, const std::string& key) const;
  CertContext cert(const std::string& family, const std::string& name) const;
  std::filesystem::path stateDir() const { return state_; }
  // Requests served so far by a server (GET /stats).
  int hits(const std::string& server) const;
  // Runs the openssl command line with the servers' engine configuration; returns its exit status.
  int openssl(const std::string& args, std::string* output = nullptr) const;

 private:
  Loopback();
  std::filesystem::path state_;
  std::string servers_;
  std::string pki_;
};

std::u16string Wide(const std::string& text);
std::string Hex(const std::vector<BYTE>& bytes);
// An HRESULT as 0x%08X text, for readable assertion messages.
std::string HrText(HRESULT hr);
// S_OK when f returns, else the HRESULT of the Tessarin::CHResultException it throws.
HRESULT HrOf(const std::function<void()>& f);
// The bytes of a getter under the size-query convention (a NULL buffer asks for the length): called once for the
// length, once to fill the bytes.
template <typename Getter>
std::vector<BYTE> QueriedBytes(Getter get) {
  DWORD cb = 0;
  get(nullptr, &cb);
  std::vector<BYTE> bytes(cb);
  get(bytes.data(), &cb);
  return bytes;
}
// A port on 127.0.0.1 where nothing listens.
int ClosedPort();

}  // namespace tessarin::test

#endif
