// Where a chain build finds certificates and CRLs: the trusted roots, the candidate issuers and the CRL stores,
// gathered from the engine's configuration, the system stores, the caller's additional store and the store the
// end certificate belongs to.
#ifndef TESSARIN_PLATFORM_CRYPT32_CHAIN_SOURCES_H
#define TESSARIN_PLATFORM_CRYPT32_CHAIN_SOURCES_H

#include <vector>

#include "platform/crypt32/chain/cert.h"
#include "platform/crypt32/chain/engine.h"

namespace tessarin::platform::chain {

class Sources {
 public:
  Sources(const Engine& engine, HCERTSTORE hAdditionalStore, PCCERT_CONTEXT end);
  ~Sources();
  Sources(const Sources&) = delete;
  Sources& operator=(const Sources&) = delete;

  // Every certificate that can appear in a chain, trusted roots first, without duplicates.
  const std::vector<CertPtr>& Pool() const { return pool_; }
  bool IsTrustedRoot(const ChainCert& c) const;
  bool Exclusive() const { return exclusive_; }
  // The stores whose CRLs the revocation check reads.
  const std::vector<HCERTSTORE>& CrlStores() const { return stores_; }

 private:
  void AddAll(HCERTSTORE store, std::vector<CertPtr>* also);
  HCERTSTORE OpenSystem(const char16_t* name, bool localMachine);

  std::vector<CertPtr> pool_, roots_;
  std::vector<HCERTSTORE> stores_;  // references owned here
  bool exclusive_ = false;
};

}  // namespace tessarin::platform::chain

#endif
