// Digest transforms: one for each URI of each digest of the platform's digest table (MD5, SHA-1, SHA-2 and GOST
// R 34.11: 1994 under two URIs, 2012 with 256 and 512 bits), each computed by a CryptoAPI hash object on a
// verify-context provider that the transform acquires for itself.
#include <cstring>
#include <vector>

#include <xmlsec/buffer.h>
#include <xmlsec/strings.h>
#include <xmlsec/transforms.h>

#include "mscrypto/crypto.h"
#include "mscrypto/errors.h"
#include "platform/core/digests.h"
#include "platform/core/never_destroyed.h"

namespace {

// Computes message digests as streaming xmlsec transforms. The digest table is expanded once into
// klass objects, and the address of a klass is the transform id that the exported getters hand out
// and the callbacks look up again. Initialize picks the algorithm and acquires a provider, Execute
// creates the hash, feeds it and reads the value on the last call, Verify compares that value with
// the expected bytes, and Finalize releases the handles. All of them share a DigestCtx stored
// directly behind the xmlSecTransform, and Verify needs a finished Execute before it.
constexpr DWORD kMaxDigestSize = 256;

struct DigestCtx {
  HCRYPTPROV provider;
  ALG_ID algId;
  // Stays 0 until the first Execute call, so a transform that never runs has no hash to destroy.
  HCRYPTHASH hash;
  BYTE dgst[kMaxDigestSize];
  // Length in bytes of the value in dgst; 0 means that no value has been computed yet, which
  // Verify refuses.
  DWORD dgstSize;
};

// The klasses publish this as objSize, so xmlsec allocates the transform and its context as one
// block; every callback checks it before using the context.
constexpr xmlSecSize kDigestSize = sizeof(xmlSecTransform) + sizeof(DigestCtx);

// Finds the context by plain address arithmetic, without any check. Callers must first establish
// through the id and size checks that the object is one of these transforms.
DigestCtx* GetCtx(xmlSecTransformPtr transform) {
  return reinterpret_cast<DigestCtx*>(reinterpret_cast<xmlSecByte*>(transform) + sizeof(xmlSecTransform));
}

// Declared ahead because MakeKlass stores the addresses of these callbacks, while their bodies
// depend on the lookups that are built from MakeKlass.
int xmlSecMSCryptoDigestInitialize(xmlSecTransformPtr transform);
void xmlSecMSCryptoDigestFinalize(xmlSecTransformPtr transform);
int xmlSecMSCryptoDigestVerify(xmlSecTransformPtr transform, const xmlSecByte* data, xmlSecSize dataSize,
                 xmlSecTransformCtxPtr transformCtx);
int xmlSecMSCryptoDigestExecute(xmlSecTransformPtr transform, int last, xmlSecTransformCtxPtr transformCtx);

// Tells apart the two entries that a row with both URIs produces; they have the same algId, so the
// algorithm alone does not identify a klass.
enum class UriForm { W3c, Urn };

// The transform of one URI of a digest table row: its klass and the row.
struct DigestTransform {
  // Its address serves as the transform id, so an entry must not be copied or moved once that
  // address has been given out.
  xmlSecTransformKlass klass;
  // Points into the digest table instead of copying the row, so the rows have to stay in place as
  // long as the transforms exist.
  const tessarin::core::DigestAlgorithm* digest;
  UriForm form;
};

// The klass borrows the name and href pointers of the table entry, so those strings must live as
// long as the klass. Leaving setKeyReq and setKey null marks a transform that needs no key, and
// the default push and pop functions drive Execute through the transform's buffers.
xmlSecTransformKlass MakeKlass(const tessarin::core::DigestUri& uri) {
  return xmlSecTransformKlass{
      .klassSize = sizeof(xmlSecTransformKlass),
      .objSize = kDigestSize,
      .name = BAD_CAST uri.transformName,
      .href = BAD_CAST uri.href,
      .usage = xmlSecTransformUsageDigestMethod,
      .initialize = xmlSecMSCryptoDigestInitialize,
      .finalize = xmlSecMSCryptoDigestFinalize,
      .readNode = nullptr,
      .writeNode = nullptr,
      .setKeyReq = nullptr,
      .setKey = nullptr,
      .verify = xmlSecMSCryptoDigestVerify,
      .getDataType = xmlSecTransformDefaultGetDataType,
      .pushBin = xmlSecTransformDefaultPushBin,
      .popBin = xmlSecTransformDefaultPopBin,
      .pushXml = nullptr,
      .popXml = nullptr,
      .execute = xmlSecMSCryptoDigestExecute,
      .reserved0 = nullptr,
      .reserved1 = nullptr,
  };
}

// One transform for each URI of each digest of the table.
std::vector<DigestTransform> BuildTransforms() {
  // Growth of the vector moves its elements, so no klass address may be taken as an id while the
  // list is still being filled.
  std::vector<DigestTransform> transforms;
  for (const tessarin::core::DigestAlgorithm& d : tessarin::core::DigestAlgorithms()) {
    // A null href means that the digest has no URI of this form and gets no entry. A row with both
    // URIs yields two entries that share one digest pointer, a row with one URI yields one.
    if (d.w3c.href) transforms.push_back({MakeKlass(d.w3c), &d, UriForm::W3c});
    if (d.urn.href) transforms.push_back({MakeKlass(d.urn), &d, UriForm::Urn});
  }
  return transforms;
}

// Never destroyed: xmlsec's registries point at the klasses until the process ends.
const std::vector<DigestTransform>& DigestTransforms() {
  // The static is built on the first call, and the language makes that initialisation happen once
  // even with several threads. The const vector cannot grow, which keeps the klass addresses
  // stable.
  static tessarin::core::NeverDestroyed<const std::vector<DigestTransform>> all(BuildTransforms());
  return *all;
}

// Returns the unknown id, a null pointer, when the table has no such algorithm in the requested
// form; RegisterEntry in dl.cpp reports that as a failed registration.
xmlSecTransformId KlassOf(ALG_ID algId, UriForm form) {
  for (const DigestTransform& t : DigestTransforms())
    if (t.digest->algId == algId && t.form == form) return &t.klass;
  return xmlSecTransformIdUnknown;
}

// Matches by klass address, not by name or href. The transform is dereferenced unchecked, which is
// why xmlSecMSCryptoDigestCheckId tests validity first.
const DigestTransform* FindTransform(xmlSecTransformPtr transform) {
  for (const DigestTransform& t : DigestTransforms())
    if (transform->id == &t.klass) return &t;
  return nullptr;
}

// The providers that compute a digest: MD5 and SHA-1 from the RSA providers, SHA-2 from the AES ones, GOST from the
// GOST CSP.
const xmlSecMSCryptoProviderInfo* ProvidersOf(ALG_ID algId) {
  switch (algId) {
    case CALG_MD5: return xmlSecMSCryptoProviderInfo_M;
    case CALG_SHA1: return xmlSecMSCryptoProviderInfo_R;
    case CALG_GR3411:
    case CALG_GR3411_2012_256:
    case CALG_GR3411_2012_512: return xmlSecMSCryptoProviderInfo_G;
    // The SHA-2 algorithms arrive here, and so would any algorithm added to the table without a
    // case of its own.
    default: return xmlSecMSCryptoProviderInfo_A;
  }
}

bool xmlSecMSCryptoDigestCheckId(xmlSecTransformPtr transform) {
  return xmlSecTransformIsValid(transform) && FindTransform(transform) != nullptr;
}

int xmlSecMSCryptoDigestInitialize(xmlSecTransformPtr transform) {
  xmlSecAssert2(xmlSecMSCryptoDigestCheckId(transform), -1);
  xmlSecAssert2(xmlSecTransformCheckSize(transform, kDigestSize), -1);
  DigestCtx* ctx = GetCtx(transform);
  // Clearing comes before anything that can fail, so that Finalize sees zero for each handle that
  // was never obtained.
  std::memset(ctx, 0, sizeof *ctx);

  const DigestTransform* found = FindTransform(transform);
  if (found == nullptr) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_TRANSFORM, xmlSecTransformGetName(transform), nullptr,
                             XMLSEC_ERRORS_NO_MESSAGE);
    return -1;
  }
  ctx->algId = found->digest->algId;
  ctx->provider = xmlSecMSCryptoFindProvider(ProvidersOf(ctx->algId), TRUE);
  if (ctx->provider == 0) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoFindProvider", xmlSecTransformGetName(transform));
    return -1;
  }
  return 0;
}

void xmlSecMSCryptoDigestFinalize(xmlSecTransformPtr transform) {
  xmlSecAssert(xmlSecMSCryptoDigestCheckId(transform));
  xmlSecAssert(xmlSecTransformCheckSize(transform, kDigestSize));
  DigestCtx* ctx = GetCtx(transform);
  // The hash belongs to the provider, so it is destroyed while the provider's context is still
  // held.
  if (ctx->hash != 0) CryptDestroyHash(ctx->hash);
  if (ctx->provider != 0) CryptReleaseContext(ctx->provider, 0);
  std::memset(ctx, 0, sizeof *ctx);
}

// A mismatch is a result, not an error: the function returns 0 and puts Ok or Fail in
// transform->status, so callers must read the status. It returns -1 only when a precondition is
// broken, such as a transform that has not finished.
int xmlSecMSCryptoDigestVerify(xmlSecTransformPtr transform, const xmlSecByte* data, xmlSecSize dataSize,
                 xmlSecTransformCtxPtr transformCtx) {
  xmlSecAssert2(xmlSecMSCryptoDigestCheckId(transform), -1);
  xmlSecAssert2(xmlSecTransformCheckSize(transform, kDigestSize), -1);
  xmlSecAssert2(transform->operation == xmlSecTransformOperationVerify, -1);
  xmlSecAssert2(transform->status == xmlSecTransformStatusFinished, -1);
  xmlSecAssert2(data != nullptr, -1);
  xmlSecAssert2(transformCtx != nullptr, -1);
  DigestCtx* ctx = GetCtx(transform);
  xmlSecAssert2(ctx->dgstSize > 0, -1);

  // The whole digest must be supplied, with no truncation: for SHA-1, 32 bytes are refused because
  // 20 are expected. The test also keeps the memcmp below within both buffers.
  if (dataSize != ctx->dgstSize) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_SIZE, xmlSecTransformGetName(transform), nullptr,
                             "invalid size for '%s': actual=%lu is not equal to expected=%lu", "Digest",
                             static_cast<unsigned long>(dataSize), static_cast<unsigned long>(ctx->dgstSize));
    transform->status = xmlSecTransformStatusFail;
    return 0;
  }
  if (std::memcmp(ctx->dgst, data, dataSize) != 0) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_DATA, xmlSecTransformGetName(transform), nullptr,
                             "data and digest do not match");
    transform->status = xmlSecTransformStatusFail;
    return 0;
  }
  transform->status = xmlSecTransformStatusOk;
  return 0;
}

// Status moves from None to Working to Finished. One call with last set can go through all three,
// while a longer stream stays in Working and adds whatever inBuf holds on each call.
int xmlSecMSCryptoDigestExecute(xmlSecTransformPtr transform, int last, xmlSecTransformCtxPtr transformCtx) {
  xmlSecAssert2(xmlSecMSCryptoDigestCheckId(transform), -1);
  xmlSecAssert2(xmlSecTransformCheckSize(transform, kDigestSize), -1);
  xmlSecAssert2((transform->operation == xmlSecTransformOperationSign) ||
                    (transform->operation == xmlSecTransformOperationVerify),
                -1);
  xmlSecAssert2(transformCtx != nullptr, -1);
  DigestCtx* ctx = GetCtx(transform);
  xmlSecAssert2(ctx != nullptr, -1);
  const char* name = reinterpret_cast<const char*>(xmlSecTransformGetName(transform));
  xmlSecBufferPtr in = &transform->inBuf;
  xmlSecBufferPtr out = &transform->outBuf;

  if (transform->status == xmlSecTransformStatusNone) {
    // With no error the status becomes Working, so later calls continue with this same hash
    // instead of starting a new one.
    if (!CryptCreateHash(ctx->provider, ctx->algId, 0, 0, &ctx->hash) || ctx->hash == 0) {
      xmlSecMSCryptoError("CryptCreateHash", name);
      return -1;
    }
    transform->status = xmlSecTransformStatusWorking;
  }

  if (transform->status == xmlSecTransformStatusWorking) {
    const xmlSecSize inSize = xmlSecBufferGetSize(in);
    if (inSize > 0) {
      if (!CryptHashData(ctx->hash, xmlSecBufferGetData(in), inSize, 0)) {
        xmlSecMSCryptoError2("CryptHashData", name, "size=%d", static_cast<int>(inSize));
        return -1;
      }
      // The hashed bytes are dropped at once; left in the buffer, they would be hashed again by
      // the next call.
      if (xmlSecBufferRemoveHead(in, inSize) < 0) {
        xmlSecMSCryptoInternalError2("xmlSecBufferRemoveHead", name, "size=%d", static_cast<int>(inSize));
        return -1;
      }
    }
    // This runs even if no byte ever arrived, and then gives the digest of the empty message.
    // Reading HP_HASHVAL completes the hash, so no data can be added afterwards.
    if (last) {
      // Goes in as the capacity of dgst and comes back as the actual length, for example 32 for
      // SHA-256.
      DWORD len = kMaxDigestSize;
      if (!CryptGetHashParam(ctx->hash, HP_HASHVAL, ctx->dgst, &len, 0)) {
        xmlSecMSCryptoError2("CryptGetHashParam(HP_HASHVAL)", name, "size=%d", static_cast<int>(kMaxDigestSize));
        return -1;
      }
      xmlSecAssert2(len > 0, -1);  // ctx->dgstSize > 0
      ctx->dgstSize = len;
      // Only signing sends the digest downstream. When verifying, outBuf stays empty and the value
      // waits in the context for Verify.
      if (transform->operation == xmlSecTransformOperationSign &&
          xmlSecBufferAppend(out, ctx->dgst, ctx->dgstSize) < 0) {
        xmlSecMSCryptoInternalError2("xmlSecBufferAppend", name, "size=%lu",
                                     static_cast<unsigned long>(ctx->dgstSize));
        return -1;
      }
      transform->status = xmlSecTransformStatusFinished;
    }
  } else if (transform->status == xmlSecTransformStatusFinished) {
    // A further call after the end is harmless while it brings no input; new bytes could no longer
    // enter the completed hash.
    xmlSecAssert2(xmlSecBufferGetSize(in) == 0, -1);
  } else {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_STATUS, name, nullptr, "transformStatus=%d",
                             static_cast<int>(transform->status));
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" {

// Each getter searches the list again but returns the same address every time, as xmlsec compares
// ids by pointer.
xmlSecTransformId xmlSecMSCryptoTransformMd5GetKlass(void) { return KlassOf(CALG_MD5, UriForm::W3c); }
xmlSecTransformId xmlSecMSCryptoTransformSha1GetKlass(void) { return KlassOf(CALG_SHA1, UriForm::W3c); }
xmlSecTransformId xmlSecMSCryptoTransformSha256GetKlass(void) { return KlassOf(CALG_SHA_256, UriForm::W3c); }
xmlSecTransformId xmlSecMSCryptoTransformSha384GetKlass(void) { return KlassOf(CALG_SHA_384, UriForm::W3c); }
xmlSecTransformId xmlSecMSCryptoTransformSha512GetKlass(void) { return KlassOf(CALG_SHA_512, UriForm::W3c); }
xmlSecTransformId xmlSecMSCryptoTransformGostR3411_94GetKlass(void) { return KlassOf(CALG_GR3411, UriForm::W3c); }
xmlSecTransformId xmlSecMSCryptoTransformGostR3411_94UrnGetKlass(void) { return KlassOf(CALG_GR3411, UriForm::Urn); }
// The two 2012 digests are looked up by their URN form, unlike the SHA family, which is looked up
// by its W3C form.
xmlSecTransformId xmlSecMSCryptoTransformGostR3411_2012_256GetKlass(void) {
  return KlassOf(CALG_GR3411_2012_256, UriForm::Urn);
}
xmlSecTransformId xmlSecMSCryptoTransformGostR3411_2012_512GetKlass(void) {
  return KlassOf(CALG_GR3411_2012_512, UriForm::Urn);
}

}  // extern "C"
