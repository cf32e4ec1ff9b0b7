// Helpers of the chain-policy tests: chains of the shared test PKI built by an engine that trusts the family's
// root, and a walk of one observer over a chain.
#ifndef TESSARIN_TESTS_CHAIN_POLICY_POLICY_FIXTURE_H
#define TESSARIN_TESTS_CHAIN_POLICY_POLICY_FIXTURE_H

#include <wincrypt.h>

#include <string>

#include "cades/ChainObserver.h"
#include "tests/platform_chain/chain_fixture.h"

namespace tessarin::test {

inline constexpr const char* kFamily = "gost2012_256";

// The chain of a certificate of kFamily (name without extension), built at `time` (NULL: now) by an engine that
// trusts the root of `rootFamily`, with kFamily's CA and root as additional store.
Chain FamilyChain(const std::string& name, const FILETIME* time = nullptr, const char* rootFamily = kFamily);

// The observer's answer to a walk over the chain, with `time` as verification and evidence time.
HRESULT Walk(CChainObserver& observer, const Chain& chain, FILETIME time);

}  // namespace tessarin::test

#endif
