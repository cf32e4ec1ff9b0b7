// Where a chain build finds certificates and CRLs: the trusted roots, the candidate issuers and the CRL stores,
// gathered from the engine's configuration, the system stores, the caller's additional store and the store the
// end certificate belongs to.
#ifndef TESSARIN_PLATFORM_CRYPT32_CHAIN_SOURCES_H
#define TESSARIN_PLATFORM_CRYPT32_CHAIN_SOURCES_H

#include <memory>
#include <vector>

#include "platform/crypt32/chain/cert.h"
#include "platform/crypt32/chain/engine.h"
#include "platform/crypt32/chain/store_index.h"

namespace tessarin::platform::chain {

class Sources {
 public:
  Sources(const Engine& engine, HCERTSTORE hAdditionalStore, PCCERT_CONTEXT end);
  Sources(const Sources&) = delete;
  Sources& operator=(const Sources&) = delete;

  // The certificates whose subject name is c's issuer name, trusted roots first, then in the order of the
  // stores, without duplicates.
  std::vector<CertPtr> IssuerCandidates(const ChainCert& c) const;
  bool IsTrustedRoot(const ChainCert& c) const;
  bool Exclusive() const { return exclusive_; }
  // The stores whose CRLs the revocation check reads.
  const std::vector<HCERTSTORE>& CrlStores() const { return crlStores_; }

 private:
  struct Source {
    std::shared_ptr<const StoreIndex> index;
    const StoreIndex* restriction;  // when set, only its certificates count
  };
  void Add(std::vector<Source>& to, std::shared_ptr<const StoreIndex> index, const StoreIndex* restriction = nullptr);
  // A store of the engine or the caller among the other sources, unless the build reads all of it already.
  void AddOther(HCERTSTORE store);

  std::vector<Source> roots_, others_;
  std::shared_ptr<const StoreIndex> restrictedRoot_;
  std::vector<HCERTSTORE> crlStores_;  // the stores of roots_ and others_, owned by their indexes
  bool exclusive_ = false;
};

}  // namespace tessarin::platform::chain

#endif
