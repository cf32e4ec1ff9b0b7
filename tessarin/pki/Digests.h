// Message digests by OID for imprints and certificate identifiers, over the GOST engine and OpenSSL.
#ifndef TESSARIN_PKI_DIGESTS_H
#define TESSARIN_PKI_DIGESTS_H

#include <openssl/evp.h>

#include <windows.h>

#include <string>
#include <vector>

namespace Tessarin::PKI::Detail {

// The digest of a dotted OID (GOST R 34.11-94, 34.11-2012-256/512, SHA-1, SHA-2), or NTE_BAD_ALGID thrown.
const EVP_MD* DigestByOid(const std::string& oid);
// The dotted OID of an OpenSSL object.
std::string OidText(const ASN1_OBJECT* object);
// The hash of data; GOST R 34.11-94 of the empty message gets its standard value (the engine's is wrong).
std::vector<BYTE> Hash(const EVP_MD* md, const BYTE* data, size_t cb);

}  // namespace Tessarin::PKI::Detail

#endif
