/*
 * Gives the observer events neutral defaults and implements the queue that fans one event out to
 * several observers. Every queue override wraps its arguments in a lambda and passes it to
 * forward, which calls the members one after another and turns the first non-zero answer into a
 * failure through FailureFromResult. The queue owns clones of its members, so copying a queue
 * clones them again.
 */
#include "cades/ChainObserver.h"

#include "support/Trace.h"

// An observer overrides just the events it judges. For the others these defaults answer S_OK, the
// one value that lets forward go on to the next member.
HRESULT CChainObserver::verifyTime(FILETIME) { return S_OK; }
HRESULT CChainObserver::evidenceVerifyTime(FILETIME) { return S_OK; }
HRESULT CChainObserver::chainContext(PCCERT_CHAIN_CONTEXT) { return S_OK; }
HRESULT CChainObserver::chain(PCERT_SIMPLE_CHAIN, DWORD) { return S_OK; }
HRESULT CChainObserver::firstElement(PCERT_CHAIN_ELEMENT, PCERT_CHAIN_ELEMENT, DWORD, DWORD) { return S_OK; }
HRESULT CChainObserver::middleElement(PCERT_CHAIN_ELEMENT, PCERT_CHAIN_ELEMENT, DWORD, DWORD) { return S_OK; }
HRESULT CChainObserver::lastElement(PCERT_CHAIN_ELEMENT, DWORD, DWORD) { return S_OK; }
HRESULT CChainObserver::lowerQualityChainContext(PCCERT_CHAIN_CONTEXT, DWORD) { return S_OK; }
HRESULT CChainObserver::lowerQualityChain(PCERT_SIMPLE_CHAIN, DWORD, DWORD) { return S_OK; }
HRESULT CChainObserver::firstLowerQualityElement(PCERT_CHAIN_ELEMENT, PCERT_CHAIN_ELEMENT, DWORD, DWORD, DWORD) {
  return S_OK;
}
HRESULT CChainObserver::middleLowerQualityElement(PCERT_CHAIN_ELEMENT, PCERT_CHAIN_ELEMENT, DWORD, DWORD, DWORD) {
  return S_OK;
}
HRESULT CChainObserver::lastLowerQualityElement(PCERT_CHAIN_ELEMENT, DWORD, DWORD, DWORD) { return S_OK; }
// The destructor is virtual because the queue deletes its members through pointers to this base.
CChainObserver::~CChainObserver() = default;

// S_FALSE (1) becomes 0x80070001, and 0x00012345 becomes 0x80072345 because the upper half is
// dropped. Zero comes back as zero, so success stays success.
HRESULT FailureFromResult(HRESULT result) {
  if (result > 0) return static_cast<HRESULT>(0x80070000u | (static_cast<DWORD>(result) & 0xFFFFu));
  return result;
}

// The unique_ptr members rule out a memberwise copy, so each one is cloned through push in the
// same order. The two queues then share no observer, and state kept in one does not reach the
// other through the list.
CChainObserverQueue::CChainObserverQueue(const CChainObserverQueue& other) : CChainObserver(other) {
  for (const auto& member : other.members_) push(*member);
}

void CChainObserverQueue::push(const CChainObserver& observer) {
  members_.emplace_back(observer.clone());
}

// A queue is an observer itself and can be pushed into another queue, in which case this clones
// the whole nested list.
CChainObserverQueue* CChainObserverQueue::clone() const { return new CChainObserverQueue(*this); }

// Calls event with each member in list order. Members behind the one that stops the loop never
// hear of the event, so the order of the push calls decides whose verdict is reported. An empty
// queue answers S_OK. The operation name serves the trace alone.
template <class Event>
HRESULT CChainObserverQueue::forward(const char* operation, Event&& event) {
  QV_TRACE(operation, "#start#\n");
  for (const auto& member : members_) {
    const HRESULT hr = event(*member);
    // The test is against S_OK and not FAILED, so that S_FALSE stops the loop too. A nested
    // queue's answer is already negative and passes through unchanged.
    if (hr != S_OK) return FailureFromResult(hr);
  }
  return S_OK;
}

// The lambda may capture by reference because forward finishes all its calls before this method
// returns.
HRESULT CChainObserverQueue::verifyTime(FILETIME time) {
  return forward("CChainObserverQueue::verifyTime", [&](CChainObserver& o) { return o.verifyTime(time); });
}

HRESULT CChainObserverQueue::evidenceVerifyTime(FILETIME time) {
  return forward("CChainObserverQueue::evidenceVerifyTime",
                 [&](CChainObserver& o) { return o.evidenceVerifyTime(time); });
}

// The context is handed on as a bare pointer without a further reference, so a member that wants
// it after the event must duplicate it.
HRESULT CChainObserverQueue::chainContext(PCCERT_CHAIN_CONTEXT context) {
  return forward("CChainObserverQueue::chainContext", [&](CChainObserver& o) { return o.chainContext(context); });
}

HRESULT CChainObserverQueue::chain(PCERT_SIMPLE_CHAIN simpleChain, DWORD chainIndex) {
  return forward("CChainObserverQueue::chain", [&](CChainObserver& o) { return o.chain(simpleChain, chainIndex); });
}

// The issuer can be NULL here and is passed on unchecked, so each member has to test it.
HRESULT CChainObserverQueue::firstElement(PCERT_CHAIN_ELEMENT element, PCERT_CHAIN_ELEMENT issuer,
                                          DWORD elementIndex, DWORD chainIndex) {
  return forward("CChainObserverQueue::firstElement",
                 [&](CChainObserver& o) { return o.firstElement(element, issuer, elementIndex, chainIndex); });
}

HRESULT CChainObserverQueue::middleElement(PCERT_CHAIN_ELEMENT element, PCERT_CHAIN_ELEMENT issuer,
                                           DWORD elementIndex, DWORD chainIndex) {
  return forward("CChainObserverQueue::middleElement",
                 [&](CChainObserver& o) { return o.middleElement(element, issuer, elementIndex, chainIndex); });
}

HRESULT CChainObserverQueue::lastElement(PCERT_CHAIN_ELEMENT element, DWORD elementIndex, DWORD chainIndex) {
  return forward("CChainObserverQueue::lastElement",
                 [&](CChainObserver& o) { return o.lastElement(element, elementIndex, chainIndex); });
}

HRESULT CChainObserverQueue::lowerQualityChainContext(PCCERT_CHAIN_CONTEXT context, DWORD contextIndex) {
  return forward("CChainObserverQueue::lowerQualityChainContext",
                 [&](CChainObserver& o) { return o.lowerQualityChainContext(context, contextIndex); });
}

HRESULT CChainObserverQueue::lowerQualityChain(PCERT_SIMPLE_CHAIN simpleChain, DWORD chainIndex,
                                               DWORD contextIndex) {
  return forward("CChainObserverQueue::lowerQualityChain",
                 [&](CChainObserver& o) { return o.lowerQualityChain(simpleChain, chainIndex, contextIndex); });
}

// The indexes run from the inside out: element, chain, context. All three are DWORD, so the
// compiler would not notice a swap.
HRESULT CChainObserverQueue::firstLowerQualityElement(PCERT_CHAIN_ELEMENT element, PCERT_CHAIN_ELEMENT issuer,
                                                      DWORD elementIndex, DWORD chainIndex, DWORD contextIndex) {
  return forward("CChainObserverQueue::firstLowerQualityElement", [&](CChainObserver& o) {
    return o.firstLowerQualityElement(element, issuer, elementIndex, chainIndex, contextIndex);
  });
}

HRESULT CChainObserverQueue::middleLowerQualityElement(PCERT_CHAIN_ELEMENT element, PCERT_CHAIN_ELEMENT issuer,
                                                       DWORD elementIndex, DWORD chainIndex, DWORD contextIndex) {
  return forward("CChainObserverQueue::middleLowerQualityElement", [&](CChainObserver& o) {
    return o.middleLowerQualityElement(element, issuer, elementIndex, chainIndex, contextIndex);
  });
}

HRESULT CChainObserverQueue::lastLowerQualityElement(PCERT_CHAIN_ELEMENT element, DWORD elementIndex,
                                                     DWORD chainIndex, DWORD contextIndex) {
  return forward("CChainObserverQueue::lastLowerQualityElement", [&](CChainObserver& o) {
    return o.lastLowerQualityElement(element, elementIndex, chainIndex, contextIndex);
  });
}
