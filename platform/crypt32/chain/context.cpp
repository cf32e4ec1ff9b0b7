// Chain contexts: layout, CertDuplicateCertificateChain and CertFreeCertificateChain.
#include "platform/crypt32/chain/context.h"

#include <mutex>
#include <map>

namespace tessarin::platform::chain {
namespace {

std::mutex g_lock;
// Live contexts and the blocks that own them.
std::map<PCCERT_CHAIN_CONTEXT, ChainBlock*>& Live() {
  static std::map<PCCERT_CHAIN_CONTEXT, ChainBlock*> live;
  return live;
}

ChainBlock* Find(PCCERT_CHAIN_CONTEXT c) {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = Live().find(c);
  return it == Live().end() ? nullptr : it->second;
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
  ChainBlock* raw = block.release();
  std::lock_guard<std::mutex> g(g_lock);
  Live()[&raw->context] = raw;
  return &raw->context;
}

}  // namespace tessarin::platform::chain

using namespace tessarin::platform::chain;

extern "C" PCCERT_CHAIN_CONTEXT WINAPI CertDuplicateCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext) {
  ChainBlock* b = Find(pChainContext);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++b->references;
  return pChainContext;
}

extern "C" void WINAPI CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext) {
  ChainBlock* doomed = nullptr;
  {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = Live().find(pChainContext);
    if (it == Live().end()) return;
    ChainBlock* b = it->second;
    if (--b->references == 0) {
      Live().erase(it);
      doomed = b;
    }
  }
  delete doomed;
}
