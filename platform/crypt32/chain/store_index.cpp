// Indexing a store's certificates for chain building.
#include "platform/crypt32/chain/store_index.h"

#include <cstring>

#include "platform/crypt32/certs/store.h"

namespace tessarin::platform::chain {

size_t StoreIndex::ThumbprintHash::operator()(const crypt32::Sha1Thumbprint& t) const {
  size_t h;  // a SHA-1 value is evenly spread already: its first bytes serve as the hash
  std::memcpy(&h, t.data(), sizeof h);
  return h;
}

StoreIndex::StoreIndex(HCERTSTORE store) : store_(store) {
  crypt32::StoreObject* s = crypt32::LiveStore(store);
  if (!s) return;
  // One snapshot of the store's certificates: enumerating them one call at a time would copy the list each time.
  crypt32::Snapshot<crypt32::CertObject> certs;
  crypt32::CertsOf(s, certs);
  for (crypt32::CertObject* c : certs) {
    CertPtr p = ChainCert::From(&c->ctx);
    if (!p) continue;
    byThumbprint_.emplace(p->thumbprint(), p.get());
    bySubject_[p->subjectHash()].push_back(std::move(p));
  }
}

StoreIndex::~StoreIndex() { CertCloseStore(store_, 0); }

const std::vector<CertPtr>& StoreIndex::BySubjectHashOf(const ChainCert& c) const {
  static const std::vector<CertPtr> kNone;
  auto it = bySubject_.find(c.issuerHash());
  return it == bySubject_.end() ? kNone : it->second;
}

bool StoreIndex::Contains(const ChainCert& c) const {
  auto [from, to] = byThumbprint_.equal_range(c.thumbprint());
  for (auto it = from; it != to; ++it)
    if (it->second->SameCertificate(c)) return true;
  return false;
}

}  // namespace tessarin::platform::chain
