// Gathering the certificates of a chain build.
#include "platform/crypt32/chain/sources.h"

namespace tessarin::platform::chain {
namespace {

bool Contains(const std::vector<CertPtr>& list, const ChainCert& c) {
  for (const CertPtr& p : list)
    if (p->SameCertificate(c)) return true;
  return false;
}

// Certificates of store that also are in restriction (all of them without a restriction).
std::vector<CertPtr> Read(HCERTSTORE store, HCERTSTORE restriction) {
  std::vector<CertPtr> allowed, out;
  if (restriction) {
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(restriction, c)) != nullptr)
      if (CertPtr p = ChainCert::From(c)) allowed.push_back(p);
  }
  PCCERT_CONTEXT c = nullptr;
  while ((c = CertEnumCertificatesInStore(store, c)) != nullptr) {
    CertPtr p = ChainCert::From(c);
    if (p && (!restriction || Contains(allowed, *p))) out.push_back(p);
  }
  return out;
}

}  // namespace

HCERTSTORE Sources::OpenSystem(const char16_t* name, bool localMachine) {
  const DWORD location = localMachine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
  HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                               location | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG, name);
  if (s) stores_.push_back(s);
  return s;
}

void Sources::AddAll(HCERTSTORE store, std::vector<CertPtr>* also) {
  for (const CertPtr& p : Read(store, nullptr)) {
    if (also && !Contains(*also, *p)) also->push_back(p);
    if (!Contains(pool_, *p)) pool_.push_back(p);
  }
}

Sources::Sources(const Engine& engine, HCERTSTORE hAdditionalStore, PCCERT_CONTEXT end) {
  const DWORD saved = GetLastError();
  // The current user's view of the system stores includes the machine's, as on Windows.
  std::vector<bool> locations = engine.localMachine ? std::vector<bool>{true} : std::vector<bool>{false, true};

  exclusive_ = engine.exclusiveRoot != nullptr;
  if (exclusive_) {
    stores_.push_back(CertDuplicateStore(engine.exclusiveRoot));
    AddAll(engine.exclusiveRoot, &roots_);
  } else {
    for (bool machine : locations)
      if (HCERTSTORE root = OpenSystem(u"Root", machine))
        for (const CertPtr& p : Read(root, engine.restrictedRoot))
          if (!Contains(roots_, *p)) roots_.push_back(p), pool_.push_back(p);
  }
  if (engine.restrictedOther) {
    stores_.push_back(CertDuplicateStore(engine.restrictedOther));
    AddAll(engine.restrictedOther, nullptr);
  } else {
    for (bool machine : locations)
      for (const char16_t* name : {u"CA", u"My", u"Trust"})
        if (HCERTSTORE s = OpenSystem(name, machine)) AddAll(s, nullptr);
  }
  for (HCERTSTORE s : engine.additional) {
    stores_.push_back(CertDuplicateStore(s));
    AddAll(s, nullptr);
  }
  for (HCERTSTORE s : {hAdditionalStore, end->hCertStore}) {
    if (!s) continue;
    stores_.push_back(CertDuplicateStore(s));
    AddAll(s, nullptr);
  }
  SetLastError(saved);  // a system store that does not exist is no error of the build
}

Sources::~Sources() {
  for (HCERTSTORE s : stores_) CertCloseStore(s, 0);
}

bool Sources::IsTrustedRoot(const ChainCert& c) const { return Contains(roots_, c); }

}  // namespace tessarin::platform::chain
