// Who may answer OCSP requests about a certificate (RFC 6960 section 4.2.2.2): the CA that issued it, or a
// responder that this CA issued directly. The CA is the certificate whose subject name and public key hash, under
// the CertID's hash algorithm, to the CertID's issuer hashes.
#ifndef TESSARIN_PLATFORM_CORE_OCSP_RESPONDER_H
#define TESSARIN_PLATFORM_CORE_OCSP_RESPONDER_H

#include "wincrypt_chain.h"

namespace tessarin::core {

enum class ResponderAuthority { None, IssuingCa, Delegated };

// The authority of the responder at the head of chain (then its issuer) for id; None also for a hash algorithm
// outside the digest table. GOST CertIDs need OpenSSL started with the GOST engine.
ResponderAuthority AuthorityForCertId(const CERT_SIMPLE_CHAIN& chain, const OCSP_CERT_ID& id);

}  // namespace tessarin::core

#endif
