// The crypto engine's digest transform for a GOST digest-method URI of the signature layer's tables.
#ifndef TESSARIN_XADES_GOST_TRANSFORMS_H
#define TESSARIN_XADES_GOST_TRANSFORMS_H

#include <windows.h>

#include <xmlsec/transforms.h>

#include "platform/atl/CStringA.h"

// S_OK with the transform registered under exactly that URI; CRYPT_E_NOT_FOUND for a URI outside the GOST table
// (SHA digests included, although the engine registers them).
HRESULT GetDigestTransformByHref(const CStringA& digestMethod, xmlSecTransformId& transform);

#endif
