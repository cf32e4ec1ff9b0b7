// The key wrap transforms: kw-aes128/192/256 and kw-tripledes, one method set over a table of klasses. The
// transform collects the whole input and hands it to its wrap algorithm at the end; the wrapping key lives as raw
// bytes and is imported afresh for each cipher step.
#include "mscrypto/keys.h"
#include "mscrypto/kw.h"

#include <cstring>

#include <xmlsec/keys.h>
#include <xmlsec/strings.h>

#include "mscrypto/errors.h"

namespace {

// Runs the symmetric key wraps by pairing a shared transform shell with the encode and decode
// functions of a wrap family. Initialize fills the context from a table row and opens the
// providers, SetKey copies in the wrapping key, and Execute waits for the last input before
// calling the family once. The AES and triple DES rows differ in family, algorithm, key size and
// providers, not in control flow. xmlSecMSCryptoKWCipher supplies a single cipher step over that
// same context, turning the stored key bytes into a key handle that lives only for the call.
constexpr xmlSecSize kKWSize = sizeof(xmlSecTransform) + sizeof(xmlSecMSCryptoKWCtx);

// The context follows the xmlSecTransform in one allocation, which is why objSize has to cover
// both. xmlSecMSCryptoKWCheckId verifies that size before the callbacks come here.
xmlSecMSCryptoKWCtx* GetCtx(xmlSecTransformPtr transform) {
  return reinterpret_cast<xmlSecMSCryptoKWCtx*>(reinterpret_cast<xmlSecByte*>(transform) + sizeof(xmlSecTransform));
}

}  // namespace

extern "C" {
// Needed before the table, since KWKlass stores these addresses in each klass.
int xmlSecMSCryptoKWInitialize(xmlSecTransformPtr transform);
void xmlSecMSCryptoKWFinalize(xmlSecTransformPtr transform);
int xmlSecMSCryptoKWSetKeyReq(xmlSecTransformPtr transform, xmlSecKeyReqPtr keyReq);
int xmlSecMSCryptoKWSetKey(xmlSecTransformPtr transform, xmlSecKeyPtr key);
int xmlSecMSCryptoKWExecute(xmlSecTransformPtr transform, int last, xmlSecTransformCtxPtr transformCtx);
}

namespace {

// One key wrap: its klass and what its context is set up with. sha1Providers is null for the AES wraps, which
// need no digest.
struct KWEntry {
  // The address of this member is the transform id that EntryOf searches for, so entries must stay
  // where they are.
  xmlSecTransformKlass klass;
  const xmlSecMSCryptoKWFamily* family;
  ALG_ID algId;
  // Counted in bytes; SetKeyReq turns it into bits.
  xmlSecSize keySize;
  // Kept as a getter and called in Initialize, so the key data klass is looked up only when a
  // transform is created.
  xmlSecKeyDataId (*keyData)();
  const xmlSecMSCryptoProviderInfo* providers;
  const xmlSecMSCryptoProviderInfo* sha1Providers;
};

// The klasses differ only in name and href. No node reader is set, because these methods take no
// parameters from their XML node.
xmlSecTransformKlass KWKlass(const char* name, const xmlChar* href) {
  return {
      .klassSize = sizeof(xmlSecTransformKlass),
      .objSize = kKWSize,
      .name = BAD_CAST name,
      .href = href,
      .usage = xmlSecTransformUsageEncryptionMethod,
      .initialize = xmlSecMSCryptoKWInitialize,
      .finalize = xmlSecMSCryptoKWFinalize,
      .readNode = nullptr,
      .writeNode = nullptr,
      .setKeyReq = xmlSecMSCryptoKWSetKeyReq,
      .setKey = xmlSecMSCryptoKWSetKey,
      .verify = nullptr,
      .getDataType = xmlSecTransformDefaultGetDataType,
      .pushBin = xmlSecTransformDefaultPushBin,
      .popBin = xmlSecTransformDefaultPopBin,
      .pushXml = nullptr,
      .popXml = nullptr,
      .execute = xmlSecMSCryptoKWExecute,
      .reserved0 = nullptr,
      .reserved1 = nullptr,
  };
}

// Indexes g_keyWraps, so a new wrap needs its enumerator and its table row at the same position.
enum { kKWAes128, kKWAes192, kKWAes256, kKWDes3, kKWCount };

// Triple DES is listed with 24 bytes, three 8-byte DES keys with their parity bits, and is the one
// row with digest providers. The AES rows share everything but algorithm and key size.
KWEntry g_keyWraps[kKWCount] = {
    {KWKlass("kw-aes128", xmlSecHrefKWAes128), &xmlSecMSCryptoKWAesFamily, CALG_AES_128, 16,
     xmlSecMSCryptoKeyDataAesGetKlass, xmlSecMSCryptoProviderInfo_A, nullptr},
    {KWKlass("kw-aes192", xmlSecHrefKWAes192), &xmlSecMSCryptoKWAesFamily, CALG_AES_192, 24,
     xmlSecMSCryptoKeyDataAesGetKlass, xmlSecMSCryptoProviderInfo_A, nullptr},
    {KWKlass("kw-aes256", xmlSecHrefKWAes256), &xmlSecMSCryptoKWAesFamily, CALG_AES_256, 32,
     xmlSecMSCryptoKeyDataAesGetKlass, xmlSecMSCryptoProviderInfo_A, nullptr},
    {KWKlass("kw-tripledes", xmlSecHrefKWDes3), &xmlSecMSCryptoKWDes3Family, CALG_3DES, 24,
     xmlSecMSCryptoKeyDataDesGetKlass, xmlSecMSCryptoProviderInfo_D, xmlSecMSCryptoProviderInfo_R},
};

// Matches by address. A klass with the same name or href stored elsewhere is not found and gives
// null.
const KWEntry* EntryOf(xmlSecTransformId id) {
  for (const KWEntry& e : g_keyWraps) {
    if (&e.klass == id) return &e;
  }
  return nullptr;
}

// At the last input: wraps or unwraps the whole input into the output and consumes it.
int CodeWholeInput(const char* xmlSecMSCryptoReportAs, xmlSecTransformPtr transform) {
  xmlSecMSCryptoKWCtx* ctx = GetCtx(transform);
  const xmlSecMSCryptoKWFamily* family = ctx->family;
  xmlSecBufferPtr in = &transform->inBuf;
  xmlSecBufferPtr out = &transform->outBuf;
  const char* name = reinterpret_cast<const char*>(xmlSecTransformGetName(transform));
  const bool encrypt = transform->operation == xmlSecTransformOperationEncrypt;
  const xmlSecSize inSize = xmlSecBufferGetSize(in);
  constexpr xmlSecSize kUnit = 8;
  // Both wraps work on 8-byte units, so 24 bytes pass and 20 are refused. Zero also passes this
  // test, which leaves empty input to the family's function.
  if (inSize % kUnit != 0) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_NOT_IMPLEMENTED, name, nullptr,
                             "invalid size for '%s': actual=%lu is not a multiple of %lu", "Input data",
                             static_cast<unsigned long>(inSize), static_cast<unsigned long>(kUnit));
    return -1;
  }
  // The family states how many bytes beyond the input each direction needs. With an encodeRoom of
  // 8, for example, a 16-byte key would get 24 bytes of room.
  const xmlSecSize room = inSize + (encrypt ? family->encodeRoom : family->decodeRoom);
  if (xmlSecBufferSetMaxSize(out, room) < 0) {
    xmlSecMSCryptoInternalError2("xmlSecBufferSetMaxSize", name, "size=%d", static_cast<int>(room));
    return -1;
  }
  // The family's function returns the number of bytes written, or a negative value on failure. It
  // receives room as its limit, so that must not exceed what was reserved above.
  const int outLen = (encrypt ? family->encode : family->decode)(ctx, xmlSecBufferGetData(in), inSize,
                                                                xmlSecBufferGetData(out), room);
  if (outLen < 0) {
    xmlSecMSCryptoInternalError2(encrypt ? family->encodeName : family->decodeName, name, "key=%d,in=%d,out=%d",
                                 static_cast<int>(ctx->keySize), static_cast<int>(inSize), static_cast<int>(room));
    return -1;
  }
  // The result may be shorter than the reserved room, so the size is set from the returned length
  // and not from room.
  if (xmlSecBufferSetSize(out, static_cast<xmlSecSize>(outLen)) < 0) {
    xmlSecMSCryptoInternalError2("xmlSecBufferSetSize", name, "size=%d", outLen);
    return -1;
  }
  // Consumed last, so a failed wrap leaves the input in place. The finished state in Execute
  // asserts that nothing is left.
  if (xmlSecBufferRemoveHead(in, inSize) < 0) {
    xmlSecMSCryptoInternalError2("xmlSecBufferRemoveHead", name, "size=%d", static_cast<int>(inSize));
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" {

// Includes the size check, so the callbacks that call it may use GetCtx without checking the size
// themselves.
int xmlSecMSCryptoKWCheckId(xmlSecTransformPtr transform) {
  return xmlSecTransformIsValid(transform) && xmlSecTransformCheckSize(transform, kKWSize) &&
         EntryOf(transform->id) != nullptr;
}

int xmlSecMSCryptoKWInitialize(xmlSecTransformPtr transform) {
  xmlSecAssert2(xmlSecMSCryptoKWCheckId(transform), -1);
  const KWEntry* entry = EntryOf(transform->id);
  xmlSecMSCryptoKWCtx* ctx = GetCtx(transform);
  // Zeroes every handle before the first step that can fail. After a partial setup, Finalize can
  // then tell which handles exist and release just those.
  std::memset(ctx, 0, sizeof *ctx);
  const char* name = reinterpret_cast<const char*>(xmlSecTransformGetName(transform));
  if (entry == nullptr) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_TRANSFORM, name, nullptr, XMLSEC_ERRORS_NO_MESSAGE);
    return -1;
  }
  ctx->family = entry->family;
  ctx->algorithmIdentifier = entry->algId;
  ctx->keyId = entry->keyData();
  ctx->keySize = entry->keySize;
  if (xmlSecBufferInitialize(&ctx->keyBuffer, 0) < 0) {
    xmlSecMSCryptoInternalError("xmlSecBufferInitialize", name);
    return -1;
  }
  // Must come before the exponent-one key, which is created inside this provider.
  ctx->cryptProvider = xmlSecMSCryptoFindProvider(entry->providers, TRUE);
  if (ctx->cryptProvider == 0) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoFindProvider", name);
    return -1;
  }
  // The digest gets its own provider handle, separate from the cipher's. For the AES rows both
  // SHA-1 fields stay zero and Finalize skips the release.
  if (entry->sha1Providers != nullptr) {
    ctx->sha1AlgorithmIdentifier = CALG_SHA1;
    ctx->sha1CryptProvider = xmlSecMSCryptoFindProvider(entry->sha1Providers, TRUE);
    if (ctx->sha1CryptProvider == 0) {
      xmlSecMSCryptoInternalError("xmlSecMSCryptoFindProvider(sha1)", name);
      return -1;
    }
  }
  // This key pair is not the wrapping key. It is what xmlSecMSCryptoKWCipher passes along to
  // import raw key bytes, since CryptoAPI does not take a bare session key directly.
  if (!xmlSecMSCryptoCreatePrivateExponentOneKey(ctx->cryptProvider, &ctx->pubPrivKey)) {
    xmlSecMSCryptoError("xmlSecMSCryptoCreatePrivateExponentOneKey", name);
    return -1;
  }
  return 0;
}

// Keys go before the providers they live in.
void xmlSecMSCryptoKWFinalize(xmlSecTransformPtr transform) {
  xmlSecAssert(xmlSecMSCryptoKWCheckId(transform));
  xmlSecMSCryptoKWCtx* ctx = GetCtx(transform);
  if (ctx->pubPrivKey != 0) CryptDestroyKey(ctx->pubPrivKey);
  if (ctx->cryptProvider != 0) CryptReleaseContext(ctx->cryptProvider, 0);
  if (ctx->sha1CryptProvider != 0) CryptReleaseContext(ctx->sha1CryptProvider, 0);
  xmlSecBufferFinalize(&ctx->keyBuffer);
  // Clears the handles as well, so no stale value remains in the context after they are released.
  std::memset(ctx, 0, sizeof *ctx);
}

int xmlSecMSCryptoKWSetKeyReq(xmlSecTransformPtr transform, xmlSecKeyReqPtr keyReq) {
  xmlSecAssert2(xmlSecMSCryptoKWCheckId(transform), -1);
  xmlSecAssert2(transform->operation == xmlSecTransformOperationEncrypt ||
                    transform->operation == xmlSecTransformOperationDecrypt,
                -1);
  xmlSecAssert2(keyReq != nullptr, -1);
  const xmlSecMSCryptoKWCtx* ctx = GetCtx(transform);
  xmlSecAssert2(ctx->cryptProvider != 0, -1);
  // The requirement is in bits: 16 bytes become 128, and both kw-aes192 and kw-tripledes ask for
  // 192. keyId is what keeps those two from accepting each other's keys.
  xmlSecMSCryptoKeyReqForOperation(keyReq, transform->operation, ctx->keyId, true, 8 * ctx->keySize);
  return 0;
}

// Longer key data is accepted; its first keySize bytes are the wrapping key.
int xmlSecMSCryptoKWSetKey(xmlSecTransformPtr transform, xmlSecKeyPtr key) {
  xmlSecAssert2(xmlSecMSCryptoKWCheckId(transform), -1);
  xmlSecAssert2(key != nullptr, -1);
  xmlSecMSCryptoKWCtx* ctx = GetCtx(transform);
  // keyId was set in Initialize, so AES key data is refused by the triple DES wrap and the other
  // way round.
  xmlSecAssert2(xmlSecKeyDataCheckId(xmlSecKeyGetValue(key), ctx->keyId), -1);
  xmlSecBufferPtr buffer = xmlSecKeyDataBinaryValueGetBuffer(xmlSecKeyGetValue(key));
  xmlSecAssert2(buffer != nullptr, -1);
  const xmlSecSize size = xmlSecBufferGetSize(buffer);
  // A shorter key is refused before the copy, which would otherwise read past the end of the key
  // data.
  if (size < ctx->keySize) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_KEY_DATA_SIZE, xmlSecTransformGetName(transform), nullptr,
                             "invalid key data size: actual=%ld and expected=%ld", static_cast<long>(size),
                             static_cast<long>(ctx->keySize));
    return -1;
  }
  // Copies the bytes, so the caller's key need not outlive this call. Setting a key again replaces
  // the earlier one.
  if (xmlSecBufferSetData(&ctx->keyBuffer, xmlSecBufferGetData(buffer), ctx->keySize) < 0) {
    xmlSecMSCryptoInternalError2("xmlSecBufferSetData", xmlSecTransformGetName(transform), "size=%d",
                                 static_cast<int>(ctx->keySize));
    return -1;
  }
  return 0;
}

int xmlSecMSCryptoKWExecute(xmlSecTransformPtr transform, int last, xmlSecTransformCtxPtr transformCtx) {
  xmlSecAssert2(xmlSecMSCryptoKWCheckId(transform), -1);
  xmlSecAssert2(transform->operation == xmlSecTransformOperationEncrypt ||
                    transform->operation == xmlSecTransformOperationDecrypt,
                -1);
  xmlSecAssert2(transformCtx != nullptr, -1);
  xmlSecMSCryptoKWCtx* ctx = GetCtx(transform);
  xmlSecAssert2(ctx->family != nullptr, -1);
  // Families that set this flag get their key checked on every call, including those that only
  // gather input. Without a prior SetKey the buffer is empty and the call fails here.
  if (ctx->family->exactKeySize) {
    xmlSecAssert2(xmlSecBufferGetSize(&ctx->keyBuffer) == ctx->keySize, -1);
  }
  // Applies in every state, so earlier output must be drained before Execute is called again, even
  // once the work is finished.
  xmlSecAssert2(xmlSecBufferGetSize(&transform->outBuf) == 0, -1);

  if (transform->status == xmlSecTransformStatusNone) transform->status = xmlSecTransformStatusWorking;
  if (transform->status == xmlSecTransformStatusWorking) {
    if (!last) return 0;  // the input collects until the end
    if (CodeWholeInput(XMLSEC_MSCRYPTO_FUNC, transform) < 0) return -1;
    // Reached only after success; a failure returns above with the status still at working.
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

xmlSecTransformId xmlSecMSCryptoTransformKWAes128GetKlass(void) { return &g_keyWraps[kKWAes128].klass; }
xmlSecTransformId xmlSecMSCryptoTransformKWAes192GetKlass(void) { return &g_keyWraps[kKWAes192].klass; }
xmlSecTransformId xmlSecMSCryptoTransformKWAes256GetKlass(void) { return &g_keyWraps[kKWAes256].klass; }
xmlSecTransformId xmlSecMSCryptoTransformKWDes3GetKlass(void) { return &g_keyWraps[kKWDes3].klass; }

}  // extern "C"

namespace {

// The cipher step on an imported key; the caller destroys it.
int CipherWithKey(const char* xmlSecMSCryptoReportAs, HCRYPTKEY cryptKey, int encrypt, const xmlSecByte* iv,
                  xmlSecSize ivSize, const xmlSecByte* in, xmlSecSize inSize, xmlSecByte* out, xmlSecSize outSize) {
  // With no IV given, the key keeps the one it was imported with, and the block length is not
  // queried.
  if (iv != nullptr) {
    // KP_BLOCKLEN is reported in bits, hence the division below: 128 gives 16 bytes for AES and 64
    // gives 8 for triple DES.
    DWORD bits = 0;
    DWORD len = sizeof bits;
    if (!CryptGetKeyParam(cryptKey, KP_BLOCKLEN, reinterpret_cast<BYTE*>(&bits), &len, 0)) {
      xmlSecMSCryptoError("CryptGetKeyParam", nullptr);
      return -1;
    }
    // CryptSetKeyParam takes no length for the IV and reads a whole block from the pointer, so a
    // short one has to be caught first. A longer IV is accepted and its tail ignored.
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
  // CryptoAPI ciphers in place, so the input is moved to out first. memmove allows the two ranges
  // to overlap, and callers may also pass the same buffer for both.
  if (out != in) std::memmove(out, in, inSize);
  DWORD len = static_cast<DWORD>(inSize);
  // Final is FALSE, so no padding is added or removed and the length stays the same; the input
  // must therefore be whole cipher blocks. It also leaves chaining state in the key handle, which
  // is harmless only because the handle is not used again.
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
  // The cipher step keeps the length, so out needs at least as much room as the input; this also
  // covers the memmove in CipherWithKey.
  xmlSecAssert2(outSize >= inSize, -1);
  HCRYPTKEY cryptKey = 0;
  // A new handle for each call means that an IV or chaining state from one step cannot leak into
  // the next, which matters because wrap algorithms call this repeatedly.
  if (!xmlSecMSCryptoImportPlainSessionBlob(ctx->cryptProvider, ctx->pubPrivKey, ctx->algorithmIdentifier,
                                            xmlSecBufferGetData(&ctx->keyBuffer),
                                            static_cast<DWORD>(xmlSecBufferGetSize(&ctx->keyBuffer)), TRUE,
                                            &cryptKey)) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoImportPlainSessionBlob", nullptr);
    return -1;
  }
  xmlSecAssert2(cryptKey != 0, -1);
  // The result is held until the handle is destroyed, so success and failure share one cleanup. It
  // is the number of bytes written, or -1.
  const int result = CipherWithKey(XMLSEC_MSCRYPTO_FUNC, cryptKey, encrypt, iv, ivSize, in, inSize, out, outSize);
  CryptDestroyKey(cryptKey);
  return result;
}
