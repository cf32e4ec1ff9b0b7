/* Keys assembled from key data, shared by the application layer and the keys store. Internal to the engine. */
#ifndef TESSARIN_MSCRYPTO_KEYS_H
#define TESSARIN_MSCRYPTO_KEYS_H

#include "mscrypto/crypto.h"

/* A new key whose value is value and which carries x509Data; both are consumed, also on failure. Failures are
 * reported as the caller's (see errors.h) with object as the report's object (may be NULL). */
xmlSecKeyPtr xmlSecMSCryptoKeyCreateFromData(const char* xmlSecMSCryptoReportAs, const char* object,
                                             xmlSecKeyDataPtr value, xmlSecKeyDataPtr x509Data);

/* Fills what a transform asks of its key for its operation: the key data klass, the usage the operation names, and
 * the kind of key: a symmetric key, or for an asymmetric algorithm the private key to sign or decrypt and the public
 * key to verify or encrypt. keyBits 0 asks for no particular size. */
inline void xmlSecMSCryptoKeyReqForOperation(xmlSecKeyReqPtr keyReq, xmlSecTransformOperation operation,
                                             xmlSecKeyDataId keyId, bool symmetric, xmlSecSize keyBits) {
  keyReq->keyId = keyId;
  switch (operation) {
    case xmlSecTransformOperationSign:
      keyReq->keyUsage = xmlSecKeyUsageSign;
      break;
    case xmlSecTransformOperationVerify:
      keyReq->keyUsage = xmlSecKeyUsageVerify;
      break;
    case xmlSecTransformOperationEncrypt:
      keyReq->keyUsage = xmlSecKeyUsageEncrypt;
      break;
    default:
      keyReq->keyUsage = xmlSecKeyUsageDecrypt;
      break;
  }
  const bool privateKey = operation == xmlSecTransformOperationSign || operation == xmlSecTransformOperationDecrypt;
  keyReq->keyType = symmetric ? xmlSecKeyDataTypeSymmetric
                              : (privateKey ? xmlSecKeyDataTypePrivate : xmlSecKeyDataTypePublic);
  keyReq->keyBitsSize = keyBits;
}

#endif
