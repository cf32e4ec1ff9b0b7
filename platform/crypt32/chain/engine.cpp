// CertCreateCertificateChainEngine and CertFreeCertificateChainEngine.
#include "platform/crypt32/chain/engine.h"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

#include "platform/core/never_destroyed.h"

namespace tessarin::platform::chain {
namespace {

struct Entry {
  std::unique_ptr<Engine> engine;
  int users = 0;        // builds in progress
  bool freed = false;   // CertFreeCertificateChainEngine was called; deleted when the last build ends
};

std::mutex g_lock;
// Never destroyed: an engine holds stores, and through them certificates (see never_destroyed.h).
std::map<HCERTCHAINENGINE, Entry>& Engines() {
  static core::NeverDestroyed<std::map<HCERTCHAINENGINE, Entry>> engines;
  return *engines;
}

const Engine* DefaultEngine(bool localMachine) {
  static const Engine user;
  static const Engine machine = [] {
    Engine e;
    e.localMachine = true;
    return e;
  }();
  return localMachine ? &machine : &user;
}

HCERTSTORE Keep(HCERTSTORE s) { return s ? CertDuplicateStore(s) : nullptr; }

// cbSize decides which fields the caller's structure has.
bool Covers(const CERT_CHAIN_ENGINE_CONFIG& c, size_t fieldEnd) { return c.cbSize >= fieldEnd; }

}  // namespace

Engine::~Engine() {
  for (HCERTSTORE s : {restrictedRoot, restrictedOther, exclusiveRoot})
    if (s) CertCloseStore(s, 0);
  for (HCERTSTORE s : additional) CertCloseStore(s, 0);
}

const Engine* Acquire(HCERTCHAINENGINE h) {
  if (h == HCCE_CURRENT_USER || h == HCCE_LOCAL_MACHINE) return DefaultEngine(h == HCCE_LOCAL_MACHINE);
  std::lock_guard<std::mutex> g(g_lock);
  auto it = Engines().find(h);
  if (it == Engines().end() || it->second.freed) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++it->second.users;
  return it->second.engine.get();
}

void Release(HCERTCHAINENGINE h) {
  if (h == HCCE_CURRENT_USER || h == HCCE_LOCAL_MACHINE) return;
  std::unique_ptr<Engine> doomed;
  std::lock_guard<std::mutex> g(g_lock);
  auto it = Engines().find(h);
  if (it == Engines().end()) return;
  if (--it->second.users == 0 && it->second.freed) {
    doomed = std::move(it->second.engine);
    Engines().erase(it);
  }
}

}  // namespace tessarin::platform::chain

using namespace tessarin::platform::chain;

extern "C" BOOL WINAPI CertCreateCertificateChainEngine(PCERT_CHAIN_ENGINE_CONFIG pConfig,
                                                        HCERTCHAINENGINE* phChainEngine) {
  if (!pConfig || !phChainEngine || !Covers(*pConfig, offsetof(CERT_CHAIN_ENGINE_CONFIG, CycleDetectionModulus) + 4) ||
      (pConfig->cAdditionalStore && !pConfig->rghAdditionalStore)) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  auto engine = std::make_unique<Engine>();
  engine->localMachine = (pConfig->dwFlags & CERT_CHAIN_USE_LOCAL_MACHINE_STORE) != 0;
  engine->flags = pConfig->dwFlags;
  if (pConfig->dwUrlRetrievalTimeout) engine->urlTimeoutMs = pConfig->dwUrlRetrievalTimeout;
  engine->restrictedRoot = Keep(pConfig->hRestrictedRoot);
  engine->restrictedOther = Keep(pConfig->hRestrictedOther);
  if (Covers(*pConfig, offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveRoot) + sizeof(HCERTSTORE)))
    engine->exclusiveRoot = Keep(pConfig->hExclusiveRoot);
  for (DWORD i = 0; i < pConfig->cAdditionalStore; ++i)
    if (pConfig->rghAdditionalStore[i]) engine->additional.push_back(Keep(pConfig->rghAdditionalStore[i]));
  auto handle = static_cast<HCERTCHAINENGINE>(engine.get());
  std::lock_guard<std::mutex> g(g_lock);
  Engines()[handle].engine = std::move(engine);
  *phChainEngine = handle;
  return TRUE;
}

extern "C" void WINAPI CertFreeCertificateChainEngine(HCERTCHAINENGINE hChainEngine) {
  if (hChainEngine == HCCE_CURRENT_USER || hChainEngine == HCCE_LOCAL_MACHINE) return;
  std::unique_ptr<Engine> doomed;
  std::lock_guard<std::mutex> g(g_lock);
  auto it = Engines().find(hChainEngine);
  if (it == Engines().end() || it->second.freed) return;
  it->second.freed = true;
  if (it->second.users == 0) {
    doomed = std::move(it->second.engine);
    Engines().erase(it);
  }
}
