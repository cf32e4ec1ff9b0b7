// The OCSP client library's judgement of a responder's authority for a certificate identifier, handed to the OCSP
// responder chain policy through its extra parameter record.
#ifndef TESSARIN_OCSP_OCSP_AUTHORIZATION_H
#define TESSARIN_OCSP_OCSP_AUTHORIZATION_H

#include <wincrypt_chain.h>

// TRUE when the responder whose chain is given may answer for the identifier: it is the issuing CA itself (its
// subject name and public key hash to the identifier's issuer hashes), or the next certificate of its chain is that
// CA (RFC 6960 section 4.2.2.2). FALSE for NULL arguments, an unknown hash algorithm or any other certificate.
// Its type is PFN_TESSARIN_IS_OCSP_AUTHORIZED.
extern "C" __attribute__((visibility("default"))) BOOL WINAPI IsOCSPAuthorized(PCCERT_CHAIN_CONTEXT pResponderChain,
                                                                               const OCSP_CERT_ID* pCertId);

#endif
