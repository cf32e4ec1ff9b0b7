// Chain contexts: layout, CertDuplicateCertificateChain and CertFreeCertificateChain.
#include "platform/crypt32/chain/context.h"

#include "platform/core/handle_registry.h"
#include "platform/core/never_destroyed.h"

namespace tessarin::platform::chain {
namespace {

using ChainRegistry = core::HandleRegistry<std::shared_ptr<ChainBlock>, PCCERT_CHAIN_CONTEXT>;

// Live contexts and the blocks that own them. Never destroyed: a block holds certificate contexts (see
// never_destroyed.h).
ChainRegistry& Live() {
  // Turns per-element certificate data into the linked structures CryptoAPI callers expect, and
  // counts the references to them. Publish wires up the block's arrays and gives the block to the
  // registry under the address of its embedded context. Duplicating and freeing then work through
  // that address, and the destructor returns the certificate and CRL references.
  static core::NeverDestroyed<ChainRegistry> live;
  return *live;
}

}  // namespace

ChainBlock::~ChainBlock() {
  for (ElementData& d : data) {
    if (d.cert) CertFreeCertificateContext(d.cert);
    if (d.crlInfo.pBaseCrlContext) CertFreeCRLContext(d.crlInfo.pBaseCrlContext);
  }
}

PCCERT_CHAIN_CONTEXT Publish(std::unique_ptr<ChainBlock> block, CERT_TRUST_STATUS chainStatus) {
  ChainBlock& b = *block;
  const size_t n = b.data.size();
  // All arrays get their final size before any address into them is taken; growing one later would
  // leave dangling pointers in the published structures.
  b.elements.resize(n);
  b.elementPointers.resize(n);
  b.usagePointers.resize(n);
  b.usages.resize(n);
  for (size_t i = 0; i < n; ++i) {
    ElementData& d = b.data[i];
    CERT_CHAIN_ELEMENT& e = b.elements[i];
    e.cbSize = sizeof e;
    e.pCertContext = d.cert;
    e.TrustStatus = d.status;
    if (d.revocation) {
      d.revocation->pCrlInfo = d.crlInfo.pBaseCrlContext ? &d.crlInfo : nullptr;
      e.pRevocationInfo = &*d.revocation;
    }
    if (d.applicationUsage) {
      for (std::string& oid : *d.applicationUsage) b.usagePointers[i].push_back(oid.data());
      // Taken after the loop, because push_back can move the array. An empty list still gets a
      // usage structure with count 0, while nullopt leaves the element's pointer null.
      b.usages[i] = {static_cast<DWORD>(b.usagePointers[i].size()), b.usagePointers[i].data()};
      e.pApplicationUsage = &b.usages[i];
    }
    b.elementPointers[i] = &e;
  }
  b.simple.cbSize = sizeof b.simple;
  b.simple.TrustStatus = chainStatus;
  b.simple.cElement = static_cast<DWORD>(n);
  b.simple.rgpElement = b.elementPointers.data();
  b.simplePointer = &b.simple;
  b.context.cbSize = sizeof b.context;
  b.context.TrustStatus = chainStatus;
  b.context.cChain = 1;
  b.context.rgpChain = &b.simplePointer;
  // Moving the unique_ptr hands over ownership but not the block's memory, so this address stays
  // valid as the key.
  const PCCERT_CHAIN_CONTEXT context = &b.context;
  Live().Add(context, std::move(block));
  return context;
}

}  // namespace tessarin::platform::chain

using namespace tessarin::platform::chain;

extern "C" PCCERT_CHAIN_CONTEXT WINAPI CertDuplicateCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext) {
  // Adds a reference instead of copying, so the same pointer comes back and needs one more free.
  if (Live().Duplicate(pChainContext)) return pChainContext;
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

extern "C" void WINAPI CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext) {
  Live().Release(pChainContext);
}
