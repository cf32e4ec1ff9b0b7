// Gathering the certificates of a chain build.
#include "platform/crypt32/chain/sources.h"

#include "platform/crypt32/chain/system_stores.h"

namespace tessarin::platform::chain {
namespace {

// An index over a store of the engine or the caller, read for this build only.
std::shared_ptr<const StoreIndex> IndexOf(HCERTSTORE store) {
  return std::make_shared<const StoreIndex>(CertDuplicateStore(store));
}

bool Admits(const StoreIndex* restriction, const ChainCert& c) { return !restriction || restriction->Contains(c); }

}  // namespace

void Sources::Add(std::vector<Source>& to, std::shared_ptr<const StoreIndex> index, const StoreIndex* restriction) {
  if (!index) return;
  crlStores_.push_back(index->store());
  to.push_back({std::move(index), restriction});
}

void Sources::AddOther(HCERTSTORE store) {
  if (!store) return;
  // The certificate of an earlier chain's element belongs to a system store that this build reads already.
  for (const std::vector<Source>* group : {&roots_, &others_})
    for (const Source& source : *group)
      if (source.index->store() == store && !source.restriction) return;
  Add(others_, IndexOf(store));
}

Sources::Sources(const Engine& engine, HCERTSTORE hAdditionalStore, PCCERT_CONTEXT end) {
  const DWORD saved = GetLastError();
  // The current user's view of the system stores includes the machine's, as on Windows.
  const std::vector<bool> locations = engine.localMachine ? std::vector<bool>{true} : std::vector<bool>{false, true};

  exclusive_ = engine.exclusiveRoot != nullptr;
  if (exclusive_) {
    Add(roots_, IndexOf(engine.exclusiveRoot));
  } else {
    if (engine.restrictedRoot) restrictedRoot_ = IndexOf(engine.restrictedRoot);
    for (bool machine : locations) Add(roots_, SystemStoreIndex(u"Root", machine), restrictedRoot_.get());
  }
  if (engine.restrictedOther) {
    Add(others_, IndexOf(engine.restrictedOther));
  } else {
    for (bool machine : locations)
      for (const char16_t* name : {u"CA", u"My", u"Trust"}) Add(others_, SystemStoreIndex(name, machine));
  }
  for (HCERTSTORE s : engine.additional) AddOther(s);
  for (HCERTSTORE s : {hAdditionalStore, end->hCertStore}) AddOther(s);
  SetLastError(saved);  // a system store that does not exist is no error of the build
}

std::vector<CertPtr> Sources::IssuerCandidates(const ChainCert& c) const {
  std::vector<CertPtr> out;
  for (const std::vector<Source>* group : {&roots_, &others_})
    for (const Source& source : *group)
      for (const CertPtr& p : source.index->BySubjectHashOf(c)) {
        if (!p->IssuedNameOf(c) || !Admits(source.restriction, *p)) continue;
        // Certificates of one name are few; thumbprints are compared before encodings.
        bool seen = false;
        for (const CertPtr& q : out) seen = seen || q->SameCertificate(*p);
        if (!seen) out.push_back(p);
      }
  return out;
}

bool Sources::IsTrustedRoot(const ChainCert& c) const {
  for (const Source& source : roots_)
    if (source.index->Contains(c) && Admits(source.restriction, c)) return true;
  return false;
}

}  // namespace tessarin::platform::chain
