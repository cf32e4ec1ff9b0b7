/*
 * Resolves a digest URI in two steps: the GOST table has to know it, then the engine's registered
 * list has to hold it. The output is written only on S_OK.
 */
#include "xades/GostTransforms.h"

#include "support/GostAlgorithms.h"

HRESULT GetDigestTransformByHref(const CStringA& digestMethod, xmlSecTransformId& transform) {
  // The OID is only tested for emptiness and then dropped.
  CStringA hashOid;
  GetDigestAlgOidFromDigestMethod(digestMethod, hashOid);
  if (hashOid.IsEmpty()) return CRYPT_E_NOT_FOUND;
  const auto* href = reinterpret_cast<const xmlChar*>(digestMethod.GetString());
  const xmlSecTransformId found =
      xmlSecTransformIdListFindByHref(xmlSecTransformIdsGet(), href, xmlSecTransformUsageDigestMethod);
  if (found == xmlSecTransformIdUnknown) return CRYPT_E_NOT_FOUND;
  transform = found;
  return S_OK;
}
