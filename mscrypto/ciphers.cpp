// Block cipher transforms in CBC mode: AES-128/192/256 and Triple DES over raw key bytes imported into a provider
// of their own (the transform pads the last block as XML Encryption prescribes), and GOST 28147-89 over a duplicate
// of the GOST key data's CSP key (the CSP pads the last block). Output: the IV block, then the cipher text.
#include <cstring>

#include <xmlsec/buffer.h>
#include <xmlsec/keys.h>
#include <xmlsec/strings.h>
#include <xmlsec/transforms.h>

#include "mscrypto/crypto.h"
#include "mscrypto/errors.h"
#include "mscrypto/keys.h"
#include "mscrypto/names.h"

namespace {

struct BlockCipherCtx {
  ALG_ID algorithmIdentifier;
  const xmlSecMSCryptoProviderInfo* providers;
  xmlSecKeyDataId keyId;
  xmlSecSize keySize;
  HCRYPTPROV cryptProvider;
  HCRYPTKEY pubPrivKey;
  HCRYPTKEY cryptKey;
  int ctxInitialized;
};

constexpr xmlSecSize kBlockCipherSize = sizeof(xmlSecTransform) + sizeof(BlockCipherCtx);
// The least input that an update hands to the CSP before the last one (see xmlSecMSCryptoBlockCipherExecute).
constexpr xmlSecSize kUpdateRun = 64 * 1024;

BlockCipherCtx* GetCtx(xmlSecTransformPtr transform) {
  return reinterpret_cast<BlockCipherCtx*>(reinterpret_cast<xmlSecByte*>(transform) + sizeof(xmlSecTransform));
}

bool IsGost(const BlockCipherCtx* ctx) { return ctx->algorithmIdentifier == CALG_G28147; }

}  // namespace

extern "C" {
int xmlSecMSCryptoBlockCipherInitialize(xmlSecTransformPtr transform);
int xmlSecMSCryptoGost28147CipherInitialize(xmlSecTransformPtr transform);
void xmlSecMSCryptoBlockCipherFinalize(xmlSecTransformPtr transform);
int xmlSecMSCryptoBlockCipherSetKeyReq(xmlSecTransformPtr transform, xmlSecKeyReqPtr keyReq);
int xmlSecMSCryptoBlockCipherSetKey(xmlSecTransformPtr transform, xmlSecKeyPtr key);
int xmlSecMSCryptoGost28147CipherSetKey(xmlSecTransformPtr transform, xmlSecKeyPtr key);
int xmlSecMSCryptoBlockCipherExecute(xmlSecTransformPtr transform, int last, xmlSecTransformCtxPtr transformCtx);
int xmlSecMSCryptoBlockCipherPushBin(xmlSecTransformPtr transform, const xmlSecByte* data, xmlSecSize dataSize,
                                     int final, xmlSecTransformCtxPtr transformCtx);
}

namespace {

// One cipher: its klass and what its context is set up with. providers is null for GOST 28147-89, which works in
// its key's own provider.
struct CipherEntry {
  xmlSecTransformKlass klass;
  ALG_ID algId;
  xmlSecSize keySize;
  xmlSecKeyDataId (*keyData)();
  const xmlSecMSCryptoProviderInfo* providers;
};

xmlSecTransformKlass CipherKlass(const char* name, const xmlChar* href, xmlSecTransformInitializeMethod initialize,
                                 xmlSecTransformSetKeyMethod setKey) {
  return {
      .klassSize = sizeof(xmlSecTransformKlass),
      .objSize = kBlockCipherSize,
      .name = BAD_CAST name,
      .href = href,
      .usage = xmlSecTransformUsageEncryptionMethod,
      .initialize = initialize,
      .finalize = xmlSecMSCryptoBlockCipherFinalize,
      .readNode = nullptr,
      .writeNode = nullptr,
      .setKeyReq = xmlSecMSCryptoBlockCipherSetKeyReq,
      .setKey = setKey,
      .verify = nullptr,
      .getDataType = xmlSecTransformDefaultGetDataType,
      .pushBin = xmlSecMSCryptoBlockCipherPushBin,
      .popBin = xmlSecTransformDefaultPopBin,
      .pushXml = nullptr,
      .popXml = nullptr,
      .execute = xmlSecMSCryptoBlockCipherExecute,
      .reserved0 = nullptr,
      .reserved1 = nullptr,
  };
}

enum { kAes128, kAes192, kAes256, kDes3, kGost28147, kCipherCount };

CipherEntry g_ciphers[kCipherCount] = {
    {CipherKlass("aes128-cbc", xmlSecHrefAes128Cbc, xmlSecMSCryptoBlockCipherInitialize,
                 xmlSecMSCryptoBlockCipherSetKey),
     CALG_AES_128, 16, xmlSecMSCryptoKeyDataAesGetKlass, xmlSecMSCryptoProviderInfo_A},
    {CipherKlass("aes192-cbc", xmlSecHrefAes192Cbc, xmlSecMSCryptoBlockCipherInitialize,
                 xmlSecMSCryptoBlockCipherSetKey),
     CALG_AES_192, 24, xmlSecMSCryptoKeyDataAesGetKlass, xmlSecMSCryptoProviderInfo_A},
    {CipherKlass("aes256-cbc", xmlSecHrefAes256Cbc, xmlSecMSCryptoBlockCipherInitialize,
                 xmlSecMSCryptoBlockCipherSetKey),
     CALG_AES_256, 32, xmlSecMSCryptoKeyDataAesGetKlass, xmlSecMSCryptoProviderInfo_A},
    {CipherKlass("tripledes-cbc", xmlSecHrefDes3Cbc, xmlSecMSCryptoBlockCipherInitialize,
                 xmlSecMSCryptoBlockCipherSetKey),
     CALG_3DES, 24, xmlSecMSCryptoKeyDataDesGetKlass, xmlSecMSCryptoProviderInfo_D},
    {CipherKlass("gost28147", xmlSecMSCryptoHrefGost28147, xmlSecMSCryptoGost28147CipherInitialize,
                 xmlSecMSCryptoGost28147CipherSetKey),
     CALG_G28147, 32, xmlSecMSCryptoKeyDataGost28147GetKlass, nullptr},
};

const CipherEntry* EntryOf(xmlSecTransformId id) {
  for (const CipherEntry& e : g_ciphers) {
    if (&e.klass == id) return &e;
  }
  return nullptr;
}

// The entry of the transform's klass, with the context set up from it (zero otherwise); null for another klass.
const CipherEntry* SetUpCtx(const char* xmlSecMSCryptoReportAs, xmlSecTransformPtr transform) {
  const CipherEntry* entry = EntryOf(transform->id);
  BlockCipherCtx* ctx = GetCtx(transform);
  std::memset(ctx, 0, sizeof *ctx);
  if (entry == nullptr) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_TRANSFORM, xmlSecTransformGetName(transform), nullptr,
                             XMLSEC_ERRORS_NO_MESSAGE);
    return nullptr;
  }
  ctx->algorithmIdentifier = entry->algId;
  ctx->providers = entry->providers;
  ctx->keyId = entry->keyData();
  ctx->keySize = entry->keySize;
  return entry;
}

// KP_BLOCKLEN of the session key in bytes; 0 after a report.
DWORD BlockLength(const char* xmlSecMSCryptoReportAs, const BlockCipherCtx* ctx, const char* cipherName) {
  DWORD bits = 0;
  DWORD len = sizeof bits;
  if (!CryptGetKeyParam(ctx->cryptKey, KP_BLOCKLEN, reinterpret_cast<BYTE*>(&bits), &len, 0)) {
    xmlSecMSCryptoError("CryptGetKeyParam", cipherName);
    return 0;
  }
  xmlSecAssert2(bits / 8 > 0, 0);
  return bits / 8;
}

// Appends size input bytes to the output and transforms them there (final or not); *outLen is what the CSP
// returned. Room is made for one more block, which encryption with the final flag may add.
bool TransformAppended(const char* xmlSecMSCryptoReportAs, const BlockCipherCtx* ctx, xmlSecBufferPtr out,
                       const xmlSecByte* in, DWORD size, DWORD blockLen, bool encrypt, BOOL final,
                       const char* cipherName, DWORD* outLen) {
  const xmlSecSize outSize = xmlSecBufferGetSize(out);
  if (xmlSecBufferSetMaxSize(out, outSize + size + blockLen) < 0) {
    xmlSecMSCryptoInternalError2("xmlSecBufferSetMaxSize", cipherName, "size=%d",
                                 static_cast<int>(outSize + size + blockLen));
    return false;
  }
  BYTE* buf = xmlSecBufferGetData(out) + outSize;
  if (size > 0) std::memcpy(buf, in, size);
  *outLen = size;
  const BOOL ok = encrypt ? CryptEncrypt(ctx->cryptKey, 0, final, 0, buf, outLen, size + blockLen)
                          : CryptDecrypt(ctx->cryptKey, 0, final, 0, buf, outLen);
  if (!ok) {
    xmlSecMSCryptoError(encrypt ? "CryptEncrypt" : "CryptDecrypt", cipherName);
    return false;
  }
  return true;
}

bool RemoveHead(const char* xmlSecMSCryptoReportAs, xmlSecBufferPtr in, xmlSecSize size, const char* cipherName) {
  if (xmlSecBufferRemoveHead(in, size) < 0) {
    xmlSecMSCryptoInternalError2("xmlSecBufferRemoveHead", cipherName, "size=%d", static_cast<int>(size));
    return false;
  }
  return true;
}

bool SetSize(const char* xmlSecMSCryptoReportAs, xmlSecBufferPtr buffer, xmlSecSize size, const char* cipherName) {
  if (xmlSecBufferSetSize(buffer, size) < 0) {
    xmlSecMSCryptoInternalError2("xmlSecBufferSetSize", cipherName, "size=%d", static_cast<int>(size));
    return false;
  }
  return true;
}

// What a final step may receive: less than a block to encrypt, exactly one block to decrypt.
bool FinalInputFits(const char* xmlSecMSCryptoReportAs, int encrypt, xmlSecSize inSize, DWORD blockLen,
                    const char* cipherName) {
  if (encrypt) {
    xmlSecAssert2(inSize < (size_t)blockLen, false);
    return true;
  }
  if (inSize == blockLen) return true;
  xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_SIZE, cipherName, nullptr,
                           "invalid size for '%s': actual=%lu is not equal to expected=%lu", "Input data",
                           static_cast<unsigned long>(inSize), static_cast<unsigned long>(blockLen));
  return false;
}

// The arguments and state every step checks (the IV step runs before the IV is set up, the others after), then
// the key's block length; 0 after a report.
DWORD StepBlockLength(const char* xmlSecMSCryptoReportAs, const BlockCipherCtx* ctx, bool ivSetUp, xmlSecBufferPtr in,
                      xmlSecBufferPtr out, xmlSecTransformCtxPtr transformCtx, const char* cipherName) {
  xmlSecAssert2(ctx != nullptr, 0);
  if (ivSetUp) {
    xmlSecAssert2(ctx->ctxInitialized != 0, 0);
  } else {
    xmlSecAssert2(ctx->cryptKey != 0, 0);
    xmlSecAssert2(ctx->ctxInitialized == 0, 0);
  }
  xmlSecAssert2(in != nullptr, 0);
  xmlSecAssert2(out != nullptr, 0);
  xmlSecAssert2(transformCtx != nullptr, 0);
  return BlockLength(XMLSEC_MSCRYPTO_FUNC, ctx, cipherName);
}

// The block length for a final step whose input fits it; 0 after a report.
DWORD FinalBlockLength(const char* xmlSecMSCryptoReportAs, const BlockCipherCtx* ctx, xmlSecBufferPtr in,
                       xmlSecBufferPtr out, int encrypt, xmlSecTransformCtxPtr transformCtx, const char* cipherName) {
  const DWORD blockLen = StepBlockLength(XMLSEC_MSCRYPTO_FUNC, ctx, true, in, out, transformCtx, cipherName);
  if (blockLen == 0) return 0;
  return FinalInputFits(XMLSEC_MSCRYPTO_FUNC, encrypt, xmlSecBufferGetSize(in), blockLen, cipherName) ? blockLen : 0;
}

// Ends a step: the output keeps outSize bytes and the consumed input goes.
int Commit(const char* xmlSecMSCryptoReportAs, xmlSecBufferPtr out, xmlSecSize outSize, xmlSecBufferPtr in,
           xmlSecSize consumed, const char* cipherName) {
  return SetSize(XMLSEC_MSCRYPTO_FUNC, out, outSize, cipherName) &&
                 RemoveHead(XMLSEC_MSCRYPTO_FUNC, in, consumed, cipherName)
             ? 0
             : -1;
}

}  // namespace

extern "C" {

int xmlSecMSCryptoBlockCipherCheckId(xmlSecTransformPtr transform) {
  return xmlSecTransformIsValid(transform) && xmlSecTransformCheckSize(transform, kBlockCipherSize) &&
         EntryOf(transform->id) != nullptr;
}

int xmlSecMSCryptoBlockCipherInitialize(xmlSecTransformPtr transform) {
  xmlSecAssert2(xmlSecMSCryptoBlockCipherCheckId(transform), -1);
  const CipherEntry* entry = SetUpCtx(XMLSEC_MSCRYPTO_FUNC, transform);
  if (entry == nullptr) return -1;
  if (entry->providers == nullptr) {  // the GOST klass has its own initialisation
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_TRANSFORM, xmlSecTransformGetName(transform), nullptr,
                             XMLSEC_ERRORS_NO_MESSAGE);
    return -1;
  }
  BlockCipherCtx* ctx = GetCtx(transform);
  ctx->cryptProvider = xmlSecMSCryptoFindProvider(ctx->providers, TRUE);
  if (ctx->cryptProvider == 0) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoFindProvider", xmlSecTransformGetName(transform));
    return -1;
  }
  if (!xmlSecMSCryptoCreatePrivateExponentOneKey(ctx->cryptProvider, &ctx->pubPrivKey)) {
    xmlSecMSCryptoError("xmlSecMSCryptoCreatePrivateExponentOneKey", xmlSecTransformGetName(transform));
    return -1;
  }
  return 0;
}

int xmlSecMSCryptoGost28147CipherInitialize(xmlSecTransformPtr transform) {
  xmlSecAssert2(xmlSecMSCryptoBlockCipherCheckId(transform), -1);
  const CipherEntry* entry = SetUpCtx(XMLSEC_MSCRYPTO_FUNC, transform);
  if (entry == nullptr) return -1;
  if (entry != &g_ciphers[kGost28147]) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_TRANSFORM, xmlSecTransformGetName(transform), nullptr,
                             XMLSEC_ERRORS_NO_MESSAGE);
    return -1;
  }
  return 0;
}

// Keys go before the provider they live in.
void xmlSecMSCryptoBlockCipherFinalize(xmlSecTransformPtr transform) {
  xmlSecAssert(xmlSecMSCryptoBlockCipherCheckId(transform));
  BlockCipherCtx* ctx = GetCtx(transform);
  if (ctx->cryptKey != 0) CryptDestroyKey(ctx->cryptKey);
  if (ctx->pubPrivKey != 0) CryptDestroyKey(ctx->pubPrivKey);
  if (ctx->cryptProvider != 0) CryptReleaseContext(ctx->cryptProvider, 0);
  std::memset(ctx, 0, sizeof *ctx);
}

int xmlSecMSCryptoBlockCipherSetKeyReq(xmlSecTransformPtr transform, xmlSecKeyReqPtr keyReq) {
  xmlSecAssert2(xmlSecMSCryptoBlockCipherCheckId(transform), -1);
  xmlSecAssert2(transform->operation == xmlSecTransformOperationEncrypt ||
                    transform->operation == xmlSecTransformOperationDecrypt,
                -1);
  xmlSecAssert2(keyReq != nullptr, -1);
  const BlockCipherCtx* ctx = GetCtx(transform);
  if (!IsGost(ctx)) {
    xmlSecAssert2(ctx->cryptProvider != 0, -1);
  }
  xmlSecMSCryptoKeyReqForOperation(keyReq, transform->operation, ctx->keyId, true, 8 * ctx->keySize);
  return 0;
}

int xmlSecMSCryptoBlockCipherSetKey(xmlSecTransformPtr transform, xmlSecKeyPtr key) {
  xmlSecAssert2(xmlSecMSCryptoBlockCipherCheckId(transform), -1);
  xmlSecAssert2(transform->operation == xmlSecTransformOperationEncrypt ||
                    transform->operation == xmlSecTransformOperationDecrypt,
                -1);
  xmlSecAssert2(key != nullptr, -1);
  BlockCipherCtx* ctx = GetCtx(transform);
  xmlSecAssert2(ctx->cryptKey == 0, -1);
  xmlSecAssert2(ctx->pubPrivKey != 0, -1);
  xmlSecAssert2(xmlSecKeyCheckId(key, ctx->keyId), -1);
  xmlSecBufferPtr buffer = xmlSecKeyDataBinaryValueGetBuffer(xmlSecKeyGetValue(key));
  xmlSecAssert2(buffer != nullptr, -1);
  if (xmlSecBufferGetSize(buffer) < ctx->keySize) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_KEY_DATA_SIZE, xmlSecTransformGetName(transform), nullptr,
                             "invalid key data size: actual=%ld and expected=%ld",
                             static_cast<long>(xmlSecBufferGetSize(buffer)), static_cast<long>(ctx->keySize));
    return -1;
  }
  // Longer key data is accepted; its first keySize bytes are the key.
  if (!xmlSecMSCryptoImportPlainSessionBlob(ctx->cryptProvider, ctx->pubPrivKey, ctx->algorithmIdentifier,
                                            xmlSecBufferGetData(buffer), ctx->keySize, TRUE, &ctx->cryptKey)) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoImportPlainSessionBlob", xmlSecTransformGetName(transform));
    return -1;
  }
  return 0;
}

int xmlSecMSCryptoGost28147CipherSetKey(xmlSecTransformPtr transform, xmlSecKeyPtr key) {
  xmlSecAssert2(xmlSecMSCryptoBlockCipherCheckId(transform), -1);
  xmlSecAssert2(transform->operation == xmlSecTransformOperationEncrypt ||
                    transform->operation == xmlSecTransformOperationDecrypt,
                -1);
  xmlSecAssert2(key != nullptr, -1);
  BlockCipherCtx* ctx = GetCtx(transform);
  xmlSecAssert2(ctx->cryptKey == 0, -1);
  xmlSecAssert2(xmlSecKeyCheckId(key, ctx->keyId), -1);
  const BOOL encrypt = transform->operation == xmlSecTransformOperationEncrypt;
  if (xmlSecMSCryptoKeyDataGost28147GetKeyHandle(key, encrypt, &ctx->cryptKey, &ctx->cryptProvider) < 0) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoKeyDataGost28147GetKeyHandle", xmlSecTransformGetName(transform));
    return -1;
  }
  return 0;
}

// IV step: encryption writes the IV block (the GOST key's own IV, else a random one set on the key); decryption
// sets the first input block as the key's IV, once a whole block has arrived.
int xmlSecMSCryptoBlockCipherCtxInit(BlockCipherCtx* ctx, xmlSecBufferPtr in, xmlSecBufferPtr out, int encrypt,
                                     const xmlChar* cipherName, xmlSecTransformCtxPtr transformCtx) {
  const char* name = reinterpret_cast<const char*>(cipherName);
  const DWORD blockLen = StepBlockLength(XMLSEC_MSCRYPTO_FUNC, ctx, false, in, out, transformCtx, name);
  if (blockLen == 0) return -1;
  if (encrypt) {
    const xmlSecSize outSize = xmlSecBufferGetSize(out);
    if (!SetSize(XMLSEC_MSCRYPTO_FUNC, out, outSize + blockLen, name)) return -1;
    BYTE* iv = xmlSecBufferGetData(out) + outSize;
    if (IsGost(ctx)) {
      DWORD dwIVLen = blockLen;
      if (!CryptGetKeyParam(ctx->cryptKey, KP_IV, iv, &dwIVLen, 0)) {
        xmlSecMSCryptoError("CryptGetKeyParam", name);
        return -1;
      }
      xmlSecAssert2(dwIVLen > 0, -1);
    } else {
      if (!CryptGenRandom(ctx->cryptProvider, blockLen, iv)) {
        xmlSecMSCryptoError2("CryptGenRandom", name, "len=%d", static_cast<int>(blockLen));
        return -1;
      }
      if (!CryptSetKeyParam(ctx->cryptKey, KP_IV, iv, 0)) {
        xmlSecMSCryptoError("CryptSetKeyParam", name);
        return -1;
      }
    }
  } else {
    if (xmlSecBufferGetSize(in) < blockLen) return 0;  // wait for a whole block
    xmlSecAssert2(xmlSecBufferGetData(in) != nullptr, -1);
    if (!CryptSetKeyParam(ctx->cryptKey, KP_IV, xmlSecBufferGetData(in), 0)) {
      xmlSecMSCryptoError("CryptSetKeyParam", name);
      return -1;
    }
    if (!RemoveHead(XMLSEC_MSCRYPTO_FUNC, in, blockLen, name)) return -1;
  }
  ctx->ctxInitialized = 1;
  return 0;
}

// Update step: the whole blocks of the input, keeping at least the last block back when decrypting.
int xmlSecMSCryptoBlockCipherCtxUpdate(BlockCipherCtx* ctx, xmlSecBufferPtr in, xmlSecBufferPtr out, int encrypt,
                                       const xmlChar* cipherName, xmlSecTransformCtxPtr transformCtx) {
  const char* name = reinterpret_cast<const char*>(cipherName);
  const DWORD blockLen = StepBlockLength(XMLSEC_MSCRYPTO_FUNC, ctx, true, in, out, transformCtx, name);
  if (blockLen == 0) return -1;
  const xmlSecSize inSize = xmlSecBufferGetSize(in);
  if (inSize < blockLen) return 0;
  const xmlSecSize counted = encrypt ? inSize : inSize - 1;
  const DWORD size = static_cast<DWORD>(counted - counted % blockLen);
  if (size == 0) return 0;
  xmlSecAssert2(xmlSecBufferGetData(in) != nullptr, -1);
  const xmlSecSize outSize = xmlSecBufferGetSize(out);
  DWORD outLen = 0;
  if (!TransformAppended(XMLSEC_MSCRYPTO_FUNC, ctx, out, xmlSecBufferGetData(in), size, blockLen, encrypt, FALSE,
                         name, &outLen)) {
    return -1;
  }
  if (outLen != size) {
    xmlSecMSCryptoError2("CryptEn/Decrypt", name, "size=%u", size);
    return -1;
  }
  return Commit(XMLSEC_MSCRYPTO_FUNC, out, outSize + size, in, size, name);
}

// Final step of AES and Triple DES: the transform's own padding (random fill, the count in the last byte). A
// decrypted last block whose count is 0 or larger than the block is refused: a corrupt last block never
// decrypts as success.
int xmlSecMSCryptoBlockCipherCtxFinal(BlockCipherCtx* ctx, xmlSecBufferPtr in, xmlSecBufferPtr out, int encrypt,
                                      const xmlChar* cipherName, xmlSecTransformCtxPtr transformCtx) {
  const char* name = reinterpret_cast<const char*>(cipherName);
  const DWORD blockLen = FinalBlockLength(XMLSEC_MSCRYPTO_FUNC, ctx, in, out, encrypt, transformCtx, name);
  if (blockLen == 0) return -1;
  const xmlSecSize inSize = xmlSecBufferGetSize(in);
  if (encrypt) {
    if (!SetSize(XMLSEC_MSCRYPTO_FUNC, in, blockLen, name)) return -1;
    BYTE* block = xmlSecBufferGetData(in);
    const DWORD added = blockLen - static_cast<DWORD>(inSize);
    if (added > 1 && !CryptGenRandom(ctx->cryptProvider, added - 1, block + inSize)) {
      xmlSecMSCryptoError2("CryptGenRandom", name, "len=%d", static_cast<int>(added - 1));
      return -1;
    }
    block[blockLen - 1] = static_cast<BYTE>(added);
  }
  const xmlSecSize outSize = xmlSecBufferGetSize(out);
  DWORD outLen = 0;
  if (!TransformAppended(XMLSEC_MSCRYPTO_FUNC, ctx, out, xmlSecBufferGetData(in), blockLen, blockLen, encrypt, FALSE,
                         name, &outLen)) {
    return -1;
  }
  if (outLen != blockLen) {
    xmlSecMSCryptoError2("CryptEn/Decrypt", name, "size=%u", blockLen);
    return -1;
  }
  if (!encrypt) {
    const DWORD padding = xmlSecBufferGetData(out)[outSize + blockLen - 1];
    if (padding == 0 || padding > blockLen) {
      xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_SIZE, name, nullptr,
                               "invalid size for '%s': actual=%lu is less than expected=%lu", "Input data padding",
                               static_cast<unsigned long>(padding == 0 ? 0 : blockLen),
                               static_cast<unsigned long>(padding == 0 ? 1 : padding));
      return -1;
    }
    outLen -= padding;
  }
  return Commit(XMLSEC_MSCRYPTO_FUNC, out, outSize + outLen, in, blockLen, name);
}

// Final step of GOST 28147-89: the CSP pads on encryption and checks and removes the padding on decryption.
int xmlSecMSCryptoGost28147CipherFinal(BlockCipherCtx* ctx, xmlSecBufferPtr in, xmlSecBufferPtr out, int encrypt,
                                       const xmlChar* cipherName, xmlSecTransformCtxPtr transformCtx) {
  const char* name = reinterpret_cast<const char*>(cipherName);
  const DWORD blockLen = FinalBlockLength(XMLSEC_MSCRYPTO_FUNC, ctx, in, out, encrypt, transformCtx, name);
  if (blockLen == 0) return -1;
  const xmlSecSize inSize = xmlSecBufferGetSize(in);
  const xmlSecSize outSize = xmlSecBufferGetSize(out);
  DWORD outLen = 0;
  if (!TransformAppended(XMLSEC_MSCRYPTO_FUNC, ctx, out, xmlSecBufferGetData(in), static_cast<DWORD>(inSize), blockLen,
                         encrypt, TRUE, name, &outLen)) {
    return -1;
  }
  return Commit(XMLSEC_MSCRYPTO_FUNC, out, outSize + outLen, in, inSize, name);
}

int xmlSecMSCryptoBlockCipherExecute(xmlSecTransformPtr transform, int last, xmlSecTransformCtxPtr transformCtx) {
  xmlSecAssert2(xmlSecMSCryptoBlockCipherCheckId(transform), -1);
  xmlSecAssert2(transform->operation == xmlSecTransformOperationEncrypt ||
                    transform->operation == xmlSecTransformOperationDecrypt,
                -1);
  xmlSecAssert2(transformCtx != nullptr, -1);
  BlockCipherCtx* ctx = GetCtx(transform);
  xmlSecBufferPtr in = &transform->inBuf;
  xmlSecBufferPtr out = &transform->outBuf;
  const int encrypt = transform->operation == xmlSecTransformOperationEncrypt;
  const xmlChar* cipherName = xmlSecTransformGetName(transform);
  const char* name = reinterpret_cast<const char*>(cipherName);

  if (transform->status == xmlSecTransformStatusNone) transform->status = xmlSecTransformStatusWorking;
  if (transform->status == xmlSecTransformStatusWorking) {
    if (ctx->ctxInitialized == 0 &&
        xmlSecMSCryptoBlockCipherCtxInit(ctx, in, out, encrypt, cipherName, transformCtx) < 0) {
      xmlSecMSCryptoInternalError("xmlSecMSCryptoBlockCipherCtxInit", name);
      return -1;
    }
    if (ctx->ctxInitialized == 0) {
      if (!last) return 0;
      xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_DATA, name, nullptr, "not enough data to initialize transform");
      return -1;
    }
    // xmlsec pushes a kilobyte at a time; each CSP call costs as much as several kilobytes of cipher work, so the
    // input is gathered into larger runs first.
    if (!last && xmlSecBufferGetSize(in) < kUpdateRun) return 0;
    if (xmlSecMSCryptoBlockCipherCtxUpdate(ctx, in, out, encrypt, cipherName, transformCtx) < 0) {
      xmlSecMSCryptoInternalError("xmlSecMSCryptoBlockCipherCtxUpdate", name);
      return -1;
    }
    if (last) {
      if (IsGost(ctx)) {
        if (xmlSecMSCryptoGost28147CipherFinal(ctx, in, out, encrypt, cipherName, transformCtx) < 0) {
          xmlSecMSCryptoInternalError("xmlSecMSCryptoGost28147CipherFinal", name);
          return -1;
        }
      } else if (xmlSecMSCryptoBlockCipherCtxFinal(ctx, in, out, encrypt, cipherName, transformCtx) < 0) {
        xmlSecMSCryptoInternalError("xmlSecMSCryptoBlockCipherCtxFinal", name);
        return -1;
      }
      transform->status = xmlSecTransformStatusFinished;
    }
  } else if (transform->status == xmlSecTransformStatusFinished) {
    xmlSecAssert2(xmlSecBufferGetSize(in) == 0, -1);
  } else {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_STATUS, name, nullptr, "transformStatus=%d",
                             static_cast<int>(transform->status));
    return -1;
  }
  return 0;
}

// xmlsec's default push goes a kilobyte at a time, and every time it hands output on it clears the whole of the
// output buffer behind it. Here a push goes in runs of kUpdateRun, and the output of each run is handed on at once
// and then dropped from the buffer without clearing (the buffer is cleared when the transform is destroyed).
int xmlSecMSCryptoBlockCipherPushBin(xmlSecTransformPtr transform, const xmlSecByte* data, xmlSecSize dataSize,
                                     int final, xmlSecTransformCtxPtr transformCtx) {
  xmlSecAssert2(xmlSecMSCryptoBlockCipherCheckId(transform), -1);
  xmlSecAssert2(data != nullptr || dataSize == 0, -1);
  const char* name = reinterpret_cast<const char*>(xmlSecTransformGetName(transform));
  xmlSecBufferPtr out = &transform->outBuf;
  do {
    const xmlSecSize run = dataSize < kUpdateRun ? dataSize : kUpdateRun;
    if (run > 0 && xmlSecBufferAppend(&transform->inBuf, data, run) < 0) {
      xmlSecMSCryptoInternalError2("xmlSecBufferAppend", name, "size=%d", static_cast<int>(run));
      return -1;
    }
    data += run;
    dataSize -= run;
    const int last = dataSize == 0 && final ? 1 : 0;
    if (xmlSecMSCryptoBlockCipherExecute(transform, last, transformCtx) < 0) {
      xmlSecMSCryptoInternalError("xmlSecMSCryptoBlockCipherExecute", name);
      return -1;
    }
    const xmlSecSize outSize = xmlSecBufferGetSize(out);
    if (transform->next != nullptr && (outSize > 0 || last) &&
        xmlSecTransformPushBin(transform->next, xmlSecBufferGetData(out), outSize, last, transformCtx) < 0) {
      xmlSecMSCryptoInternalError("xmlSecTransformPushBin", name);
      return -1;
    }
    if (!SetSize(XMLSEC_MSCRYPTO_FUNC, out, 0, name)) return -1;
  } while (dataSize > 0);
  return 0;
}

xmlSecTransformId xmlSecMSCryptoTransformAes128CbcGetKlass(void) { return &g_ciphers[kAes128].klass; }
xmlSecTransformId xmlSecMSCryptoTransformAes192CbcGetKlass(void) { return &g_ciphers[kAes192].klass; }
xmlSecTransformId xmlSecMSCryptoTransformAes256CbcGetKlass(void) { return &g_ciphers[kAes256].klass; }
xmlSecTransformId xmlSecMSCryptoTransformDes3CbcGetKlass(void) { return &g_ciphers[kDes3].klass; }
xmlSecTransformId xmlSecMSCryptoTransformGost28147GetKlass(void) { return &g_ciphers[kGost28147].klass; }

}  // extern "C"
