// Revocation checking of one chain element from CRLs: those in the build's stores first, then those at the
// certificate's CRL distribution points.
#ifndef TESSARIN_PLATFORM_CRYPT32_CHAIN_REVOCATION_H
#define TESSARIN_PLATFORM_CRYPT32_CHAIN_REVOCATION_H

#include "platform/crypt32/chain/sources.h"

namespace tessarin::platform::chain {

struct RevocationOutcome {
  DWORD trustErrors = 0;       // CERT_TRUST_IS_REVOKED, _REVOCATION_STATUS_UNKNOWN, _IS_OFFLINE_REVOCATION
  DWORD result = 0;            // 0, CRYPT_E_REVOKED, CRYPT_E_NO_REVOCATION_CHECK or CRYPT_E_REVOCATION_OFFLINE
  PCCRL_CONTEXT crl = nullptr;  // the CRL that decided (a reference for the caller), or nullptr
  PCRL_ENTRY entry = nullptr;   // the certificate's entry in it when revoked
};

struct RevocationRequest {
  bool cacheOnly = false;  // distribution points: the URL cache only
  DWORD timeoutMs = kDefaultUrlTimeoutMs;
};

// Checks subject against CRLs of issuer (nullptr: no issuer known, so the status is unknown). A CRL counts when its
// issuer name is the issuer's subject, it is not a delta CRL, its signature verifies under the issuer's key and it
// is current (this update not in the future, next update present and not past).
RevocationOutcome CheckRevocation(const ChainCert& subject, const ChainCert* issuer, const Sources& sources,
                                  const RevocationRequest& request);

}  // namespace tessarin::platform::chain

#endif
