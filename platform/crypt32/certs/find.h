// Search criteria of CertFindCertificateInStore and CertFindCRLInStore.
#ifndef TESSARIN_PLATFORM_CRYPT32_CERTS_FIND_H
#define TESSARIN_PLATFORM_CRYPT32_CERTS_FIND_H

#include "platform/crypt32/certs/objects.h"

namespace tessarin::crypt32 {

// False with E_INVALIDARG for a find type this stand-in does not know or a missing parameter.
bool ValidCertFind(DWORD findType, const void* para);
bool MatchCert(CertObject* c, DWORD findType, DWORD findFlags, const void* para);

bool ValidCrlFind(DWORD findType, const void* para);
bool MatchCrl(CrlObject* c, DWORD findType, DWORD findFlags, const void* para);

// The same CRL for store purposes: same issuer and the same scope (issuing distribution point, delta or base).
bool SameCrlScope(const CrlObject* a, const CrlObject* b);

}  // namespace tessarin::crypt32

#endif
