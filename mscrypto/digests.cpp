// Digest transforms: MD5, SHA-1, SHA-2 and GOST R 34.11 (1994 under two URIs, 2012 with 256 and 512 bits), each
// computed by a CryptoAPI hash object on a verify-context provider that the transform acquires for itself.
#include <cstring>

#include <xmlsec/buffer.h>
#include <xmlsec/strings.h>
#include <xmlsec/transforms.h>

#include "mscrypto/crypto.h"
#include "mscrypto/errors.h"
#include "mscrypto/names.h"

namespace {

constexpr DWORD kMaxDigestSize = 256;

struct DigestCtx {
  HCRYPTPROV provider;
  ALG_ID algId;
  HCRYPTHASH hash;
  BYTE dgst[kMaxDigestSize];
  DWORD dgstSize;
};

constexpr xmlSecSize kDigestSize = sizeof(xmlSecTransform) + sizeof(DigestCtx);

DigestCtx* GetCtx(xmlSecTransformPtr transform) {
  return reinterpret_cast<DigestCtx*>(reinterpret_cast<xmlSecByte*>(transform) + sizeof(xmlSecTransform));
}

int xmlSecMSCryptoDigestInitialize(xmlSecTransformPtr transform);
void xmlSecMSCryptoDigestFinalize(xmlSecTransformPtr transform);
int xmlSecMSCryptoDigestVerify(xmlSecTransformPtr transform, const xmlSecByte* data, xmlSecSize dataSize,
                 xmlSecTransformCtxPtr transformCtx);
int xmlSecMSCryptoDigestExecute(xmlSecTransformPtr transform, int last, xmlSecTransformCtxPtr transformCtx);

xmlSecTransformKlass MakeKlass(const char* name, const xmlChar* href) {
  return xmlSecTransformKlass{
      sizeof(xmlSecTransformKlass),
      kDigestSize,
      BAD_CAST name,
      href,
      xmlSecTransformUsageDigestMethod,
      xmlSecMSCryptoDigestInitialize,
      xmlSecMSCryptoDigestFinalize,
      nullptr,  // readNode
      nullptr,  // writeNode
      nullptr,  // setKeyReq
      nullptr,  // setKey
      xmlSecMSCryptoDigestVerify,
      xmlSecTransformDefaultGetDataType,
      xmlSecTransformDefaultPushBin,
      xmlSecTransformDefaultPopBin,
      nullptr,  // pushXml
      nullptr,  // popXml
      xmlSecMSCryptoDigestExecute,
      nullptr,
      nullptr,
  };
}

xmlSecTransformKlass g_md5 = MakeKlass("md5", xmlSecMSCryptoHrefMd5);
xmlSecTransformKlass g_sha1 = MakeKlass("sha1", xmlSecMSCryptoHrefSha1);
xmlSecTransformKlass g_sha256 = MakeKlass("sha256", xmlSecMSCryptoHrefSha256);
xmlSecTransformKlass g_sha384 = MakeKlass("sha384", xmlSecMSCryptoHrefSha384);
xmlSecTransformKlass g_sha512 = MakeKlass("sha512", xmlSecMSCryptoHrefSha512);
xmlSecTransformKlass g_gost94 = MakeKlass("gostr3411", xmlSecMSCryptoHrefGostR3411_94);
xmlSecTransformKlass g_gost94Urn = MakeKlass("gostr3411-qvxmlsec", xmlSecMSCryptoHrefGostR3411_94Urn);
xmlSecTransformKlass g_gost12_256 = MakeKlass("gostr3411-2012-256-qvxmlsec", xmlSecMSCryptoHrefGostR3411_2012_256);
xmlSecTransformKlass g_gost12_512 = MakeKlass("gostr3411-2012-512-qvxmlsec", xmlSecMSCryptoHrefGostR3411_2012_512);

struct DigestAlgorithm {
  const xmlSecTransformKlass* klass;
  ALG_ID algId;
  const xmlSecMSCryptoProviderInfo* providers;
};

const DigestAlgorithm kAlgorithms[] = {
    {&g_md5, 0x8003, xmlSecMSCryptoProviderInfo_M},       {&g_sha1, 0x8004, xmlSecMSCryptoProviderInfo_R},
    {&g_sha256, 0x800C, xmlSecMSCryptoProviderInfo_A},    {&g_sha384, 0x800D, xmlSecMSCryptoProviderInfo_A},
    {&g_sha512, 0x800E, xmlSecMSCryptoProviderInfo_A},    {&g_gost94, 0x801E, xmlSecMSCryptoProviderInfo_G},
    {&g_gost94Urn, 0x801E, xmlSecMSCryptoProviderInfo_G}, {&g_gost12_256, 0x8021, xmlSecMSCryptoProviderInfo_G},
    {&g_gost12_512, 0x8022, xmlSecMSCryptoProviderInfo_G},
};

const DigestAlgorithm* FindAlgorithm(xmlSecTransformPtr transform) {
  for (const DigestAlgorithm& a : kAlgorithms) {
    if (transform->id == a.klass) return &a;
  }
  return nullptr;
}

bool xmlSecMSCryptoDigestCheckId(xmlSecTransformPtr transform) {
  return xmlSecTransformIsValid(transform) && FindAlgorithm(transform) != nullptr;
}

int xmlSecMSCryptoDigestInitialize(xmlSecTransformPtr transform) {
  xmlSecAssert2(xmlSecMSCryptoDigestCheckId(transform), -1);
  xmlSecAssert2(xmlSecTransformCheckSize(transform, kDigestSize), -1);
  DigestCtx* ctx = GetCtx(transform);
  std::memset(ctx, 0, sizeof *ctx);

  const DigestAlgorithm* alg = FindAlgorithm(transform);
  if (alg == nullptr) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_TRANSFORM, xmlSecTransformGetName(transform), nullptr,
                             XMLSEC_ERRORS_NO_MESSAGE);
    return -1;
  }
  ctx->algId = alg->algId;
  ctx->provider = xmlSecMSCryptoFindProvider(alg->providers, TRUE);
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
  if (ctx->hash != 0) CryptDestroyHash(ctx->hash);
  if (ctx->provider != 0) CryptReleaseContext(ctx->provider, 0);
  std::memset(ctx, 0, sizeof *ctx);
}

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
      if (xmlSecBufferRemoveHead(in, inSize) < 0) {
        xmlSecMSCryptoInternalError2("xmlSecBufferRemoveHead", name, "size=%d", static_cast<int>(inSize));
        return -1;
      }
    }
    if (last) {
      DWORD len = kMaxDigestSize;
      if (!CryptGetHashParam(ctx->hash, HP_HASHVAL, ctx->dgst, &len, 0)) {
        xmlSecMSCryptoError2("CryptGetHashParam(HP_HASHVAL)", name, "size=%d", static_cast<int>(kMaxDigestSize));
        return -1;
      }
      xmlSecAssert2(len > 0, -1);  // ctx->dgstSize > 0
      ctx->dgstSize = len;
      if (transform->operation == xmlSecTransformOperationSign &&
          xmlSecBufferAppend(out, ctx->dgst, ctx->dgstSize) < 0) {
        xmlSecMSCryptoInternalError2("xmlSecBufferAppend", name, "size=%lu",
                                     static_cast<unsigned long>(ctx->dgstSize));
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

}  // namespace

extern "C" {

xmlSecTransformId xmlSecMSCryptoTransformMd5GetKlass(void) { return &g_md5; }
xmlSecTransformId xmlSecMSCryptoTransformSha1GetKlass(void) { return &g_sha1; }
xmlSecTransformId xmlSecMSCryptoTransformSha256GetKlass(void) { return &g_sha256; }
xmlSecTransformId xmlSecMSCryptoTransformSha384GetKlass(void) { return &g_sha384; }
xmlSecTransformId xmlSecMSCryptoTransformSha512GetKlass(void) { return &g_sha512; }
xmlSecTransformId xmlSecMSCryptoTransformGostR3411_94GetKlass(void) { return &g_gost94; }
xmlSecTransformId xmlSecMSCryptoTransformGostR3411_94UrnGetKlass(void) { return &g_gost94Urn; }
xmlSecTransformId xmlSecMSCryptoTransformGostR3411_2012_256GetKlass(void) { return &g_gost12_256; }
xmlSecTransformId xmlSecMSCryptoTransformGostR3411_2012_512GetKlass(void) { return &g_gost12_512; }

}  // extern "C"
