/*
 * Builds test chains against a chosen trusted root and runs one observer over a finished chain.
 */
#include "tests/chain_policy/policy_fixture.h"

#include "cades/ChainWalker.h"
#include "tests/platform_chain/test_pki.h"

namespace tessarin::test {

Chain FamilyChain(const std::string& name, const FILETIME* time, const char* rootFamily) {
  // With another family here, the chain still reaches kFamily's root through the additional store,
  // but that root is untrusted.
  HCERTSTORE roots = MemoryStoreWith(LocalPki(), rootFamily, {"root"});
  HCERTSTORE ca = MemoryStoreWith(LocalPki(), kFamily, {"ca", "root"});
  HCERTCHAINENGINE engine = MakeEngine(roots);
  PCCERT_CONTEXT cert = LoadCertificate(LocalPki().File(kFamily, name + ".cer"));
  Chain chain = BuildChain(engine, cert, ca, 0, time);
  CertFreeCertificateContext(cert);
  CertFreeCertificateChainEngine(engine);
  CertCloseStore(ca, 0);
  CertCloseStore(roots, 0);
  return chain;
}

HRESULT Walk(CChainObserver& observer, const Chain& chain, FILETIME time) {
  // The holder gets its own reference, so the caller's chain stays usable for further walks.
  const CCertChainHolder holder(CertDuplicateCertificateChain(chain.get()));
  return CChainWalker::walk(holder, observer, &time, &time);
}

}  // namespace tessarin::test
