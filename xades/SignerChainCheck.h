// The check of the signer's chain before signing (option 0x2): built now with the default chain engine and judged
// by the signer chain-policy provider.
#ifndef TESSARIN_XADES_SIGNER_CHAIN_CHECK_H
#define TESSARIN_XADES_SIGNER_CHAIN_CHECK_H

#include <windows.h>
#include <wincrypt.h>

// The provider's verdict as an HRESULT: 0 is S_OK; an HRESULT stays as it is; a Win32 code (positive) is a
// refusal as well, HRESULT_FROM_WIN32 of it.
HRESULT ChainPolicyStatusResult(DWORD dwError);

// Throws (after the trace "Exception thrown: _hr" under site) when the chain cannot be built (the last error's
// HRESULT), when the policy call fails (E_FAIL) or when the provider refuses the chain (its verdict).
void CheckSignerChain(PCCERT_CONTEXT certificate, const char* site);

#endif
