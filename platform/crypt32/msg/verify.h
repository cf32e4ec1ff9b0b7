// Signature verification of one signer of a decoded signed-data message.
#ifndef TESSARIN_PLATFORM_CRYPT32_MSG_VERIFY_H
#define TESSARIN_PLATFORM_CRYPT32_MSG_VERIFY_H

#include <wincrypt.h>

#include "platform/core/openssl_ptr.h"
#include "platform/crypt32/msg/message.h"

namespace tessarin::platform::msg {

// The public key of a SubjectPublicKeyInfo record, or of a certificate's encoding; nullptr when unusable.
core::PkeyPtr KeyFromPublicKeyInfo(const CERT_PUBLIC_KEY_INFO& info);
core::PkeyPtr KeyFromCertificate(PCCERT_CONTEXT cert);

// S_OK when the signer's signature verifies under key: with signed attributes, the messageDigest attribute must
// equal the digest of the content and the content-type attribute the content's type; then the signature covers
// the attributes' SET OF encoding, otherwise the content itself. NTE_BAD_SIGNATURE, CRYPT_E_HASH_VALUE,
// CRYPT_E_AUTH_ATTR_MISSING, CRYPT_E_UNKNOWN_ALGO otherwise.
HRESULT VerifySigner(const SignedMessage& body, const SignerInfo& signer, EVP_PKEY* key);

// True when the certificate (DER) is the one the signer identifier names.
bool SignerIdMatches(const SignerInfo& signer, PCCERT_CONTEXT cert);

}  // namespace tessarin::platform::msg

#endif
