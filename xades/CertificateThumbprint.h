// The thumbprint by which an encrypted document names each recipient's key.
#ifndef TESSARIN_XADES_CERTIFICATE_THUMBPRINT_H
#define TESSARIN_XADES_CERTIFICATE_THUMBPRINT_H

#include <windows.h>
#include <wincrypt.h>

#include "platform/atl/CStringA.h"

// The certificate's SHA-1 hash as 40 lower-case hexadecimal digits without separators; FALSE after a trace when
// the hash or its text cannot be had.
BOOL CertGetCertificateThumbprint(PCCERT_CONTEXT cert, CStringA& out);

#endif
