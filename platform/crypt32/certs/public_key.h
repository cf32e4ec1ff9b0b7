// CERT_PUBLIC_KEY_INFO as DER and as an OpenSSL key.
#ifndef TESSARIN_PLATFORM_CRYPT32_CERTS_PUBLIC_KEY_H
#define TESSARIN_PLATFORM_CRYPT32_CERTS_PUBLIC_KEY_H

#include <openssl/types.h>

#include "platform/core/der.h"
#include "wincrypt.h"

namespace tessarin::crypt32 {

struct CertObject;

// The DER SubjectPublicKeyInfo; false when the OID is not an OID.
bool EncodeSpki(const CERT_PUBLIC_KEY_INFO& info, der::Bytes& out);
// The key as OpenSSL sees it (GOST keys through the engine); nullptr with NTE_BAD_PUBLIC_KEY when unusable.
EVP_PKEY* ToEvpKey(const CERT_PUBLIC_KEY_INFO& info);
// Verifies a signed structure SEQUENCE { toBeSigned, AlgorithmIdentifier, BIT STRING } with `key`; the last error
// says why it failed (NTE_BAD_SIGNATURE, NTE_BAD_ALGID, CRYPT_E_ASN1_*).
bool VerifySigned(der::View signedBlob, const CERT_PUBLIC_KEY_INFO& key);
// The same with the public key of `issuer`, decoded once with the context (its parsed form) rather than per call.
bool VerifySigned(der::View signedBlob, CertObject* issuer);

}  // namespace tessarin::crypt32

#endif
