/* The context shared by the rsa, dsa and gost2001 key data: a provider and a key in reference-counted holders
 * (duplicates share the CryptoAPI handles), the certificate the key came from, the klass's provider list, the key
 * spec and the key type. Internal to the engine. */
#ifndef TESSARIN_MSCRYPTO_CERTKEYS_H
#define TESSARIN_MSCRYPTO_CERTKEYS_H

#include "mscrypto/crypto.h"

TESSARIN_BEGIN_DECLS

struct xmlSecMSCryptoProviderHolder;
struct xmlSecMSCryptoKeyHolder;

typedef struct _xmlSecMSCryptoKeyDataCtx {
  struct xmlSecMSCryptoProviderHolder* provider;
  struct xmlSecMSCryptoKeyHolder* key;
  PCCERT_CONTEXT pCert;
  const xmlSecMSCryptoProviderInfo* providers;
  DWORD dwKeySpec;
  xmlSecKeyDataType type;
} xmlSecMSCryptoKeyDataCtx, *xmlSecMSCryptoKeyDataCtxPtr;

#define xmlSecMSCryptoKeyDataSize (sizeof(xmlSecKeyData) + sizeof(xmlSecMSCryptoKeyDataCtx))
#define xmlSecMSCryptoKeyDataGetCtx(data) \
  ((xmlSecMSCryptoKeyDataCtxPtr)(((xmlSecByte*)(data)) + sizeof(xmlSecKeyData)))

/* Klass operations shared by rsa, dsa and gost2001. */
int xmlSecMSCryptoKeyDataInitialize(xmlSecKeyDataPtr data, const xmlSecMSCryptoProviderInfo* providers);
int xmlSecMSCryptoKeyDataDuplicate(xmlSecKeyDataPtr dst, xmlSecKeyDataPtr src);
void xmlSecMSCryptoKeyDataFinalize(xmlSecKeyDataPtr data);
xmlSecSize xmlSecMSCryptoKeyDataGetSize(xmlSecKeyDataPtr data);
xmlSecKeyDataType xmlSecMSCryptoKeyDataGetType(xmlSecKeyDataPtr data);

TESSARIN_END_DECLS

#endif
