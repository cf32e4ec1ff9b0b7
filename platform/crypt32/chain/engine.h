// Chain engines: the configuration a chain is built with, and the table of issued engine handles.
#ifndef TESSARIN_PLATFORM_CRYPT32_CHAIN_ENGINE_H
#define TESSARIN_PLATFORM_CRYPT32_CHAIN_ENGINE_H

#include <wincrypt.h>

#include <memory>
#include <vector>

namespace tessarin::platform::chain {

inline constexpr DWORD kDefaultUrlTimeoutMs = 15000;

struct Engine {
  bool localMachine = false;  // system stores of the machine instead of the current user
  DWORD flags = 0;
  DWORD urlTimeoutMs = kDefaultUrlTimeoutMs;
  // Store references owned by the engine (NULL when not configured).
  HCERTSTORE restrictedRoot = nullptr;
  HCERTSTORE restrictedOther = nullptr;
  HCERTSTORE exclusiveRoot = nullptr;
  std::vector<HCERTSTORE> additional;

  ~Engine();
};

// The engine of a handle: HCCE_CURRENT_USER and HCCE_LOCAL_MACHINE are the default engines; any other value must
// be an engine CertCreateCertificateChainEngine issued and not yet freed (else nullptr, ERROR_INVALID_HANDLE).
// The reference keeps the engine usable even if its handle is freed meanwhile.
std::shared_ptr<const Engine> Acquire(HCERTCHAINENGINE h);

}  // namespace tessarin::platform::chain

#endif
