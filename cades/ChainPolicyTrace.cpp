/*
 * Traces a failure as two lines and passes hr through, so callers can return the call itself.
 */
#include "cades/ChainPolicyTrace.h"

#include "support/Trace.h"

HRESULT TraceChainFailure(const char* site, HRESULT hr, const char* message) {
  QV_TRACE(site, "#failure# HRESULT: (0x%08x)\n", static_cast<unsigned>(hr));
  QV_TRACE(site, "%s", message);
  return hr;
}
