// CopyCertificateContext: a free-standing copy of a certificate that belongs to some store, with the same
// properties, so that it outlives the store.
#ifndef TESSARIN_SUPPORT_CERTIFICATE_COPY_H
#define TESSARIN_SUPPORT_CERTIFICATE_COPY_H

#include <windows.h>
#include <wincrypt.h>

// On success *cert is replaced by the copy (the old context is released); on failure *cert is unchanged.
// Properties that CryptoAPI computes or does not let a caller set are not copied.
HRESULT CopyCertificateContext(PCCERT_CONTEXT* cert);

#endif
