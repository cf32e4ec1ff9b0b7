// The certificates of one store as a chain build looks them up: by subject name for issuer look-up, by
// thumbprint for membership.
#ifndef TESSARIN_PLATFORM_CRYPT32_CHAIN_STORE_INDEX_H
#define TESSARIN_PLATFORM_CRYPT32_CHAIN_STORE_INDEX_H

#include <unordered_map>
#include <vector>

#include "platform/crypt32/chain/cert.h"

namespace tessarin::platform::chain {

class StoreIndex {
 public:
  // Takes over a reference to store and reads its certificates (those OpenSSL cannot parse are left out).
  explicit StoreIndex(HCERTSTORE store);
  ~StoreIndex();
  StoreIndex(const StoreIndex&) = delete;
  StoreIndex& operator=(const StoreIndex&) = delete;

  HCERTSTORE store() const { return store_; }
  // The certificates whose subject name hashes as c's issuer name does, in the store's order; the caller
  // compares the names themselves.
  const std::vector<CertPtr>& BySubjectHashOf(const ChainCert& c) const;
  // Whether the store holds c (the same encoding).
  bool Contains(const ChainCert& c) const;

 private:
  struct ThumbprintHash {
    size_t operator()(const crypt32::Sha1Thumbprint& t) const;
  };

  HCERTSTORE store_;
  std::unordered_map<unsigned long, std::vector<CertPtr>> bySubject_;
  std::unordered_multimap<crypt32::Sha1Thumbprint, const ChainCert*, ThumbprintHash> byThumbprint_;
};

}  // namespace tessarin::platform::chain

#endif
