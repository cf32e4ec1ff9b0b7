// Helpers shared by the structure decoders: blobs, OID strings and algorithm identifiers written into a
// FlatBuffer.
#ifndef TESSARIN_PLATFORM_CRYPT32_CERTS_DECODE_HELPERS_H
#define TESSARIN_PLATFORM_CRYPT32_CERTS_DECODE_HELPERS_H

#include <cstddef>
#include <string>

#include "platform/core/der.h"
#include "platform/core/oid.h"
#include "platform/crypt32/certs/flat_buffer.h"
#include "wincrypt.h"

namespace tessarin::crypt32 {

inline bool DecodeFail(HRESULT e) {
  SetLastError(DWORD(e));
  return false;
}

// A CRYPT_DATA_BLOB at `at` holding a copy of `bytes`.
inline void PutBlob(FlatBuffer& f, size_t at, der::View bytes) {
  f.Write(at, CRYPT_DATA_BLOB{DWORD(bytes.size()), nullptr});
  if (!bytes.empty()) f.Link(at + offsetof(CRYPT_DATA_BLOB, pbData), f.Put(bytes));
}

// The pointer field at `field` pointing at the dotted text of an OID's content octets.
inline bool PutOid(FlatBuffer& f, size_t field, der::View content) {
  std::string text;
  if (!der::OidToText(content, text)) return DecodeFail(CRYPT_E_ASN1_CORRUPT);
  f.Link(field, f.PutString(text));
  return true;
}

// A CRYPT_ALGORITHM_IDENTIFIER at `at` from the DER AlgorithmIdentifier `alg` (its value).
inline bool PutAlgorithm(FlatBuffer& f, size_t at, der::View alg) {
  der::Reader r(alg);
  der::Tlv oid, params;
  if (!r.Expect(der::kOid, oid)) return DecodeFail(r.error());
  f.Write(at, CRYPT_ALGORITHM_IDENTIFIER{});
  if (!PutOid(f, at + offsetof(CRYPT_ALGORITHM_IDENTIFIER, pszObjId), oid.value)) return false;
  if (r.AtEnd()) return true;
  if (!r.Next(params) || !r.AtEnd()) return DecodeFail(r.ok() ? CRYPT_E_ASN1_CORRUPT : r.error());
  PutBlob(f, at + offsetof(CRYPT_ALGORITHM_IDENTIFIER, Parameters), params.whole);
  return true;
}

}  // namespace tessarin::crypt32

#endif
