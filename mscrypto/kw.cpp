// The transform around the symmetric key wraps: key requirement and key setting, the execution that collects the
// whole input and hands it to the family's wrap or unwrap at the end, and the cipher step under a freshly imported
// wrapping key.
#include "mscrypto/kw.h"

#include <cstring>

#include <xmlsec/keys.h>

#include "mscrypto/errors.h"

xmlSecTransformKlass xmlSecMSCryptoKWKlass(const char* name, const xmlChar* href, xmlSecTransformInitializeMethod initialize,
                                           xmlSecTransformFinalizeMethod finalize,
                                           xmlSecTransformSetKeyRequirementsMethod setKeyReq,
                                           xmlSecTransformSetKeyMethod setKey, xmlSecTransformExecuteMethod execute) {
  return {
      .klassSize = sizeof(xmlSecTransformKlass),
      .objSize = XMLSEC_MSCRYPTO_KW_SIZE,
      .name = BAD_CAST name,
      .href = href,
      .usage = xmlSecTransformUsageEncryptionMethod,
      .initialize = initialize,
      .finalize = finalize,
      .readNode = nullptr,
      .writeNode = nullptr,
      .setKeyReq = setKeyReq,
      .setKey = setKey,
      .verify = nullptr,
      .getDataType = xmlSecTransformDefaultGetDataType,
      .pushBin = xmlSecTransformDefaultPushBin,
      .popBin = xmlSecTransformDefaultPopBin,
      .pushXml = nullptr,
      .popXml = nullptr,
      .execute = execute,
      .reserved0 = nullptr,
      .reserved1 = nullptr,
  };
}

xmlSecMSCryptoKWCtx* xmlSecMSCryptoKWGetCtx(xmlSecTransformPtr transform) {
  return reinterpret_cast<xmlSecMSCryptoKWCtx*>(reinterpret_cast<xmlSecByte*>(transform) + sizeof(xmlSecTransform));
}

int xmlSecMSCryptoKWSetUp(const char* xmlSecMSCryptoReportAs, xmlSecTransformPtr transform, ALG_ID algId,
                          const xmlSecMSCryptoProviderInfo* providers, xmlSecKeyDataId keyId, xmlSecSize keySize) {
  xmlSecMSCryptoKWCtx* ctx = xmlSecMSCryptoKWGetCtx(transform);
  std::memset(ctx, 0, sizeof *ctx);
  ctx->algorithmIdentifier = algId;
  ctx->providers = providers;
  ctx->keyId = keyId;
  ctx->keySize = keySize;
  if (xmlSecBufferInitialize(&ctx->keyBuffer, 0) < 0) {
    xmlSecMSCryptoInternalError("xmlSecBufferInitialize", xmlSecTransformGetName(transform));
    return -1;
  }
  return 0;
}

// Keys go before the providers they live in.
void xmlSecMSCryptoKWRelease(xmlSecTransformPtr transform) {
  xmlSecMSCryptoKWCtx* ctx = xmlSecMSCryptoKWGetCtx(transform);
  if (ctx->pubPrivKey != 0) CryptDestroyKey(ctx->pubPrivKey);
  if (ctx->cryptProvider != 0) CryptReleaseContext(ctx->cryptProvider, 0);
  if (ctx->sha1CryptProvider != 0) CryptReleaseContext(ctx->sha1CryptProvider, 0);
  xmlSecBufferFinalize(&ctx->keyBuffer);
  std::memset(ctx, 0, sizeof *ctx);
}

int xmlSecMSCryptoKWSetKeyReqShared(const char* xmlSecMSCryptoReportAs, xmlSecTransformPtr transform,
                                    xmlSecKeyReqPtr keyReq) {
  xmlSecAssert2(transform->operation == xmlSecTransformOperationEncrypt ||
                    transform->operation == xmlSecTransformOperationDecrypt,
                -1);
  xmlSecAssert2(keyReq != nullptr, -1);
  const xmlSecMSCryptoKWCtx* ctx = xmlSecMSCryptoKWGetCtx(transform);
  xmlSecAssert2(ctx->cryptProvider != 0, -1);
  keyReq->keyId = ctx->keyId;
  keyReq->keyType = xmlSecKeyDataTypeSymmetric;
  keyReq->keyUsage =
      transform->operation == xmlSecTransformOperationEncrypt ? xmlSecKeyUsageEncrypt : xmlSecKeyUsageDecrypt;
  keyReq->keyBitsSize = 8 * ctx->keySize;
  return 0;
}

// Longer key data is accepted; its first keySize bytes are the wrapping key.
int xmlSecMSCryptoKWSetKeyShared(const char* xmlSecMSCryptoReportAs, xmlSecTransformPtr transform, xmlSecKeyPtr key) {
  xmlSecAssert2(key != nullptr, -1);
  xmlSecMSCryptoKWCtx* ctx = xmlSecMSCryptoKWGetCtx(transform);
  xmlSecAssert2(xmlSecKeyDataCheckId(xmlSecKeyGetValue(key), ctx->keyId), -1);
  xmlSecBufferPtr buffer = xmlSecKeyDataBinaryValueGetBuffer(xmlSecKeyGetValue(key));
  xmlSecAssert2(buffer != nullptr, -1);
  const xmlSecSize size = xmlSecBufferGetSize(buffer);
  if (size < ctx->keySize) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_KEY_DATA_SIZE, xmlSecTransformGetName(transform), nullptr,
                             "invalid key data size: actual=%ld and expected=%ld", static_cast<long>(size),
                             static_cast<long>(ctx->keySize));
    return -1;
  }
  if (xmlSecBufferSetData(&ctx->keyBuffer, xmlSecBufferGetData(buffer), ctx->keySize) < 0) {
    xmlSecMSCryptoInternalError2("xmlSecBufferSetData", xmlSecTransformGetName(transform), "size=%d",
                                 static_cast<int>(ctx->keySize));
    return -1;
  }
  return 0;
}

namespace {

// At the last input: wraps or unwraps the whole input into the output and consumes it.
int CodeWholeInput(const char* xmlSecMSCryptoReportAs, xmlSecTransformPtr transform,
                   const xmlSecMSCryptoKWFamily* family) {
  xmlSecMSCryptoKWCtx* ctx = xmlSecMSCryptoKWGetCtx(transform);
  xmlSecBufferPtr in = &transform->inBuf;
  xmlSecBufferPtr out = &transform->outBuf;
  const char* name = reinterpret_cast<const char*>(xmlSecTransformGetName(transform));
  const bool encrypt = transform->operation == xmlSecTransformOperationEncrypt;
  const xmlSecSize inSize = xmlSecBufferGetSize(in);
  constexpr xmlSecSize kUnit = 8;
  if (inSize % kUnit != 0) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_NOT_IMPLEMENTED, name, nullptr,
                             "invalid size for '%s': actual=%lu is not a multiple of %lu", "Input data",
                             static_cast<unsigned long>(inSize), static_cast<unsigned long>(kUnit));
    return -1;
  }
  const xmlSecSize room = inSize + (encrypt ? family->encodeRoom : family->decodeRoom);
  if (xmlSecBufferSetMaxSize(out, room) < 0) {
    xmlSecMSCryptoInternalError2("xmlSecBufferSetMaxSize", name, "size=%d", static_cast<int>(room));
    return -1;
  }
  const int outLen = (encrypt ? family->encode : family->decode)(ctx, xmlSecBufferGetData(in), inSize,
                                                                xmlSecBufferGetData(out), room);
  if (outLen < 0) {
    xmlSecMSCryptoInternalError2(encrypt ? family->encodeName : family->decodeName, name, "key=%d,in=%d,out=%d",
                                 static_cast<int>(ctx->keySize), static_cast<int>(inSize), static_cast<int>(room));
    return -1;
  }
  if (xmlSecBufferSetSize(out, static_cast<xmlSecSize>(outLen)) < 0) {
    xmlSecMSCryptoInternalError2("xmlSecBufferSetSize", name, "size=%d", outLen);
    return -1;
  }
  if (xmlSecBufferRemoveHead(in, inSize) < 0) {
    xmlSecMSCryptoInternalError2("xmlSecBufferRemoveHead", name, "size=%d", static_cast<int>(inSize));
    return -1;
  }
  return 0;
}

}  // namespace

int xmlSecMSCryptoKWExecuteShared(const char* xmlSecMSCryptoReportAs, xmlSecTransformPtr transform, int last,
                                  xmlSecTransformCtxPtr transformCtx, const xmlSecMSCryptoKWFamily* family) {
  xmlSecAssert2(transform->operation == xmlSecTransformOperationEncrypt ||
                    transform->operation == xmlSecTransformOperationDecrypt,
                -1);
  xmlSecAssert2(transformCtx != nullptr, -1);
  xmlSecMSCryptoKWCtx* ctx = xmlSecMSCryptoKWGetCtx(transform);
  if (family->exactKeySize) {
    xmlSecAssert2(xmlSecBufferGetSize(&ctx->keyBuffer) == ctx->keySize, -1);
  }
  xmlSecAssert2(xmlSecBufferGetSize(&transform->outBuf) == 0, -1);

  if (transform->status == xmlSecTransformStatusNone) transform->status = xmlSecTransformStatusWorking;
  if (transform->status == xmlSecTransformStatusWorking) {
    if (!last) return 0;  // the input collects until the end
    if (CodeWholeInput(XMLSEC_MSCRYPTO_FUNC, transform, family) < 0) return -1;
    transform->status = xmlSecTransformStatusFinished;
  } else if (transform->status == xmlSecTransformStatusFinished) {
    xmlSecAssert2(xmlSecBufferGetSize(&transform->inBuf) == 0, -1);
  } else {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_STATUS, xmlSecTransformGetName(transform), nullptr,
                             "transformStatus=%d", static_cast<int>(transform->status));
    return -1;
  }
  return 0;
}

namespace {

// The cipher step on an imported key; the caller destroys it.
int CipherWithKey(const char* xmlSecMSCryptoReportAs, HCRYPTKEY cryptKey, int encrypt, const xmlSecByte* iv,
                  xmlSecSize ivSize, const xmlSecByte* in, xmlSecSize inSize, xmlSecByte* out, xmlSecSize outSize) {
  if (iv != nullptr) {
    DWORD bits = 0;
    DWORD len = sizeof bits;
    if (!CryptGetKeyParam(cryptKey, KP_BLOCKLEN, reinterpret_cast<BYTE*>(&bits), &len, 0)) {
      xmlSecMSCryptoError("CryptGetKeyParam", nullptr);
      return -1;
    }
    if (ivSize < bits / 8) {
      xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_SIZE, nullptr, nullptr,
                               "invalid size for '%s': actual=%lu is less than expected=%lu", "ivSize",
                               static_cast<unsigned long>(ivSize), static_cast<unsigned long>(bits / 8));
      return -1;
    }
    if (!CryptSetKeyParam(cryptKey, KP_IV, iv, 0)) {
      xmlSecMSCryptoError("CryptSetKeyParam", nullptr);
      return -1;
    }
  }
  if (out != in) std::memmove(out, in, inSize);
  DWORD len = static_cast<DWORD>(inSize);
  const BOOL ok = encrypt ? CryptEncrypt(cryptKey, 0, FALSE, 0, out, &len, static_cast<DWORD>(outSize))
                          : CryptDecrypt(cryptKey, 0, FALSE, 0, out, &len);
  if (!ok) {
    xmlSecMSCryptoError(encrypt ? "CryptEncrypt" : "CryptDecrypt", nullptr);
    return -1;
  }
  return static_cast<int>(len);
}

}  // namespace

int xmlSecMSCryptoKWCipher(const char* xmlSecMSCryptoReportAs, xmlSecMSCryptoKWCtx* ctx, int encrypt,
                           const xmlSecByte* iv, xmlSecSize ivSize, const xmlSecByte* in, xmlSecSize inSize,
                           xmlSecByte* out, xmlSecSize outSize) {
  xmlSecAssert2(ctx->pubPrivKey != 0, -1);
  xmlSecAssert2(in != nullptr, -1);
  xmlSecAssert2(out != nullptr, -1);
  xmlSecAssert2(inSize > 0, -1);
  xmlSecAssert2(outSize >= inSize, -1);
  HCRYPTKEY cryptKey = 0;
  if (!xmlSecMSCryptoImportPlainSessionBlob(ctx->cryptProvider, ctx->pubPrivKey, ctx->algorithmIdentifier,
                                            xmlSecBufferGetData(&ctx->keyBuffer),
                                            static_cast<DWORD>(xmlSecBufferGetSize(&ctx->keyBuffer)), TRUE,
                                            &cryptKey)) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoImportPlainSessionBlob", nullptr);
    return -1;
  }
  xmlSecAssert2(cryptKey != 0, -1);
  const int result = CipherWithKey(XMLSEC_MSCRYPTO_FUNC, cryptKey, encrypt, iv, ivSize, in, inSize, out, outSize);
  CryptDestroyKey(cryptKey);
  return result;
}
