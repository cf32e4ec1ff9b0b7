/*
 * The OID gives an ALG_ID, the ALG_ID gives a provider, and the provider computes the hash. Each
 * step needs the result of the one before it. A failure throws, and the holders release whatever
 * was acquired.
 */
#include "support/HashBlobByOid.h"

#include <wincrypt.h>

#include "platform/atl/exceptions.h"
#include "support/HandleHolders.h"
#include "support/OidInfo.h"
#include "support/ProviderSearch.h"

namespace {

void Check(BOOL ok) {
  if (!ok) AtlThrowLastWin32();
}

}  // namespace

Tessarin::CBlob HashBlobByOid(const Tessarin::CBlob& data, const std::string& hashOid) {
  if (hashOid.empty()) AtlThrow(E_INVALIDARG);
  PCCRYPT_OID_INFO info = FindOidInfo(CRYPT_OID_INFO_OID_KEY, hashOid.c_str(), 0);
  if (!info || info->Algid == 0) AtlThrow(E_INVALIDARG);
  ALG_ID algId = info->Algid;
  // A cipher OID can have an ALG_ID too; looking it up again in the hash group turns it away.
  if (!FindOidInfo(CRYPT_OID_INFO_ALGID_KEY, &algId, CRYPT_HASH_ALG_OID_GROUP_ID)) AtlThrow(E_INVALIDARG);
  CHCryptProv provider(AcquireProviderForAlgIdNoThrow(algId));
  if (!provider) AtlThrow(E_INVALIDARG);

  // Declared after provider, so the hash is destroyed before its provider is released.
  CAutoHash hash([&] {
    HCRYPTHASH created = 0;
    Check(CryptCreateHash(provider, algId, 0, 0, &created));
    return created;
  }());
  Check(CryptHashData(hash, data.pbData(), data.cbData(), 0));
  DWORD size = 0;
  DWORD cb = sizeof size;
  Check(CryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &cb, 0));
  Tessarin::CBlob value(size);
  cb = size;
  Check(CryptGetHashParam(hash, HP_HASHVAL, value.pbData(), &cb, 0));
  value.resize_to(cb);
  return value;
}
