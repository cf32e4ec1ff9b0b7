// Parsing a certificate context's encoding with OpenSSL, once per context and shared by equal encodings.
// OpenSSL first: wincrypt.h defines names (X509_NAME, ...) that OpenSSL's headers use for their own types.
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/crypt32/certs/parsed_cert.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/core/runtime/gost_engine.h"
#include "platform/crypt32/certs/digest.h"
#include "platform/crypt32/certs/objects.h"

namespace tessarin::crypt32 {
namespace {

unsigned long NameHash(const X509_NAME* name) {
  int ok = 0;
  const unsigned long h = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
  return ok ? h : 0;  // a name that cannot be hashed shares bucket 0; look-ups compare the names themselves
}

// The parses of recently used encodings. A parse depends on the encoding alone and is never changed after it is
// made, so contexts with equal encodings may share it. Decoding a certificate (a GOST public key especially) costs
// more than a signature's whole canonicalisation, and each verification opens the system stores afresh; the cache
// keeps the parses alive between calls. It is emptied when full, which bounds the memory it holds.
class ParseCache {
 public:
  std::shared_ptr<const ParsedCert> Get(der::View encoded) {
    const std::string_view key(reinterpret_cast<const char*>(encoded.data()), encoded.size());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (auto it = parses_.find(key); it != parses_.end()) return it->second->parse;
    }
    std::shared_ptr<const ParsedCert> parse = ParsedCert::Parse(encoded);
    if (!parse) return nullptr;
    auto entry = std::make_unique<Entry>(Entry{std::string(key), parse});
    std::lock_guard<std::mutex> lock(mutex_);
    if (parses_.size() >= kCapacity) parses_.clear();
    const std::string_view stored = entry->encoding;
    // A second thread that parsed the same encoding meanwhile keeps its own parse; the first one stored stays.
    return parses_.try_emplace(stored, std::move(entry)).first->second->parse;
  }

 private:
  static constexpr size_t kCapacity = 512;
  struct Entry {
    std::string encoding;
    std::shared_ptr<const ParsedCert> parse;
  };
  std::mutex mutex_;
  std::unordered_map<std::string_view, std::unique_ptr<Entry>> parses_;  // keys view the entries' own encodings
};

ParseCache& Parses() {
  static ParseCache* cache = new ParseCache;  // never destroyed: contexts may outlive static destruction
  return *cache;
}

}  // namespace

ParsedCert::~ParsedCert() { X509_free(x509_); }

std::unique_ptr<ParsedCert> ParsedCert::Parse(der::View encoded) {
  platform::GostEngine();  // GOST public keys decode only with the engine loaded
  const unsigned char* p = encoded.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(encoded.size()));
  der::Bytes sha1;
  if (!x || !Digest(CALG_SHA1, encoded, sha1) || sha1.size() != Sha1Thumbprint().size()) {
    X509_free(x);
    platform::ClearOpenSslErrors();
    return nullptr;
  }
  X509_check_purpose(x, -1, 0);  // computes the extension flags once, before any thread reads them
  std::unique_ptr<ParsedCert> parsed(new ParsedCert);
  parsed->x509_ = x;
  std::copy(sha1.begin(), sha1.end(), parsed->thumbprint_.begin());
  parsed->subjectHash_ = NameHash(X509_get_subject_name(x));
  parsed->issuerHash_ = NameHash(X509_get_issuer_name(x));
  platform::ClearOpenSslErrors();
  return parsed;
}

bool ParsedCert::SelfSignatureValid() const {
  int known = selfSignature_.load(std::memory_order_acquire);
  if (known < 0) {
    EVP_PKEY* key = X509_get0_pubkey(x509_);
    known = key && X509_verify(x509_, key) == 1 ? 1 : 0;
    platform::ClearOpenSslErrors();
    selfSignature_.store(known, std::memory_order_release);  // a second thread racing here stores the same answer
  }
  return known == 1;
}

bool ParsedCert::SignedBy(const ParsedCert& issuer) const {
  constexpr size_t kKeptSigners = 4;
  unsigned char* spki = nullptr;
  const int spkiSize = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(issuer.x509_), &spki);
  if (spkiSize <= 0) {
    platform::ClearOpenSslErrors();
    return false;
  }
  der::Bytes key(spki, spki + spkiSize);
  OPENSSL_free(spki);
  {
    std::lock_guard<std::mutex> lock(signersMutex_);
    for (const auto& [known, answer] : signers_)
      if (known == key) return answer;
  }
  EVP_PKEY* pkey = X509_get0_pubkey(issuer.x509_);
  const bool ok = pkey && X509_verify(x509_, pkey) == 1;
  platform::ClearOpenSslErrors();
  std::lock_guard<std::mutex> lock(signersMutex_);
  if (signers_.size() >= kKeptSigners) signers_.erase(signers_.begin());
  signers_.emplace_back(std::move(key), ok);
  return ok;
}

const ParsedCert* ParsedCertSlot::Get(der::View encoded) {
  std::call_once(once_, [&] { value_ = Parses().Get(encoded); });
  return value_.get();
}

const ParsedCert* ParsedCertificate(PCCERT_CONTEXT context) {
  CertObject* c = LiveCert(context);
  if (!c) return nullptr;
  // The caller's reference keeps the context alive.
  const ParsedCert* parsed = c->parsed.Get(c->encoded);
  if (!parsed) SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
  return parsed;
}

}  // namespace tessarin::crypt32
