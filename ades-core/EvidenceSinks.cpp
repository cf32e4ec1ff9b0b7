/*
 * Implements one sink that accepts everything and keeps nothing, and one that passes each call to
 * a target and returns the target's answer unchanged. In the proxy, owns_ decides who deletes the
 * target: a proxy built from a pointer owns it, while a copy made by clone only borrows it. The
 * owning proxy must therefore outlive its clones. cloneSink makes an independent proxy with a
 * target of its own.
 */
#include "ades-core/EvidenceSinks.h"

#include <memory>

#include "ades-core/ValidationData.h"
#include "support/Trace.h"

HRESULT CEvidenceSinkNull::firstElement(PCERT_CHAIN_ELEMENT, PCERT_CHAIN_ELEMENT, DWORD, DWORD) {
  QV_TRACE("CEvidenceSinkNull::firstElement", "#start#\n");
  return S_OK;
}

HRESULT CEvidenceSinkNull::middleElement(PCERT_CHAIN_ELEMENT, PCERT_CHAIN_ELEMENT, DWORD, DWORD) {
  QV_TRACE("CEvidenceSinkNull::middleElement", "#start#\n");
  return S_OK;
}

HRESULT CEvidenceSinkNull::lastElement(PCERT_CHAIN_ELEMENT, DWORD, DWORD) {
  QV_TRACE("CEvidenceSinkNull::lastElement", "#start#\n");
  return S_OK;
}

HRESULT CEvidenceSinkNull::appendOcspResponse(const Tessarin::PKI::OCSP::Client::CResponse&, PCCERT_CONTEXT) {
  QV_TRACE("CEvidenceSinkNull::appendOcspResponse", "#start#\n");
  return S_OK;
}

HRESULT CEvidenceSinkNull::appendCrl(PCCRL_CONTEXT, PCCERT_CONTEXT) {
  QV_TRACE("CEvidenceSinkNull::appendCrl", "#start#\n");
  return S_OK;
}

CValidationData* CEvidenceSinkNull::extractEvidencePool() {
  QV_TRACE("CEvidenceSinkNull::extractEvidencePool", "#start#\n");
  // No evidence was kept, so null stands for an absent pool.
  return nullptr;
}

void CEvidenceSinkNull::appendEvidencePool(CValidationData* pool) {
  QV_TRACE("CEvidenceSinkNull::appendEvidencePool", "#start#\n");
  // The pool belongs to the sink once it is passed in; without this delete it would leak.
  delete pool;
}

CEvidenceSinkProxy::CEvidenceSinkProxy(IEvidenceSink* target) : target_(target), owns_(true) {
  // A null target is refused here, so the forwarding methods can use target_ without a test.
  if (!target_) {
    QV_TRACE("CEvidenceSinkProxy::CEvidenceSinkProxy", "IEvidenceSink is 0");
    AtlThrow(E_INVALIDARG);
  }
}

// The copy borrows even when other owns; two owners would delete the target twice. A copy of a
// copy borrows as well.
CEvidenceSinkProxy::CEvidenceSinkProxy(const CEvidenceSinkProxy& other)
    : IEvidenceSink(other), target_(other.target_), owns_(false) {}

CEvidenceSinkProxy::~CEvidenceSinkProxy() {
  if (owns_) delete target_;
}

// Calls on the clone reach the same target, so whatever that target gathers from both proxies ends
// up in one place.
CEvidenceSinkProxy* CEvidenceSinkProxy::clone() const { return new CEvidenceSinkProxy(*this); }

HRESULT CEvidenceSinkProxy::firstElement(PCERT_CHAIN_ELEMENT element, PCERT_CHAIN_ELEMENT issuer, DWORD elementIndex,
                                         DWORD chainIndex) {
  QV_TRACE("CEvidenceSinkProxy::firstElement", "#start#\n");
  return target_->firstElement(element, issuer, elementIndex, chainIndex);
}

HRESULT CEvidenceSinkProxy::middleElement(PCERT_CHAIN_ELEMENT element, PCERT_CHAIN_ELEMENT issuer,
                                          DWORD elementIndex, DWORD chainIndex) {
  QV_TRACE("CEvidenceSinkProxy::middleElement", "#start#\n");
  return target_->middleElement(element, issuer, elementIndex, chainIndex);
}

HRESULT CEvidenceSinkProxy::lastElement(PCERT_CHAIN_ELEMENT element, DWORD elementIndex, DWORD chainIndex) {
  QV_TRACE("CEvidenceSinkProxy::lastElement", "#start#\n");
  return target_->lastElement(element, elementIndex, chainIndex);
}

HRESULT CEvidenceSinkProxy::appendOcspResponse(const Tessarin::PKI::OCSP::Client::CResponse& response,
                                               PCCERT_CONTEXT certificate) {
  QV_TRACE("CEvidenceSinkProxy::appendOcspResponse", "#start#\n");
  return target_->appendOcspResponse(response, certificate);
}

HRESULT CEvidenceSinkProxy::appendCrl(PCCRL_CONTEXT crl, PCCERT_CONTEXT certificate) {
  QV_TRACE("CEvidenceSinkProxy::appendCrl", "#start#\n");
  return target_->appendCrl(crl, certificate);
}

CValidationData* CEvidenceSinkProxy::extractEvidencePool() {
  QV_TRACE("CEvidenceSinkProxy::extractEvidencePool", "#start#\n");
  // The pool comes straight from the target; the proxy keeps no pointer to it.
  return target_->extractEvidencePool();
}

void CEvidenceSinkProxy::appendEvidencePool(CValidationData* pool) {
  QV_TRACE("CEvidenceSinkProxy::appendEvidencePool", "#start#\n");
  // The pool is the target's concern from here on, so the proxy neither deletes it nor uses it
  // again.
  target_->appendEvidencePool(pool);
}

IEvidenceSink* CEvidenceSinkProxy::cloneSink() const {
  // nested holds the new sink until a proxy has taken it over, so it is deleted if the allocation
  // or the constructor throws. A null from the target's cloneSink makes the constructor throw
  // E_INVALIDARG.
  std::unique_ptr<IEvidenceSink> nested(target_->cloneSink());
  auto* proxy = new CEvidenceSinkProxy(nested.get());
  // Released only now that the proxy owns the sink; if nested kept it, both would delete it.
  nested.release();
  return proxy;
}
