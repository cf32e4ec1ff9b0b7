/*
 * Clears h_ once the provider is released; after a failure the destructor tries again.
 */
#include "support/HandleHolders.h"

#include "support/LastErrorResult.h"

HRESULT CHCryptProv::release() {
  if (h_ && !CryptReleaseContext(h_, 0)) return LastErrorResult();
  h_ = 0;
  return S_OK;
}
