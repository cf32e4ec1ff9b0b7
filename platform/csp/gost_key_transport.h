// GostR3410-KeyTransport (RFC 4490 section 4.2) with an ephemeral sender key:
//   SEQUENCE { SEQUENCE { encryptedKey OCTET STRING (32), macKey OCTET STRING (4) },
//              [0] IMPLICIT SEQUENCE { encryptionParamSet OID, ephemeralPublicKey [0] IMPLICIT SubjectPublicKeyInfo,
//                                      ukm OCTET STRING (8) } }
// The KEK is VKO of the ephemeral and the recipient key with the UKM (GOST R 34.11-94 for 2001 keys, the 256-bit
// GOST R 34.11-2012 for 2012 keys); the content key is wrapped as RFC 4357 prescribes.
#ifndef TESSARIN_PLATFORM_CSP_GOST_KEY_TRANSPORT_H
#define TESSARIN_PLATFORM_CSP_GOST_KEY_TRANSPORT_H

#include <vector>

#include "platform/csp/csp_util.h"

namespace tessarin::csp {

// Wraps a 32-byte content key for the recipient's public key (wrap S-box 1.2.643.2.2.31.1 for 2001 keys,
// 1.2.643.7.1.2.5.1.1 for 2012 keys) and gives the DER KeyTransport.
DWORD GostKeyTransportEncrypt(EVP_PKEY* recipient, const SecretBytes& cek, std::vector<BYTE>* der);

// Checks the DER strictly (the exact shape above, the field lengths, a known S-box, an ephemeral key of the
// recipient's kind and parameters, nothing after the end) and unwraps the content key with the recipient's private
// key. NTE_BAD_DATA for malformed input or a MAC mismatch, NTE_BAD_PUBLIC_KEY for an unusable ephemeral key.
DWORD GostKeyTransportDecrypt(EVP_PKEY* recipient, const BYTE* der, size_t len, SecretBytes* cek);

}  // namespace tessarin::csp

#endif
