// HMAC signature transforms over MD5, SHA-1, SHA-256, SHA-384 and SHA-512. The raw key bytes of the hmac key data
// travel into the transform's own provider as an RC2 session key under an exponent-one key; a CALG_HMAC hash over
// that key computes the value, which HMACOutputLength may truncate to a number of bits.
#include <cstdlib>
#include <cstring>

#include <xmlsec/buffer.h>
#include <xmlsec/keys.h>
#include <xmlsec/strings.h>
#include <xmlsec/transforms.h>
#include <xmlsec/xmltree.h>

#include "mscrypto/crypto.h"
#include "mscrypto/errors.h"
#include "mscrypto/keys.h"

namespace {

// Computes and checks keyed hash values as streaming xmlsec transforms. Initialize acquires a
// provider and an exponent-one key, NodeRead may record a shorter output length, SetKey imports
// the secret and prepares the HMAC hash, Execute feeds it and reads the value on the last call,
// and Verify compares that value with the received one. Everything passes between these steps in
// an HmacCtx placed behind the xmlSecTransform, and Finalize releases its handles. SetKey must
// succeed once before Execute, and Verify needs a finished Execute.
constexpr xmlSecSize kMaxDigestSize = 256;
// The smallest accepted HMACOutputLength: 79 is rejected and 80 passes.
constexpr xmlSecSize kMinOutputBits = 80;
// Works out to 2049, one bit more than the value buffer can hold, so a request capped to this
// number is still certain to fail the length test in Execute.
constexpr xmlSecSize kMaxOutputBits = 8 * kMaxDigestSize + 1;  // beyond every digest
// What PKCS#1 v1.5 type-2 padding adds to the key bytes inside the exponent-one key's modulus.
constexpr DWORD kPkcs1Overhead = 11;
// The largest exponent-one key made for a long HMAC key (larger ones take seconds to generate). Keys that need
// more are longer than every digest's block, so HMAC would replace them by their digest anyway; the transform does
// that first.
constexpr DWORD kMaxExponentOneBytes = 256;

struct HmacCtx {
  // Owned by the context; the keys and the hash below are created in it and must be destroyed
  // before it is released.
  HCRYPTPROV provider;
  // The HMAC secret as a CryptoAPI key handle. It is 0 until SetKey imports it, and mscHash is
  // created over it.
  HCRYPTKEY cryptKey;
  // The exponent-one key under which the secret is imported. Initialize makes it with the default
  // size, and FitExponentOneKey may swap it for a larger one.
  HCRYPTKEY pubPrivKey;
  // The digest inside the HMAC; ReduceLongKey hashes overlong keys with the same algorithm.
  ALG_ID alg_id;
  const xmlSecMSCryptoProviderInfo* providers;
  HCRYPTHASH mscHash;
  xmlSecByte dgst[kMaxDigestSize];
  // Before the last Execute call this is the requested length, with 0 for the full value;
  // afterwards it is the length in effect.
  xmlSecSize dgstSize;  // in bits
  // Set as the last act of SetKey, so Execute cannot run on a half-prepared hash.
  int ctxInitialized;
};

constexpr xmlSecSize kHmacSize = sizeof(xmlSecTransform) + sizeof(HmacCtx);

// Pure address arithmetic behind the transform header; it is valid only for an object allocated
// with at least kHmacSize bytes, which the callbacks assert first.
HmacCtx* GetCtx(xmlSecTransformPtr transform) {
  return reinterpret_cast<HmacCtx*>(reinterpret_cast<xmlSecByte*>(transform) + sizeof(xmlSecTransform));
}

}  // namespace

extern "C" {
// Declared before the table because the klasses built by HmacKlass hold the addresses of these
// callbacks.
int xmlSecMSCryptoHmacInitialize(xmlSecTransformPtr transform);
void xmlSecMSCryptoHmacFinalize(xmlSecTransformPtr transform);
int xmlSecMSCryptoHmacNodeRead(xmlSecTransformPtr transform, xmlNodePtr node, xmlSecTransformCtxPtr transformCtx);
int xmlSecMSCryptoHmacSetKeyReq(xmlSecTransformPtr transform, xmlSecKeyReqPtr keyReq);
int xmlSecMSCryptoHmacSetKey(xmlSecTransformPtr transform, xmlSecKeyPtr key);
int xmlSecMSCryptoHmacVerify(xmlSecTransformPtr transform, const xmlSecByte* data, xmlSecSize dataSize,
                             xmlSecTransformCtxPtr transformCtx);
int xmlSecMSCryptoHmacExecute(xmlSecTransformPtr transform, int last, xmlSecTransformCtxPtr transformCtx);
}

namespace {

// Pairs the klass seen by xmlsec with the digest it stands for. The klass address is the transform
// id, so entries must stay where they are.
struct HmacEntry {
  xmlSecTransformKlass klass;
  ALG_ID digestAlgId;
};

// The variants differ only in name and href; the digest is not part of the klass, and Initialize
// finds it through EntryOf. Unlike the plain digests, these klasses have a readNode for the output
// length and the two key callbacks.
xmlSecTransformKlass HmacKlass(const xmlChar* name, const xmlChar* href) {
  return {
      .klassSize = sizeof(xmlSecTransformKlass),
      .objSize = kHmacSize,
      .name = name,
      .href = href,
      .usage = xmlSecTransformUsageSignatureMethod,
      .initialize = xmlSecMSCryptoHmacInitialize,
      .finalize = xmlSecMSCryptoHmacFinalize,
      .readNode = xmlSecMSCryptoHmacNodeRead,
      .writeNode = nullptr,
      .setKeyReq = xmlSecMSCryptoHmacSetKeyReq,
      .setKey = xmlSecMSCryptoHmacSetKey,
      .verify = xmlSecMSCryptoHmacVerify,
      .getDataType = xmlSecTransformDefaultGetDataType,
      .pushBin = xmlSecTransformDefaultPushBin,
      .popBin = xmlSecTransformDefaultPopBin,
      .pushXml = nullptr,
      .popXml = nullptr,
      .execute = xmlSecMSCryptoHmacExecute,
      .reserved0 = nullptr,
      .reserved1 = nullptr,
  };
}

// These are indexes into g_hmacs, so their order must match the rows of the table; kHmacCount
// gives its size.
enum { kMd5, kSha1, kSha256, kSha384, kSha512, kHmacCount };

HmacEntry g_hmacs[kHmacCount] = {
    {HmacKlass(xmlSecNameHmacMd5, xmlSecHrefHmacMd5), CALG_MD5},
    {HmacKlass(xmlSecNameHmacSha1, xmlSecHrefHmacSha1), CALG_SHA1},
    {HmacKlass(xmlSecNameHmacSha256, xmlSecHrefHmacSha256), CALG_SHA_256},
    {HmacKlass(xmlSecNameHmacSha384, xmlSecHrefHmacSha384), CALG_SHA_384},
    {HmacKlass(xmlSecNameHmacSha512, xmlSecHrefHmacSha512), CALG_SHA_512},
};

// Recognises a transform by the address of its klass and returns null for an id from elsewhere.
const HmacEntry* EntryOf(xmlSecTransformId id) {
  for (const HmacEntry& e : g_hmacs) {
    if (&e.klass == id) return &e;
  }
  return nullptr;
}

// The validity test comes first because it covers a null transform, whose id could not be read.
bool xmlSecMSCryptoHmacCheckId(xmlSecTransformPtr transform) {
  return xmlSecTransformIsValid(transform) && EntryOf(transform->id) != nullptr;
}

const char* NameOf(xmlSecTransformPtr transform) {
  return reinterpret_cast<const char*>(xmlSecTransformGetName(transform));
}

// The exponent-one key carries at most its modulus less the padding; a longer HMAC key gets an exponent-one key
// of its own size in place of the default one.
int FitExponentOneKey(const char* xmlSecMSCryptoReportAs, xmlSecTransformPtr transform, HmacCtx* ctx,
                      xmlSecSize keySize) {
  DWORD bits = 0;
  DWORD len = sizeof bits;
  if (!CryptGetKeyParam(ctx->pubPrivKey, KP_KEYLEN, reinterpret_cast<BYTE*>(&bits), &len, 0)) {
    xmlSecMSCryptoError("CryptGetKeyParam(KP_KEYLEN)", NameOf(transform));
    return -1;
  }
  // The modulus must hold the secret plus 11 bytes of padding. A 1024-bit key has 128 bytes and so
  // takes secrets of up to 117 bytes.
  if (bits / 8 >= keySize + kPkcs1Overhead) return 0;
  // Rounds the needed size up to a multiple of 64 bits. A 150-byte secret needs 161 bytes or 1288
  // bits, and (1288 + 63) / 64 * 64 gives 1344.
  const DWORD wanted = ((static_cast<DWORD>(keySize) + kPkcs1Overhead) * 8 + 63) / 64 * 64;
  HCRYPTKEY larger = 0;
  if (!xmlSecMSCryptoCreatePrivateExponentOneKeyOfLength(ctx->provider, wanted, &larger)) {
    xmlSecMSCryptoInternalError2("xmlSecMSCryptoCreatePrivateExponentOneKey", NameOf(transform), "bits=%lu",
                                 static_cast<unsigned long>(wanted));
    return -1;
  }
  // The old key goes only after the new one exists, so a failed generation leaves the context with
  // a valid handle for Finalize to destroy.
  CryptDestroyKey(ctx->pubPrivKey);
  ctx->pubPrivKey = larger;
  return 0;
}

// Replaces a key too long for the largest exponent-one key by its digest, as HMAC does with keys longer than its
// block: the value stays the same.
int ReduceLongKey(const char* xmlSecMSCryptoReportAs, xmlSecTransformPtr transform, HmacCtx* ctx,
                  xmlSecBufferPtr keyBytes) {
  // With 11 bytes of padding, a 245-byte key reaches exactly 256 and stays as it is; one of 246
  // bytes is replaced. Even the longest block among these digests, 128 bytes for SHA-512, is well
  // below that, so the replacement matches what HMAC prescribes.
  if (xmlSecBufferGetSize(keyBytes) + kPkcs1Overhead <= kMaxExponentOneBytes) return 0;
  HCRYPTHASH hash = 0;
  if (!CryptCreateHash(ctx->provider, ctx->alg_id, 0, 0, &hash)) {
    xmlSecMSCryptoError("CryptCreateHash", NameOf(transform));
    return -1;
  }
  xmlSecByte digest[kMaxDigestSize];
  DWORD len = sizeof digest;
  // Stays -1 unless the whole chain below succeeds; every branch then meets at the one place that
  // destroys the temporary hash.
  int res = -1;
  if (!CryptHashData(hash, xmlSecBufferGetData(keyBytes), xmlSecBufferGetSize(keyBytes), 0)) {
    xmlSecMSCryptoError("CryptHashData", NameOf(transform));
  } else if (!CryptGetHashParam(hash, HP_HASHVAL, digest, &len, 0)) {
    xmlSecMSCryptoError("CryptGetHashParam", NameOf(transform));
  } else if (xmlSecBufferSetData(keyBytes, digest, len) < 0) {
    xmlSecMSCryptoInternalError2("xmlSecBufferSetData", NameOf(transform), "size=%d", static_cast<int>(len));
  } else {
    res = 0;
  }
  CryptDestroyHash(hash);
  return res;
}

}  // namespace

extern "C" {

// The getters return addresses inside the static table, so an id is the same on every call and
// needs no search.
xmlSecTransformId xmlSecMSCryptoTransformHmacMd5GetKlass(void) { return &g_hmacs[kMd5].klass; }
xmlSecTransformId xmlSecMSCryptoTransformHmacSha1GetKlass(void) { return &g_hmacs[kSha1].klass; }
xmlSecTransformId xmlSecMSCryptoTransformHmacSha256GetKlass(void) { return &g_hmacs[kSha256].klass; }
xmlSecTransformId xmlSecMSCryptoTransformHmacSha384GetKlass(void) { return &g_hmacs[kSha384].klass; }
xmlSecTransformId xmlSecMSCryptoTransformHmacSha512GetKlass(void) { return &g_hmacs[kSha512].klass; }

int xmlSecMSCryptoHmacInitialize(xmlSecTransformPtr transform) {
  // Only general validity is asserted here, so that a klass outside the table reaches the lookup
  // below and is reported as an invalid transform.
  xmlSecAssert2(xmlSecTransformIsValid(transform), -1);
  xmlSecAssert2(xmlSecTransformCheckSize(transform, kHmacSize), -1);
  HmacCtx* ctx = GetCtx(transform);
  // Zeroing comes before the first step that can fail: Finalize treats zero handles as absent, and
  // a length of 0 means that no truncation was asked for.
  std::memset(ctx, 0, sizeof *ctx);
  const HmacEntry* entry = EntryOf(transform->id);
  if (entry == nullptr) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_TRANSFORM, NameOf(transform), nullptr,
                             XMLSEC_ERRORS_NO_MESSAGE);
    return -1;
  }
  ctx->alg_id = entry->digestAlgId;
  ctx->providers = xmlSecMSCryptoProviderInfo_R;
  ctx->provider = xmlSecMSCryptoFindProvider(ctx->providers, TRUE);
  if (ctx->provider == 0) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoFindProvider", NameOf(transform));
    return -1;
  }
  // If this fails, the provider stays in the context and is left for Finalize to release.
  if (!xmlSecMSCryptoCreatePrivateExponentOneKey(ctx->provider, &ctx->pubPrivKey)) {
    xmlSecMSCryptoError("xmlSecMSCryptoCreatePrivateExponentOneKey", NameOf(transform));
    return -1;
  }
  return 0;
}

void xmlSecMSCryptoHmacFinalize(xmlSecTransformPtr transform) {
  xmlSecAssert(xmlSecMSCryptoHmacCheckId(transform));
  xmlSecAssert(xmlSecTransformCheckSize(transform, kHmacSize));
  HmacCtx* ctx = GetCtx(transform);
  // The hash depends on the key and both keys depend on the provider, so they are released in that
  // order.
  if (ctx->mscHash != 0) CryptDestroyHash(ctx->mscHash);
  if (ctx->cryptKey != 0) CryptDestroyKey(ctx->cryptKey);
  if (ctx->pubPrivKey != 0) CryptDestroyKey(ctx->pubPrivKey);
  if (ctx->provider != 0) CryptReleaseContext(ctx->provider, 0);
  // Besides clearing the handles, this wipes the computed value.
  std::memset(ctx, 0, sizeof *ctx);
}

int xmlSecMSCryptoHmacNodeRead(xmlSecTransformPtr transform, xmlNodePtr node, xmlSecTransformCtxPtr transformCtx) {
  xmlSecAssert2(xmlSecMSCryptoHmacCheckId(transform), -1);
  xmlSecAssert2(xmlSecTransformCheckSize(transform, kHmacSize), -1);
  xmlSecAssert2(node != nullptr, -1);
  xmlSecAssert2(transformCtx != nullptr, -1);
  HmacCtx* ctx = GetCtx(transform);

  xmlNodePtr cur = xmlSecGetNextElementNode(node->children);
  // Without child elements the length stays 0, and Execute uses the digest's full size.
  if (cur == nullptr) return 0;
  if (xmlSecCheckNodeName(cur, xmlSecNodeHMACOutputLength, xmlSecDSigNs)) {
    // A negative or unreadable length is too small; one beyond any digest fails once the value's length is known.
    xmlChar* content = xmlNodeGetContent(cur);
    // Stays 0 when the node has no content, which the minimum below then rejects. Text without
    // leading digits also gives 0.
    long bits = 0;
    if (content != nullptr) {
      bits = std::strtol(reinterpret_cast<const char*>(content), nullptr, 10);
      xmlFree(content);
    }
    // The comparison is made on signed values, so -1 counts as too small instead of turning into a
    // huge unsigned length.
    if (bits < static_cast<long>(kMinOutputBits)) {
      xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_NODE_CONTENT, NameOf(transform), nullptr,
                               "node=%s; reason=%s", xmlSecErrorsSafeString(xmlSecNodeGetName(cur)),
                               "HMAC output length is too small");
      return -1;
    }
    // The cap is applied before the conversion to xmlSecSize, so a very large number cannot wrap
    // round to an acceptable one; strtol itself stops at the largest long.
    ctx->dgstSize = bits > static_cast<long>(kMaxOutputBits) ? kMaxOutputBits : static_cast<xmlSecSize>(bits);
    cur = xmlSecGetNextElementNode(cur->next);
  }
  // One HMACOutputLength is allowed, and it must come first. A second one, or any other element,
  // is an error.
  if (cur != nullptr) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_UNEXPECTED_NODE, NameOf(transform), nullptr, "node=%s",
                             xmlSecErrorsSafeString(xmlSecNodeGetName(cur)));
    return -1;
  }
  return 0;
}

int xmlSecMSCryptoHmacSetKeyReq(xmlSecTransformPtr transform, xmlSecKeyReqPtr keyReq) {
  xmlSecAssert2(xmlSecMSCryptoHmacCheckId(transform), -1);
  xmlSecAssert2((transform->operation == xmlSecTransformOperationSign) ||
                    (transform->operation == xmlSecTransformOperationVerify),
                -1);
  xmlSecAssert2(xmlSecTransformCheckSize(transform, kHmacSize), -1);
  xmlSecAssert2(keyReq != nullptr, -1);
  // The bit size already in the request is handed back unchanged, so this transform sets no key
  // length of its own.
  xmlSecMSCryptoKeyReqForOperation(keyReq, transform->operation, xmlSecMSCryptoKeyDataHmacId, true, keyReq->keyBitsSize);
  return 0;
}

int xmlSecMSCryptoHmacSetKey(xmlSecTransformPtr transform, xmlSecKeyPtr key) {
  xmlSecAssert2(xmlSecMSCryptoHmacCheckId(transform), -1);
  xmlSecAssert2((transform->operation == xmlSecTransformOperationSign) ||
                    (transform->operation == xmlSecTransformOperationVerify),
                -1);
  xmlSecAssert2(xmlSecTransformCheckSize(transform, kHmacSize), -1);
  xmlSecAssert2(key != nullptr, -1);
  HmacCtx* ctx = GetCtx(transform);
  // A transform takes one key in its lifetime. The checks below on cryptKey and mscHash also
  // refuse a second attempt after a first one that failed halfway.
  xmlSecAssert2(ctx->ctxInitialized == 0, -1);
  xmlSecAssert2(ctx->provider != 0, -1);
  xmlSecAssert2(ctx->pubPrivKey != 0, -1);
  xmlSecAssert2(ctx->cryptKey == 0, -1);
  xmlSecAssert2(ctx->mscHash == 0, -1);
  xmlSecKeyDataPtr value = xmlSecKeyGetValue(key);
  xmlSecAssert2(xmlSecKeyDataCheckId(value, xmlSecMSCryptoKeyDataHmacId), -1);
  xmlSecBufferPtr buffer = xmlSecKeyDataBinaryValueGetBuffer(value);
  xmlSecAssert2(buffer != nullptr, -1);

  // An empty secret is refused here, before any key work starts.
  if (xmlSecBufferGetSize(buffer) == 0) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_KEY_DATA_SIZE, NameOf(transform), nullptr,
                             "invalid zero key data size");
    return -1;
  }
  // A working copy, because ReduceLongKey may overwrite the bytes and the key's own buffer must
  // keep the original secret.
  xmlSecBuffer keyBytes;
  if (xmlSecBufferInitialize(&keyBytes, 0) < 0 ||
      xmlSecBufferSetData(&keyBytes, xmlSecBufferGetData(buffer), xmlSecBufferGetSize(buffer)) < 0) {
    xmlSecMSCryptoInternalError("xmlSecBufferSetData", NameOf(transform));
    xmlSecBufferFinalize(&keyBytes);
    return -1;
  }
  bool imported = false;
  // Reduction has to come first: FitExponentOneKey then sizes its key for the bytes that are
  // really imported. A 1000-byte secret under SHA-256 shrinks to 32 bytes, which need only 43 with
  // padding.
  if (ReduceLongKey(XMLSEC_MSCRYPTO_FUNC, transform, ctx, &keyBytes) == 0 &&
      FitExponentOneKey(XMLSEC_MSCRYPTO_FUNC, transform, ctx, xmlSecBufferGetSize(&keyBytes)) == 0) {
    imported = xmlSecMSCryptoImportPlainSessionBlob(ctx->provider, ctx->pubPrivKey, CALG_RC2,
                                                    xmlSecBufferGetData(&keyBytes), xmlSecBufferGetSize(&keyBytes),
                                                    FALSE, &ctx->cryptKey) &&
               ctx->cryptKey != 0;
    if (!imported) xmlSecMSCryptoInternalError("xmlSecMSCryptoImportPlainSessionBlob", NameOf(transform));
  }
  // The copy holds key material: wipe it before it goes back to the allocator.
  std::memset(xmlSecBufferGetData(&keyBytes), 0, xmlSecBufferGetMaxSize(&keyBytes));
  xmlSecBufferFinalize(&keyBytes);
  // Failure is acted on only now, so that the unsuccessful paths through the import also wipe and
  // free the copy.
  if (!imported) return -1;
  if (!CryptCreateHash(ctx->provider, CALG_HMAC, ctx->cryptKey, 0, &ctx->mscHash) || ctx->mscHash == 0) {
    // Finalize destroys any handle that is not 0, so a failed creation must not leave a value
    // behind.
    ctx->mscHash = 0;
    xmlSecMSCryptoError("CryptCreateHash", NameOf(transform));
    return -1;
  }
  // Zero initialisation leaves the inner and outer strings unset, which makes CryptoAPI use the
  // standard HMAC pads. The digest has to be set before the first data is hashed.
  HMAC_INFO info{};
  info.HashAlgid = ctx->alg_id;
  if (!CryptSetHashParam(ctx->mscHash, HP_HMAC_INFO, reinterpret_cast<const BYTE*>(&info), 0)) {
    xmlSecMSCryptoError("CryptSetHashParam", NameOf(transform));
    return -1;
  }
  ctx->ctxInitialized = 1;
  return 0;
}

// Works through the same None, Working and Finished states as a plain digest, but the hash already
// exists from SetKey, so the first call only changes the status.
int xmlSecMSCryptoHmacExecute(xmlSecTransformPtr transform, int last, xmlSecTransformCtxPtr transformCtx) {
  xmlSecAssert2(xmlSecMSCryptoHmacCheckId(transform), -1);
  xmlSecAssert2((transform->operation == xmlSecTransformOperationSign) ||
                    (transform->operation == xmlSecTransformOperationVerify),
                -1);
  xmlSecAssert2(xmlSecTransformCheckSize(transform, kHmacSize), -1);
  xmlSecAssert2(transformCtx != nullptr, -1);
  HmacCtx* ctx = GetCtx(transform);
  xmlSecAssert2(ctx->ctxInitialized != 0, -1);
  xmlSecBufferPtr in = &transform->inBuf;
  xmlSecBufferPtr out = &transform->outBuf;

  if (transform->status == xmlSecTransformStatusNone) transform->status = xmlSecTransformStatusWorking;

  if (transform->status == xmlSecTransformStatusWorking) {
    const xmlSecSize inSize = xmlSecBufferGetSize(in);
    if (inSize > 0) {
      if (!CryptHashData(ctx->mscHash, xmlSecBufferGetData(in), inSize, 0)) {
        xmlSecMSCryptoError2("CryptHashData", NameOf(transform), "size=%d", static_cast<int>(inSize));
        return -1;
      }
      // Consumed input is removed so that the next call does not add it to the value a second
      // time.
      if (xmlSecBufferRemoveHead(in, inSize) < 0) {
        xmlSecMSCryptoInternalError2("xmlSecBufferRemoveHead", NameOf(transform), "size=%d",
                                     static_cast<int>(inSize));
        return -1;
      }
    }
    if (last) {
      // Holds bytes, while dgstSize holds bits; the code below converts between the two.
      DWORD retLen = kMaxDigestSize;
      if (!CryptGetHashParam(ctx->mscHash, HP_HASHVAL, ctx->dgst, &retLen, 0)) {
        xmlSecMSCryptoInternalError2("CryptGetHashParam", NameOf(transform), "size=%d",
                                     static_cast<int>(kMaxDigestSize));
        return -1;
      }
      xmlSecAssert2(retLen > 0, -1);
      if (ctx->dgstSize > 0) {
        // Only here is the digest's length known. HMAC-MD5 gives 16 bytes, so a request for 160
        // bits fails against 128, and the capped 2049 fails for each digest.
        if (ctx->dgstSize > 8 * retLen) {
          xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_SIZE, NameOf(transform), nullptr,
                                   "invalid size for '%s': actual=%lu is less than expected=%lu",
                                   "HMAC digest (bits)", static_cast<unsigned long>(8 * retLen),
                                   static_cast<unsigned long>(ctx->dgstSize));
          return -1;
        }
        // Rounds up to whole bytes: 80 bits give 10 bytes, and 84 bits give (84 + 7) / 8 = 11.
        retLen = (ctx->dgstSize + 7) / 8;
      } else {
        // Records the full length, such as 160 bits for SHA-1, so that Verify can rely on a value
        // above 0 in either case.
        ctx->dgstSize = 8 * retLen;
      }
      // When verifying, nothing is written out; the value stays in dgst for the comparison in
      // Verify.
      if (transform->operation == xmlSecTransformOperationSign && xmlSecBufferAppend(out, ctx->dgst, retLen) < 0) {
        xmlSecMSCryptoInternalError2("xmlSecBufferAppend", NameOf(transform), "size=%lu",
                                     static_cast<unsigned long>(retLen));
        return -1;
      }
      transform->status = xmlSecTransformStatusFinished;
    }
  } else if (transform->status == xmlSecTransformStatusFinished) {
    // Once finished, a repeated call is accepted only without input, because the value has already
    // been read.
    xmlSecAssert2(xmlSecBufferGetSize(in) == 0, -1);
  } else {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_STATUS, NameOf(transform), nullptr, "transformStatus=%d",
                             static_cast<int>(transform->status));
    return -1;
  }
  return 0;
}

// Returns 0 for a match and for a mismatch alike; the outcome is in transform->status. A return of
// -1 means a broken precondition, for example a call before Execute has finished.
int xmlSecMSCryptoHmacVerify(xmlSecTransformPtr transform, const xmlSecByte* data, xmlSecSize dataSize,
                             xmlSecTransformCtxPtr transformCtx) {
  // Indexed by the number of bits used in the last byte, counted from the top. Index 0 stands for
  // a complete byte, hence 0xFF, and index 3 keeps the upper three bits, 0xE0.
  static const xmlSecByte kLastByteMasks[] = {0xFF, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
  xmlSecAssert2(xmlSecMSCryptoHmacCheckId(transform), -1);
  xmlSecAssert2(xmlSecTransformCheckSize(transform, kHmacSize), -1);
  xmlSecAssert2(transform->operation == xmlSecTransformOperationVerify, -1);
  xmlSecAssert2(transform->status == xmlSecTransformStatusFinished, -1);
  xmlSecAssert2(data != nullptr, -1);
  xmlSecAssert2(transformCtx != nullptr, -1);
  HmacCtx* ctx = GetCtx(transform);
  xmlSecAssert2(ctx->dgstSize > 0, -1);

  const xmlSecSize expected = (ctx->dgstSize + 7) / 8;
  // The received value must have exactly the rounded-up length. This also bounds the comparisons
  // below, since Execute never leaves a dgstSize longer than the computed value.
  if (dataSize != expected) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_SIZE, NameOf(transform), nullptr,
                             "invalid size for '%s': actual=%lu is not equal to expected=%lu", "HMAC digest",
                             static_cast<unsigned long>(dataSize), static_cast<unsigned long>(expected));
    transform->status = xmlSecTransformStatusFail;
    return 0;
  }
  xmlSecAssert2(dataSize > 0, -1);
  // For 84 bits, 84 % 8 is 4 and the mask is 0xF0: the upper half of byte 11 must match, and the
  // unused lower half is ignored on both sides.
  const xmlSecByte mask = kLastByteMasks[ctx->dgstSize % 8];
  if ((ctx->dgst[dataSize - 1] & mask) != (data[dataSize - 1] & mask)) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_DATA_NOT_MATCH, NameOf(transform), nullptr, "details=%s",
                             "data and digest do not match (last byte)");
    transform->status = xmlSecTransformStatusFail;
    return 0;
  }
  // The bytes before the last are compared in full; with a single byte there is nothing left to
  // compare.
  if (dataSize > 1 && std::memcmp(ctx->dgst, data, dataSize - 1) != 0) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_DATA_NOT_MATCH, NameOf(transform), nullptr, "details=%s",
                             "data and digest do not match");
    transform->status = xmlSecTransformStatusFail;
    return 0;
  }
  transform->status = xmlSecTransformStatusOk;
  return 0;
}

}  // extern "C"
