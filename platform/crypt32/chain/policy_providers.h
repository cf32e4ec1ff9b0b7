// The platform's three chain-policy providers (signer, time-stamp authority, OCSP responder); see wincrypt_chain.h
// for what each one checks. Each returns FALSE with the last error set only when the call itself is malformed.
#ifndef TESSARIN_PLATFORM_CRYPT32_CHAIN_POLICY_PROVIDERS_H
#define TESSARIN_PLATFORM_CRYPT32_CHAIN_POLICY_PROVIDERS_H

#include <wincrypt.h>

namespace tessarin::platform::policy {

using Provider = BOOL (*)(PCCERT_CHAIN_CONTEXT chain, const CERT_CHAIN_POLICY_PARA* para,
                          PCERT_CHAIN_POLICY_STATUS status);

BOOL VerifySigner(PCCERT_CHAIN_CONTEXT chain, const CERT_CHAIN_POLICY_PARA* para, PCERT_CHAIN_POLICY_STATUS status);
BOOL VerifyTimeStampAuthority(PCCERT_CHAIN_CONTEXT chain, const CERT_CHAIN_POLICY_PARA* para,
                              PCERT_CHAIN_POLICY_STATUS status);
BOOL VerifyOcspResponder(PCCERT_CHAIN_CONTEXT chain, const CERT_CHAIN_POLICY_PARA* para,
                         PCERT_CHAIN_POLICY_STATUS status);

}  // namespace tessarin::platform::policy

#endif
