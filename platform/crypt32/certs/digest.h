// Digests of encoded objects (thumbprints, key identifiers, CryptHashCertificate) over OpenSSL and the GOST engine.
#ifndef TESSARIN_PLATFORM_CRYPT32_CERTS_DIGEST_H
#define TESSARIN_PLATFORM_CRYPT32_CERTS_DIGEST_H

#include "platform/core/der.h"
#include "wincrypt.h"

namespace tessarin::crypt32 {

// The digest of `data` with the hash algorithm `alg` (MD5, SHA-1, SHA-2, GOST R 34.11-94, GOST R 34.11-2012).
// False with NTE_BAD_ALGID for anything else.
bool Digest(ALG_ID alg, der::View data, der::Bytes& out);
// The ALG_ID of a CNG hash name ("SHA1", "SHA256", ...), 0 when unknown.
ALG_ID AlgIdOfCngHash(const char16_t* name);

}  // namespace tessarin::crypt32

#endif
