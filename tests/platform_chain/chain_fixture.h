// Shared helpers of the chain and chain-policy tests: engines over chosen stores, chain building, times.
#ifndef TESSARIN_TESTS_PLATFORM_CHAIN_CHAIN_FIXTURE_H
#define TESSARIN_TESTS_PLATFORM_CHAIN_CHAIN_FIXTURE_H

#include <wincrypt.h>

#include <memory>
#include <string>

#include "tests/platform_chain/test_pki.h"

namespace tessarin::test {

struct ChainFree {
  void operator()(PCCERT_CHAIN_CONTEXT c) const { CertFreeCertificateChain(c); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;

FILETIME DaysFromNow(double days);

// An engine whose only trusted roots are those of exclusiveRoot (nullptr: the system Root store).
HCERTCHAINENGINE MakeEngine(HCERTSTORE exclusiveRoot, HCERTSTORE additional = nullptr);

// The chain of cert (a certificate file of the family); fails the test when the call fails.
Chain BuildChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT cert, HCERTSTORE additional, DWORD flags,
                 const FILETIME* time = nullptr);

const CERT_CHAIN_ELEMENT& Element(const Chain& chain, DWORD i);
DWORD Errors(const Chain& chain);

}  // namespace tessarin::test

#endif
