// CPolicySignatureValidator: the judgement of a plain XMLDSig signer's chain under the signer chain policy, whose
// verdict goes into the signature's status word rather than into the result.
#ifndef TESSARIN_ADES_CORE_POLICY_VALIDATOR_H
#define TESSARIN_ADES_CORE_POLICY_VALIDATOR_H

#include <windows.h>

#include "cades/ChainWalker.h"

class CPolicySignatureValidator {
 public:
  // Writes into *status the chain's trust error status when it is not zero, else the policy's error when that is
  // not zero, and leaves it alone otherwise; S_OK. A failing policy call leaves *status alone and returns
  // HRESULT_FROM_WIN32 of the last error; an empty holder or a NULL status is E_INVALIDARG.
  HRESULT validate(const CCertChainHolder& chain, DWORD* status) const;
};

#endif
