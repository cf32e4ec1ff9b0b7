// The failure form of the chain-policy observers: "#failure# HRESULT: (0x%08x)" and a message line, both at level 2
// under the observer's operation.
#ifndef TESSARIN_CADES_CHAIN_POLICY_TRACE_H
#define TESSARIN_CADES_CHAIN_POLICY_TRACE_H

#include <windows.h>

// Traces the failure and returns hr.
HRESULT TraceChainFailure(const char* site, HRESULT hr, const char* message);

#endif
