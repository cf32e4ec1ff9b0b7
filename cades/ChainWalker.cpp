/*
 * Walks a built certificate chain context past an observer as a fixed sequence of events: the two
 * times, the context, each simple chain followed by its elements, then the lower-quality contexts
 * in the same shape. The holder owns the context and frees it, while the walk only borrows it, so
 * the holder must keep it until the walk returns. An answer other than S_OK, even a success code
 * such as S_FALSE, ends the walk and becomes its result.
 */
#include "cades/ChainWalker.h"

#include "support/Trace.h"

namespace {

FILETIME TimeOrNow(const FILETIME* time) {
  if (time) return *time;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return now;
}

// The element events of one simple chain: first (with its issuer, or NULL when alone), middle ones, last.
template <class First, class Middle, class Last>
HRESULT WalkElements(PCERT_SIMPLE_CHAIN simpleChain, First first, Middle middle, Last last) {
  // The index picks the event, and the next element serves as issuer. With count 3, element 0 goes
  // to first with element 1, element 1 to middle with element 2, and element 2 to last. With count
  // 1, first gets a null issuer and last is not called; with count 0 nothing is called and the
  // result is S_OK.
  const DWORD count = simpleChain->cElement;
  for (DWORD j = 0; j < count; ++j) {
    PCERT_CHAIN_ELEMENT element = simpleChain->rgpElement[j];
    HRESULT hr;
    if (j == 0)
      hr = first(element, count > 1 ? simpleChain->rgpElement[1] : nullptr, j);
    else if (j == count - 1)
      hr = last(element, j);
    else
      hr = middle(element, simpleChain->rgpElement[j + 1], j);
    if (hr != S_OK) return hr;
  }
  return S_OK;
}

}  // namespace

void CCertChainHolder::reset(PCCERT_CHAIN_CONTEXT context) {
  // Handing in the context already held must not free it, because the next line keeps it.
  if (context_ && context_ != context) CertFreeCertificateChain(context_);
  context_ = context;
}

HRESULT CChainWalker::walk(const CCertChainHolder& holder, CChainObserver& observer, const FILETIME* verifyTime,
                           const FILETIME* evidenceTime) {
  QV_TRACE("CChainWalker::walk", "#start#\n");
  PCCERT_CHAIN_CONTEXT context = holder.get();
  if (!context) return E_POINTER;
  HRESULT hr = observer.verifyTime(TimeOrNow(verifyTime));
  if (hr == S_OK) hr = observer.evidenceVerifyTime(TimeOrNow(evidenceTime));
  if (hr == S_OK) hr = observer.chainContext(context);
  if (hr != S_OK) return hr;

  for (DWORD i = 0; i < context->cChain; ++i) {
    PCERT_SIMPLE_CHAIN simpleChain = context->rgpChain[i];
    hr = observer.chain(simpleChain, i);
    if (hr == S_OK)
      hr = WalkElements(
          simpleChain,
          [&](PCERT_CHAIN_ELEMENT e, PCERT_CHAIN_ELEMENT issuer, DWORD j) {
            return observer.firstElement(e, issuer, j, i);
          },
          [&](PCERT_CHAIN_ELEMENT e, PCERT_CHAIN_ELEMENT issuer, DWORD j) {
            return observer.middleElement(e, issuer, j, i);
          },
          [&](PCERT_CHAIN_ELEMENT e, DWORD j) { return observer.lastElement(e, j, i); });
    if (hr != S_OK) return hr;
  }

  for (DWORD k = 0; k < context->cLowerQualityChainContext; ++k) {
    PCCERT_CHAIN_CONTEXT lower = context->rgpLowerQualityChainContext[k];
    // The walk goes one level deep: lower-quality contexts that lower itself may carry are not
    // visited.
    hr = observer.lowerQualityChainContext(lower, k);
    if (hr != S_OK) return hr;
    for (DWORD c = 0; c < lower->cChain; ++c) {
      PCERT_SIMPLE_CHAIN simpleChain = lower->rgpChain[c];
      hr = observer.lowerQualityChain(simpleChain, c, k);
      if (hr == S_OK)
        hr = WalkElements(
            simpleChain,
            [&](PCERT_CHAIN_ELEMENT e, PCERT_CHAIN_ELEMENT issuer, DWORD j) {
              return observer.firstLowerQualityElement(e, issuer, j, c, k);
            },
            [&](PCERT_CHAIN_ELEMENT e, PCERT_CHAIN_ELEMENT issuer, DWORD j) {
              return observer.middleLowerQualityElement(e, issuer, j, c, k);
            },
            [&](PCERT_CHAIN_ELEMENT e, DWORD j) { return observer.lastLowerQualityElement(e, j, c, k); });
      if (hr != S_OK) return hr;
    }
  }
  QV_TRACE("CChainWalker::walk", "#success#\n");
  return S_OK;
}
