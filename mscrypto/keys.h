/* Keys assembled from key data, shared by the application layer and the keys store. Internal to the engine. */
#ifndef TESSARIN_MSCRYPTO_KEYS_H
#define TESSARIN_MSCRYPTO_KEYS_H

#include "mscrypto/crypto.h"

/* A new key whose value is value and which carries x509Data; both are consumed, also on failure. Failures are
 * reported as the caller's (see errors.h) with object as the report's object (may be NULL). */
xmlSecKeyPtr xmlSecMSCryptoKeyCreateFromData(const char* xmlSecMSCryptoReportAs, const char* object,
                                             xmlSecKeyDataPtr value, xmlSecKeyDataPtr x509Data);

#endif
