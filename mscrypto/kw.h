/* The symmetric key wraps (AES, RFC 3394, in kw_aes.cpp; Triple DES, RFC 3217, in kw_des.cpp) and what they share:
 * the context, and the one cipher step both wraps are built from. The transform around them is in kw.cpp.
 * Internal to the engine. */
#ifndef TESSARIN_MSCRYPTO_KW_H
#define TESSARIN_MSCRYPTO_KW_H

#include <xmlsec/buffer.h>
#include <xmlsec/transforms.h>

#include "mscrypto/crypto.h"

struct _xmlSecMSCryptoKWFamily;

/* The context after xmlsec's transform record. The SHA-1 fields serve the Triple DES wrap only. */
typedef struct _xmlSecMSCryptoKWCtx {
  const struct _xmlSecMSCryptoKWFamily* family;
  ALG_ID algorithmIdentifier;
  ALG_ID sha1AlgorithmIdentifier;
  xmlSecKeyDataId keyId;
  xmlSecSize keySize;
  HCRYPTPROV cryptProvider; /* the cipher's provider; it holds pubPrivKey */
  HCRYPTPROV sha1CryptProvider;
  HCRYPTKEY pubPrivKey; /* the exponent-one key that imports the wrapping key */
  xmlSecBuffer keyBuffer; /* the wrapping key's bytes */
} xmlSecMSCryptoKWCtx;

/* A wrap or unwrap over whole input: writes into out (outSize bytes of room) and returns the output length, or -1
 * after a report. */
typedef int (*xmlSecMSCryptoKWCodeMethod)(xmlSecMSCryptoKWCtx* ctx, const xmlSecByte* in, xmlSecSize inSize,
                                          xmlSecByte* out, xmlSecSize outSize);

/* One wrap algorithm as the transform drives it. */
typedef struct _xmlSecMSCryptoKWFamily {
  xmlSecMSCryptoKWCodeMethod encode;
  xmlSecMSCryptoKWCodeMethod decode;
  const char* encodeName;
  const char* decodeName;
  xmlSecSize encodeRoom; /* output room beyond the input size */
  xmlSecSize decodeRoom;
  int exactKeySize; /* the key buffer must hold exactly keySize bytes when executing */
} xmlSecMSCryptoKWFamily;

extern const xmlSecMSCryptoKWFamily xmlSecMSCryptoKWAesFamily;
extern const xmlSecMSCryptoKWFamily xmlSecMSCryptoKWDes3Family;

/* The cipher step both wraps use: imports the key buffer afresh into the cipher provider, sets the IV when one is
 * given (a key left as imported runs CBC from an all-zero IV, so one block is the raw block cipher), copies inSize
 * bytes of in to out and encrypts or decrypts them there (never final), and destroys the key. Returns inSize, or
 * -1 after a report as the caller's (see errors.h). */
int xmlSecMSCryptoKWCipher(const char* xmlSecMSCryptoReportAs, xmlSecMSCryptoKWCtx* ctx, int encrypt,
                           const xmlSecByte* iv, xmlSecSize ivSize, const xmlSecByte* in, xmlSecSize inSize,
                           xmlSecByte* out, xmlSecSize outSize);

#endif
