/*
 * Judges a responder by the first simple chain of its chain context: any authority that
 * AuthorityForCertId finds for the CertID gives TRUE, while none, or a missing or empty chain,
 * gives FALSE.
 */
#include "tessarin/ocsp/OcspAuthorization.h"

#include "platform/bridge/internal_bridge.h"
#include "platform/core/ocsp_responder.h"

extern "C" BOOL WINAPI IsOCSPAuthorized(PCCERT_CHAIN_CONTEXT pResponderChain, const OCSP_CERT_ID* pCertId) {
  if (!pResponderChain || !pCertId || pResponderChain->cChain == 0 || !pResponderChain->rgpChain ||
      !pResponderChain->rgpChain[0])
    return FALSE;
  tessarin_internal_gost_engine();  // GOST CertIDs hash with the engine's digests
  return tessarin::core::AuthorityForCertId(*pResponderChain->rgpChain[0], *pCertId) !=
                 tessarin::core::ResponderAuthority::None
             ? TRUE
             : FALSE;
}
