// HashBlobByOid: the hash of a byte blob under the hash algorithm that an OID names, computed by a provider that
// implements it.
#ifndef TESSARIN_SUPPORT_HASH_BLOB_BY_OID_H
#define TESSARIN_SUPPORT_HASH_BLOB_BY_OID_H

#include <string>

#include "tessarin/base/Blob.h"

// Throws E_INVALIDARG for an empty, unknown or non-hash OID or one no provider implements, and the last error of a
// failing hash call.
Tessarin::CBlob HashBlobByOid(const Tessarin::CBlob& data, const std::string& hashOid);

#endif
