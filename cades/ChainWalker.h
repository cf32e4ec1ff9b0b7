// CCertChainHolder owns one chain context; CChainWalker walks a chain context past an observer, event by event.
#ifndef TESSARIN_CADES_CHAIN_WALKER_H
#define TESSARIN_CADES_CHAIN_WALKER_H

#include <windows.h>
#include <wincrypt.h>

#include "cades/ChainObserver.h"

class CCertChainHolder {
 public:
  CCertChainHolder() = default;
  explicit CCertChainHolder(PCCERT_CHAIN_CONTEXT context) : context_(context) {}
  CCertChainHolder(const CCertChainHolder&) = delete;
  CCertChainHolder& operator=(const CCertChainHolder&) = delete;
  ~CCertChainHolder() { reset(nullptr); }

  PCCERT_CHAIN_CONTEXT get() const { return context_; }
  // Releases the chain held and holds context instead.
  void reset(PCCERT_CHAIN_CONTEXT context);

 private:
  PCCERT_CHAIN_CONTEXT context_ = nullptr;
};

class CChainWalker {
 public:
  // Tells observer the two times and the context, then every simple chain with its elements (first, middle, last),
  // then the lower-quality contexts likewise. The first non-zero answer is returned at once.
  static HRESULT walk(const CCertChainHolder& chain, CChainObserver& observer, const FILETIME* verifyTime,
                      const FILETIME* evidenceTime);
};

#endif
