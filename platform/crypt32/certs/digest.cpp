/*
 * Finds hash algorithms by ALG_ID or CNG name and computes digests, calling for the GOST engine
 * before the computation; an unknown id and a failed computation both end as NTE_BAD_ALGID.
 */
#include "platform/crypt32/certs/digest.h"

#include "platform/core/digests.h"
#include "platform/core/runtime/gost_engine.h"

namespace tessarin::crypt32 {

bool Digest(ALG_ID alg, der::View data, der::Bytes& out) {
  const core::DigestAlgorithm* digest = core::FindDigestByAlgId(alg);
  platform::GostEngine();
  if (!digest || !core::ComputeDigest(*digest, data, out)) {
    SetLastError(DWORD(NTE_BAD_ALGID));
    return false;
  }
  return true;
}

ALG_ID AlgIdOfCngHash(const char16_t* name) {
  const core::DigestAlgorithm* digest = name ? core::FindDigestByCngName(name) : nullptr;
  return digest ? digest->algId : 0;
}

}  // namespace tessarin::crypt32
