// Readers that fetch a CMS message parameter or a certificate property into a CStringA used as a byte buffer,
// with CryptoAPI's two calls (size, then data).
#ifndef TESSARIN_SUPPORT_CRYPTO_READERS_H
#define TESSARIN_SUPPORT_CRYPTO_READERS_H

#include <windows.h>
#include <wincrypt.h>

#include "platform/atl/CStringA.h"

// CryptMsgGetParam(*msg, paramType, index); E_FAIL without a message. On failure out is unchanged.
HRESULT GetMsgParamA(const HCRYPTMSG* msg, DWORD paramType, DWORD index, CStringA& out);
// CertGetCertificateContextProperty(*cert, propId); E_FAIL without a certificate (a missing property gives
// CRYPT_E_NOT_FOUND). On failure out is unchanged.
HRESULT GetCertContextProperty(const PCCERT_CONTEXT* cert, DWORD propId, CStringA& out);

#endif
