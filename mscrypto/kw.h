/* The transform around the engine's symmetric key wraps (AES, RFC 3394; Triple DES, RFC 3217): the context, key
 * requirement and key setting, the execution that collects the input and wraps or unwraps it at the end, and the
 * one cipher step both wraps are built from. Internal to the engine. */
#ifndef TESSARIN_MSCRYPTO_KW_H
#define TESSARIN_MSCRYPTO_KW_H

#include <xmlsec/buffer.h>
#include <xmlsec/transforms.h>

#include "mscrypto/crypto.h"

/* The context after xmlsec's transform record. The SHA-1 fields serve the Triple DES wrap only. */
typedef struct _xmlSecMSCryptoKWCtx {
  ALG_ID algorithmIdentifier;
  const xmlSecMSCryptoProviderInfo* providers;
  ALG_ID sha1AlgorithmIdentifier;
  const xmlSecMSCryptoProviderInfo* sha1Providers;
  xmlSecKeyDataId keyId;
  xmlSecSize keySize;
  HCRYPTPROV cryptProvider; /* the cipher's provider; it holds pubPrivKey */
  HCRYPTPROV sha1CryptProvider;
  HCRYPTKEY pubPrivKey; /* the exponent-one key that imports the wrapping key */
  xmlSecBuffer keyBuffer; /* the wrapping key's bytes */
} xmlSecMSCryptoKWCtx;

#define XMLSEC_MSCRYPTO_KW_SIZE (sizeof(xmlSecTransform) + sizeof(xmlSecMSCryptoKWCtx))

/* A wrap or unwrap over whole input: writes into out (outSize bytes of room) and returns the output length, or -1
 * after a report. */
typedef int (*xmlSecMSCryptoKWCodeMethod)(xmlSecMSCryptoKWCtx* ctx, const xmlSecByte* in, xmlSecSize inSize,
                                          xmlSecByte* out, xmlSecSize outSize);

/* What distinguishes one wrap family in the shared execution. */
typedef struct _xmlSecMSCryptoKWFamily {
  xmlSecMSCryptoKWCodeMethod encode;
  xmlSecMSCryptoKWCodeMethod decode;
  const char* encodeName;
  const char* decodeName;
  xmlSecSize encodeRoom; /* output room beyond the input size */
  xmlSecSize decodeRoom;
  int exactKeySize; /* the key buffer must hold exactly keySize bytes when executing */
} xmlSecMSCryptoKWFamily;

/* A key wrap klass with the family's methods; usage encryption method, xmlsec's default data type, push and pop. */
xmlSecTransformKlass xmlSecMSCryptoKWKlass(const char* name, const xmlChar* href, xmlSecTransformInitializeMethod initialize,
                                           xmlSecTransformFinalizeMethod finalize,
                                           xmlSecTransformSetKeyRequirementsMethod setKeyReq,
                                           xmlSecTransformSetKeyMethod setKey, xmlSecTransformExecuteMethod execute);

xmlSecMSCryptoKWCtx* xmlSecMSCryptoKWGetCtx(xmlSecTransformPtr transform);

/* The steps every family shares; failures are reported as the caller's (see errors.h). SetUp zeroes the context,
 * fills its identifiers and makes the empty key buffer; the family acquires its providers afterwards. */
int xmlSecMSCryptoKWSetUp(const char* xmlSecMSCryptoReportAs, xmlSecTransformPtr transform, ALG_ID algId,
                          const xmlSecMSCryptoProviderInfo* providers, xmlSecKeyDataId keyId, xmlSecSize keySize);
void xmlSecMSCryptoKWRelease(xmlSecTransformPtr transform);
int xmlSecMSCryptoKWSetKeyReqShared(const char* xmlSecMSCryptoReportAs, xmlSecTransformPtr transform,
                                    xmlSecKeyReqPtr keyReq);
int xmlSecMSCryptoKWSetKeyShared(const char* xmlSecMSCryptoReportAs, xmlSecTransformPtr transform, xmlSecKeyPtr key);
int xmlSecMSCryptoKWExecuteShared(const char* xmlSecMSCryptoReportAs, xmlSecTransformPtr transform, int last,
                                  xmlSecTransformCtxPtr transformCtx, const xmlSecMSCryptoKWFamily* family);

/* The cipher step both wraps use: imports the key buffer afresh into the cipher provider, sets the IV when one is
 * given (a key left as imported runs CBC from an all-zero IV, so one block is the raw block cipher), copies inSize
 * bytes of in to out and encrypts or decrypts them there (never final), and destroys the key. Returns inSize, or
 * -1 after a report. */
int xmlSecMSCryptoKWCipher(const char* xmlSecMSCryptoReportAs, xmlSecMSCryptoKWCtx* ctx, int encrypt,
                           const xmlSecByte* iv, xmlSecSize ivSize, const xmlSecByte* in, xmlSecSize inSize,
                           xmlSecByte* out, xmlSecSize outSize);

#endif
