// Chain test helpers.
#include "tests/platform_chain/chain_fixture.h"

#include <gtest/gtest.h>

namespace tessarin::test {

// Supplies the chain tests with shifted file times, chain engines and built chains. A test calls
// MakeEngine first and passes the engine to BuildChain, whose result owns the native context and
// frees it when it goes out of scope, while the engine stays with the caller to free. Element and
// Errors then read the first simple chain and the overall status.
FILETIME DaysFromNow(double days) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime) +
                        static_cast<int64_t>(days * 86400.0 * 1e7);
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
}

HCERTCHAINENGINE MakeEngine(HCERTSTORE exclusiveRoot, HCERTSTORE additional) {
  CERT_CHAIN_ENGINE_CONFIG config{};
  // The size tells the API which members exist: 80 covers hExclusiveRoot, 64 ends just before it.
  config.cbSize = exclusiveRoot ? 80 : 64;
  config.hExclusiveRoot = exclusiveRoot;
  if (additional) {
    config.cAdditionalStore = 1;
    config.rghAdditionalStore = &additional;
  }
  HCERTCHAINENGINE engine = nullptr;
  EXPECT_TRUE(CertCreateCertificateChainEngine(&config, &engine));
  return engine;
}

Chain BuildChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT cert, HCERTSTORE additional, DWORD flags,
                 const FILETIME* time) {
  CERT_CHAIN_PARA para{};
  para.cbSize = 32;
  FILETIME t = time ? *time : FILETIME{};
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  EXPECT_TRUE(CertGetCertificateChain(engine, cert, time ? &t : nullptr, additional, &para, flags, nullptr, &chain))
      << std::hex << GetLastError();
  return Chain(chain);
}

const CERT_CHAIN_ELEMENT& Element(const Chain& chain, DWORD i) { return *chain->rgpChain[0]->rgpElement[i]; }

DWORD Errors(const Chain& chain) { return chain->TrustStatus.dwErrorStatus; }

}  // namespace tessarin::test
