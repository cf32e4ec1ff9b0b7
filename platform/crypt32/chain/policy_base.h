// The base chain policy: a chain's trust-status error bits mapped to the HRESULT that CryptoAPI's base policy
// reports, with the index of the element that carries the first such error.
#ifndef TESSARIN_PLATFORM_CRYPT32_CHAIN_POLICY_BASE_H
#define TESSARIN_PLATFORM_CRYPT32_CHAIN_POLICY_BASE_H

#include <wincrypt.h>

namespace tessarin::platform::policy {

// Fills pStatus->dwError, lChainIndex and lElementIndex (-1 when the error is one of the chain as a whole) from the
// chain's trust status under the CERT_CHAIN_POLICY_*_FLAG ignore flags.
void JudgeBase(PCCERT_CHAIN_CONTEXT chain, DWORD flags, PCERT_CHAIN_POLICY_STATUS pStatus);

}  // namespace tessarin::platform::policy

#endif
