// Chain observers: the objects that judge a built certificate chain. A walk over the chain (CChainWalker) tells an
// observer of the times, the chain context and each element with its issuer; the observer answers each event with
// an HRESULT, and the first non-zero answer ends the walk and becomes its verdict. CChainObserverQueue holds an
// ordered list of observers and forwards every event to them in turn.
#ifndef TESSARIN_CADES_CHAIN_OBSERVER_H
#define TESSARIN_CADES_CHAIN_OBSERVER_H

#include <windows.h>
#include <wincrypt.h>

#include <list>
#include <memory>

class CChainObserver {
 public:
  // A new heap copy, owned by the caller.
  virtual CChainObserver* clone() const = 0;
  // The time at which the chain is judged.
  virtual HRESULT verifyTime(FILETIME time);
  // The time at which the evidence (revocation data) is judged.
  virtual HRESULT evidenceVerifyTime(FILETIME time);
  virtual HRESULT chainContext(PCCERT_CHAIN_CONTEXT context);
  virtual HRESULT chain(PCERT_SIMPLE_CHAIN chain, DWORD chainIndex);
  // The end element (elementIndex 0); issuer is the next element, or NULL in a one-element chain.
  virtual HRESULT firstElement(PCERT_CHAIN_ELEMENT element, PCERT_CHAIN_ELEMENT issuer, DWORD elementIndex,
                               DWORD chainIndex);
  // An element strictly between the first and the last; issuer is the next element.
  virtual HRESULT middleElement(PCERT_CHAIN_ELEMENT element, PCERT_CHAIN_ELEMENT issuer, DWORD elementIndex,
                                DWORD chainIndex);
  // The last element of a simple chain of at least two elements.
  virtual HRESULT lastElement(PCERT_CHAIN_ELEMENT element, DWORD elementIndex, DWORD chainIndex);
  virtual HRESULT lowerQualityChainContext(PCCERT_CHAIN_CONTEXT context, DWORD contextIndex);
  virtual HRESULT lowerQualityChain(PCERT_SIMPLE_CHAIN chain, DWORD chainIndex, DWORD contextIndex);
  virtual HRESULT firstLowerQualityElement(PCERT_CHAIN_ELEMENT element, PCERT_CHAIN_ELEMENT issuer,
                                           DWORD elementIndex, DWORD chainIndex, DWORD contextIndex);
  virtual HRESULT middleLowerQualityElement(PCERT_CHAIN_ELEMENT element, PCERT_CHAIN_ELEMENT issuer,
                                            DWORD elementIndex, DWORD chainIndex, DWORD contextIndex);
  virtual HRESULT lastLowerQualityElement(PCERT_CHAIN_ELEMENT element, DWORD elementIndex, DWORD chainIndex,
                                          DWORD contextIndex);
  virtual ~CChainObserver();
};

// Forwards every event to its members in insertion order and stops at the first non-zero answer. A positive answer
// stops the queue as well, but it is handed on as the failure 0x80070000 | its low 16 bits: the callers reject only
// negative results, and a positive one must not pass as success.
class CChainObserverQueue : public CChainObserver {
 public:
  CChainObserverQueue() = default;
  CChainObserverQueue(const CChainObserverQueue& other);
  CChainObserverQueue& operator=(const CChainObserverQueue&) = delete;

  // Appends a clone of observer; the argument stays the caller's.
  void push(const CChainObserver& observer);
  bool empty() const { return members_.empty(); }

  CChainObserverQueue* clone() const override;
  HRESULT verifyTime(FILETIME time) override;
  HRESULT evidenceVerifyTime(FILETIME time) override;
  HRESULT chainContext(PCCERT_CHAIN_CONTEXT context) override;
  HRESULT chain(PCERT_SIMPLE_CHAIN chain, DWORD chainIndex) override;
  HRESULT firstElement(PCERT_CHAIN_ELEMENT element, PCERT_CHAIN_ELEMENT issuer, DWORD elementIndex,
                       DWORD chainIndex) override;
  HRESULT middleElement(PCERT_CHAIN_ELEMENT element, PCERT_CHAIN_ELEMENT issuer, DWORD elementIndex,
                        DWORD chainIndex) override;
  HRESULT lastElement(PCERT_CHAIN_ELEMENT element, DWORD elementIndex, DWORD chainIndex) override;
  HRESULT lowerQualityChainContext(PCCERT_CHAIN_CONTEXT context, DWORD contextIndex) override;
  HRESULT lowerQualityChain(PCERT_SIMPLE_CHAIN chain, DWORD chainIndex, DWORD contextIndex) override;
  HRESULT firstLowerQualityElement(PCERT_CHAIN_ELEMENT element, PCERT_CHAIN_ELEMENT issuer, DWORD elementIndex,
                                   DWORD chainIndex, DWORD contextIndex) override;
  HRESULT middleLowerQualityElement(PCERT_CHAIN_ELEMENT element, PCERT_CHAIN_ELEMENT issuer, DWORD elementIndex,
                                    DWORD chainIndex, DWORD contextIndex) override;
  HRESULT lastLowerQualityElement(PCERT_CHAIN_ELEMENT element, DWORD elementIndex, DWORD chainIndex,
                                  DWORD contextIndex) override;

 private:
  template <class Event>
  HRESULT forward(const char* operation, Event&& event);

  std::list<std::unique_ptr<CChainObserver>> members_;
};

// A failing HRESULT for any non-zero result: negative values unchanged, positive ones as 0x80070000 | low 16 bits.
HRESULT FailureFromResult(HRESULT result);

#endif
