// CertCreateCertificateChainEngine and CertFreeCertificateChainEngine.
#include "platform/crypt32/chain/engine.h"

#include <cstddef>
#include <memory>

#include "platform/core/handle_registry.h"
#include "platform/core/never_destroyed.h"

namespace tessarin::platform::chain {
namespace {

using EngineRegistry = core::HandleRegistry<std::shared_ptr<const Engine>, HCERTCHAINENGINE>;

// Never destroyed: an engine holds stores, and through them certificates (see never_destroyed.h).
EngineRegistry& Engines() {
  // Keeps the settings that chains are built with behind engine handles. Two built-in engines are
  // made on first use and stay outside the table, while engines made from a caller's configuration
  // are issued a handle in it. Acquire turns either kind of handle into a shared reference, which
  // the caller holds for as long as it uses the engine.
  static core::NeverDestroyed<EngineRegistry> engines;
  return *engines;
}

std::shared_ptr<const Engine> DefaultEngine(bool localMachine) {
  // Both engines are built on the first call, whichever is asked for, and shared afterwards. They
  // differ only in localMachine, which is set before the object becomes const.
  static const auto user = std::make_shared<const Engine>();
  static const auto machine = [] {
    auto e = std::make_shared<Engine>();
    e->localMachine = true;
    return std::shared_ptr<const Engine>(std::move(e));
  }();
  return localMachine ? machine : user;
}

// The engine takes its own reference, so the caller may close its store handle after creation;
// ~Engine closes this one.
HCERTSTORE Keep(HCERTSTORE s) { return s ? CertDuplicateStore(s) : nullptr; }

// cbSize decides which fields the caller's structure has.
bool Covers(const CERT_CHAIN_ENGINE_CONFIG& c, size_t fieldEnd) { return c.cbSize >= fieldEnd; }

}  // namespace

Engine::~Engine() {
  for (HCERTSTORE s : {restrictedRoot, restrictedOther, exclusiveRoot})
    if (s) CertCloseStore(s, 0);
  // No null test is needed here, because creation skips null entries.
  for (HCERTSTORE s : additional) CertCloseStore(s, 0);
}

std::shared_ptr<const Engine> Acquire(HCERTCHAINENGINE h) {
  // Tested before the table lookup, since these are fixed values and not issued handles.
  // HCCE_CURRENT_USER is NULL, so a null handle selects the user engine.
  if (h == HCCE_CURRENT_USER || h == HCCE_LOCAL_MACHINE) return DefaultEngine(h == HCCE_LOCAL_MACHINE);
  std::shared_ptr<const Engine> engine = Engines().Find(h);
  if (!engine) SetLastError(ERROR_INVALID_HANDLE);
  return engine;
}

}  // namespace tessarin::platform::chain

using namespace tessarin::platform::chain;

extern "C" BOOL WINAPI CertCreateCertificateChainEngine(PCERT_CHAIN_ENGINE_CONFIG pConfig,
                                                        HCERTCHAINENGINE* phChainEngine) {
  // The structure must reach through CycleDetectionModulus, a 4-byte field. In a 64-bit build that
  // field starts at offset 60, so a cbSize below 64 is refused.
  if (!pConfig || !phChainEngine || !Covers(*pConfig, offsetof(CERT_CHAIN_ENGINE_CONFIG, CycleDetectionModulus) + 4) ||
      (pConfig->cAdditionalStore && !pConfig->rghAdditionalStore)) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return FALSE;
  }
  auto engine = std::make_shared<Engine>();
  engine->localMachine = (pConfig->dwFlags & CERT_CHAIN_USE_LOCAL_MACHINE_STORE) != 0;
  engine->flags = pConfig->dwFlags;
  // Zero keeps the default of 15000 ms.
  if (pConfig->dwUrlRetrievalTimeout) engine->urlTimeoutMs = pConfig->dwUrlRetrievalTimeout;
  engine->restrictedRoot = Keep(pConfig->hRestrictedRoot);
  engine->restrictedOther = Keep(pConfig->hRestrictedOther);
  // Callers with the shorter structure end before this field, so it is read only when covered:
  // cbSize 72 or more in a 64-bit build.
  if (Covers(*pConfig, offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveRoot) + sizeof(HCERTSTORE)))
    engine->exclusiveRoot = Keep(pConfig->hExclusiveRoot);
  for (DWORD i = 0; i < pConfig->cAdditionalStore; ++i)
    if (pConfig->rghAdditionalStore[i]) engine->additional.push_back(Keep(pConfig->rghAdditionalStore[i]));
  *phChainEngine = Engines().Issue(std::move(engine));
  return TRUE;
}

extern "C" void WINAPI CertFreeCertificateChainEngine(HCERTCHAINENGINE hChainEngine) {
  if (hChainEngine == HCCE_CURRENT_USER || hChainEngine == HCCE_LOCAL_MACHINE) return;
  // Builds in progress keep their reference: the engine goes with the last of them.
  Engines().Release(hChainEngine);
}
