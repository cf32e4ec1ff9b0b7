#ifndef TESSARIN_XADES_XADES_GET_SIGNER_COUNT_IMPL_H
#define TESSARIN_XADES_XADES_GET_SIGNER_COUNT_IMPL_H

#include <windows.h>

// The number of nodes that pXPathString (or, when it is NULL or empty, every XMLDSig Signature element) selects
// in the document. Failures are thrown.
DWORD XadesGetSignerCountImpl(LPCSTR pXPathString, const BYTE* pbSignedBlob, DWORD cbSignedBlob);

#endif
