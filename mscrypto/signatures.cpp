// Signature transforms: DSA-SHA1, RSA with MD5, SHA-1 and SHA-2, GOST R 34.10-2001 with GOST R 34.11-94 (two
// URIs) and GOST R 34.10-2012 with GOST R 34.11-2012 (256 and 512 bits). Hashing and signing happen on the
// provider of the key; values are reversed between CryptoAPI's byte order and the XML byte order.
#include <cstring>

#include <xmlsec/buffer.h>
#include <xmlsec/keys.h>
#include <xmlsec/transforms.h>

#include "mscrypto/crypto.h"
#include "mscrypto/errors.h"
#include "mscrypto/keys.h"
#include "mscrypto/names.h"

namespace {

// One set of callbacks serves ten signature klasses; the row of kAlgorithms found by klass address
// supplies the digest, the key type and the byte order. Initialize copies the digest and key type
// into the context, SetKey stores a duplicate of the key data, and Execute opens a hash on its
// first call and feeds it each chunk. On the last chunk a signing transform writes the signature
// to outBuf, while a verifying one just finishes and leaves the hash for Verify. Calls must follow
// that order, and the asserts on the context and status enforce it.
constexpr DWORD kDsaHalf = 20;

// Lives in raw memory behind the xmlSecTransform record and is set up by memset, so no constructor
// or destructor runs for it. Zero in a handle or pointer means nothing is held, and Finalize
// releases whatever is not zero.
struct SignatureCtx {
  // The transform's own duplicate of the key data, destroyed in Finalize.
  xmlSecKeyDataPtr data;
  HCRYPTHASH hash;
  ALG_ID digestAlgId;
  xmlSecKeyDataId keyId;
  // A provider re-acquired from the certificate's key container when the key's own provider cannot hash the
  // digest algorithm; it must outlive the hash.
  HCRYPTPROV hashProv;
};

// Used both as the klass's objSize and in the size checks of the callbacks, so the allocation and
// GetCtx agree on where the context lies.
constexpr xmlSecSize kSignatureSize = sizeof(xmlSecTransform) + sizeof(SignatureCtx);

// Plain pointer arithmetic with no check of its own; callers first confirm that the object has at
// least kSignatureSize bytes.
SignatureCtx* GetCtx(xmlSecTransformPtr transform) {
  return reinterpret_cast<SignatureCtx*>(reinterpret_cast<xmlSecByte*>(transform) + sizeof(xmlSecTransform));
}

// Declared ahead because the definitions form a circle: MakeKlass stores these addresses, the
// table points to the klasses, and the callbacks search the table.
int xmlSecMSCryptoSignatureInitialize(xmlSecTransformPtr transform);
void xmlSecMSCryptoSignatureFinalize(xmlSecTransformPtr transform);
int xmlSecMSCryptoSignatureSetKeyReq(xmlSecTransformPtr transform, xmlSecKeyReqPtr keyReq);
int xmlSecMSCryptoSignatureSetKey(xmlSecTransformPtr transform, xmlSecKeyPtr key);
int xmlSecMSCryptoSignatureVerify(xmlSecTransformPtr transform, const xmlSecByte* data, xmlSecSize dataSize,
                                  xmlSecTransformCtxPtr transformCtx);
int xmlSecMSCryptoSignatureExecute(xmlSecTransformPtr transform, int last, xmlSecTransformCtxPtr transformCtx);

// The name and href pointers are stored as given, so they must outlive the klass; string literals
// do. The XML push and pop slots are null because input arrives as bytes, and xmlsec's default
// binary push and pop drive execute.
xmlSecTransformKlass MakeKlass(const char* name, const xmlChar* href) {
  return xmlSecTransformKlass{
      .klassSize = sizeof(xmlSecTransformKlass),
      .objSize = kSignatureSize,
      .name = BAD_CAST name,
      .href = href,
      .usage = xmlSecTransformUsageSignatureMethod,
      .initialize = xmlSecMSCryptoSignatureInitialize,
      .finalize = xmlSecMSCryptoSignatureFinalize,
      .readNode = nullptr,
      .writeNode = nullptr,
      .setKeyReq = xmlSecMSCryptoSignatureSetKeyReq,
      .setKey = xmlSecMSCryptoSignatureSetKey,
      .verify = xmlSecMSCryptoSignatureVerify,
      .getDataType = xmlSecTransformDefaultGetDataType,
      .pushBin = xmlSecTransformDefaultPushBin,
      .popBin = xmlSecTransformDefaultPopBin,
      .pushXml = nullptr,
      .popXml = nullptr,
      .execute = xmlSecMSCryptoSignatureExecute,
      .reserved0 = nullptr,
      .reserved1 = nullptr,
  };
}

// The address of each klass object is its identity: transform->id is compared with it, so a copy
// of a klass would not be found in the table.
xmlSecTransformKlass g_dsaSha1 = MakeKlass("dsa-sha1", xmlSecMSCryptoHrefDsaSha1);
xmlSecTransformKlass g_rsaMd5 = MakeKlass("rsa-md5", xmlSecMSCryptoHrefRsaMd5);
xmlSecTransformKlass g_rsaSha1 = MakeKlass("rsa-sha1", xmlSecMSCryptoHrefRsaSha1);
xmlSecTransformKlass g_rsaSha256 = MakeKlass("rsa-sha256", xmlSecMSCryptoHrefRsaSha256);
xmlSecTransformKlass g_rsaSha384 = MakeKlass("rsa-sha384", xmlSecMSCryptoHrefRsaSha384);
xmlSecTransformKlass g_rsaSha512 = MakeKlass("rsa-sha512", xmlSecMSCryptoHrefRsaSha512);
xmlSecTransformKlass g_gost2001 = MakeKlass("gostr34102001-gostr3411", xmlSecMSCryptoHrefGost2001GostR3411_94);
// A separate klass is needed for the second URI because a klass carries one href; its row in the
// table otherwise equals that of g_gost2001.
xmlSecTransformKlass g_gost2001Urn =
    MakeKlass("gostr34102001-gostr3411-qvxmlsec", xmlSecMSCryptoHrefGost2001GostR3411_94Urn);
xmlSecTransformKlass g_gost2012_256 =
    MakeKlass("gostr34102012-256-gostr3411-qvxmlsec", xmlSecMSCryptoHrefGostR3410_2012GostR3411_2012_256);
xmlSecTransformKlass g_gost2012_512 =
    MakeKlass("gostr34102012-512-gostr3411-qvxmlsec", xmlSecMSCryptoHrefGostR3410_2012GostR3411_2012_512);

// DsaHalves is for a DSA value of two 20-byte integers, r then s. Each is reversed within its own
// half and the halves keep their places, so byte 0 goes to 19 and byte 20 to 39. Reversing all 40
// bytes would also swap r and s.
enum class ByteOrder { Whole, DsaHalves };

struct SignatureAlgorithm {
  const xmlSecTransformKlass* klass;
  ALG_ID digestAlgId;
  // A function rather than an id, so the key klass is asked for when a transform is initialized,
  // not while the table is being built.
  xmlSecMSCryptoKeyDataGetKlassMethod keyKlass;
  ByteOrder order;
};

// A new algorithm needs a klass object, a row here and an exported getter. The four GOST rows
// share one key data klass, so the digest is what sets the 2001 and 2012 rows apart.
const SignatureAlgorithm kAlgorithms[] = {
    {&g_dsaSha1, CALG_SHA1, xmlSecMSCryptoKeyDataDsaGetKlass, ByteOrder::DsaHalves},
    {&g_rsaMd5, CALG_MD5, xmlSecMSCryptoKeyDataRsaGetKlass, ByteOrder::Whole},
    {&g_rsaSha1, CALG_SHA1, xmlSecMSCryptoKeyDataRsaGetKlass, ByteOrder::Whole},
    {&g_rsaSha256, CALG_SHA_256, xmlSecMSCryptoKeyDataRsaGetKlass, ByteOrder::Whole},
    {&g_rsaSha384, CALG_SHA_384, xmlSecMSCryptoKeyDataRsaGetKlass, ByteOrder::Whole},
    {&g_rsaSha512, CALG_SHA_512, xmlSecMSCryptoKeyDataRsaGetKlass, ByteOrder::Whole},
    {&g_gost2001, CALG_GR3411, xmlSecMSCryptoKeyDataGost2001GetKlass, ByteOrder::Whole},
    {&g_gost2001Urn, CALG_GR3411, xmlSecMSCryptoKeyDataGost2001GetKlass, ByteOrder::Whole},
    {&g_gost2012_256, CALG_GR3411_2012_256, xmlSecMSCryptoKeyDataGost2001GetKlass, ByteOrder::Whole},
    {&g_gost2012_512, CALG_GR3411_2012_512, xmlSecMSCryptoKeyDataGost2001GetKlass, ByteOrder::Whole},
};

// Returns null for a klass outside the table. Execute and Verify dereference the result directly,
// relying on the CheckId assert at their start.
const SignatureAlgorithm* FindAlgorithm(xmlSecTransformPtr transform) {
  for (const SignatureAlgorithm& a : kAlgorithms) {
    if (transform->id == a.klass) return &a;
  }
  return nullptr;
}

// The validity test has to come first, since FindAlgorithm reads transform->id.
bool xmlSecMSCryptoSignatureCheckId(xmlSecTransformPtr transform) {
  return xmlSecTransformIsValid(transform) && FindAlgorithm(transform) != nullptr;
}

// Converts a signature value between the two byte orders (the rule is its own inverse). False when the
// algorithm admits no value of that length.
bool ConvertSignature(ByteOrder order, const xmlSecByte* src, xmlSecByte* dst, xmlSecSize size) {
  switch (order) {
    case ByteOrder::Whole:
      return ConvertEndian(src, dst, size) == 0;
    case ByteOrder::DsaHalves:
      // Tested before the halves are addressed, because the offsets below assume exactly 40 bytes.
      if (size != 2 * kDsaHalf) return false;
      return ConvertEndian(src, dst, kDsaHalf) == 0 && ConvertEndian(src + kDsaHalf, dst + kDsaHalf, kDsaHalf) == 0;
  }
  return false;
}

// Asserts only general validity, not CheckId, so that a klass without a row reaches the lookup
// below and is reported as an invalid transform.
int xmlSecMSCryptoSignatureInitialize(xmlSecTransformPtr transform) {
  xmlSecAssert2(xmlSecTransformIsValid(transform), -1);
  xmlSecAssert2(xmlSecTransformCheckSize(transform, kSignatureSize), -1);
  SignatureCtx* ctx = GetCtx(transform);
  // Cleared before anything can fail, so no field holds a stray handle.
  std::memset(ctx, 0, sizeof *ctx);
  const SignatureAlgorithm* alg = FindAlgorithm(transform);
  if (alg == nullptr) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_TRANSFORM, xmlSecTransformGetName(transform), nullptr,
                             XMLSEC_ERRORS_NO_MESSAGE);
    return -1;
  }
  ctx->digestAlgId = alg->digestAlgId;
  ctx->keyId = alg->keyKlass();
  return 0;
}

// The order matters: the hash goes first because it lives on either hashProv or the key's
// provider, and both must still be open when it is destroyed.
void xmlSecMSCryptoSignatureFinalize(xmlSecTransformPtr transform) {
  xmlSecAssert(xmlSecMSCryptoSignatureCheckId(transform));
  xmlSecAssert(xmlSecTransformCheckSize(transform, kSignatureSize));
  SignatureCtx* ctx = GetCtx(transform);
  if (ctx->hash != 0) CryptDestroyHash(ctx->hash);
  if (ctx->hashProv != 0) CryptReleaseContext(ctx->hashProv, 0);
  if (ctx->data != nullptr) xmlSecKeyDataDestroy(ctx->data);
  std::memset(ctx, 0, sizeof *ctx);
}

// The operation must be set beforehand, as it decides what use the key is requested for. The
// keyBitsSize already in the request is passed along, so no key size is chosen here.
int xmlSecMSCryptoSignatureSetKeyReq(xmlSecTransformPtr transform, xmlSecKeyReqPtr keyReq) {
  xmlSecAssert2(xmlSecMSCryptoSignatureCheckId(transform), -1);
  xmlSecAssert2((transform->operation == xmlSecTransformOperationSign) ||
                    (transform->operation == xmlSecTransformOperationVerify),
                -1);
  xmlSecAssert2(xmlSecTransformCheckSize(transform, kSignatureSize), -1);
  xmlSecAssert2(keyReq != nullptr, -1);
  SignatureCtx* ctx = GetCtx(transform);
  xmlSecAssert2(ctx->keyId != nullptr, -1);
  xmlSecMSCryptoKeyReqForOperation(keyReq, transform->operation, ctx->keyId, false, keyReq->keyBitsSize);
  return 0;
}

int xmlSecMSCryptoSignatureSetKey(xmlSecTransformPtr transform, xmlSecKeyPtr key) {
  xmlSecAssert2(xmlSecMSCryptoSignatureCheckId(transform), -1);
  xmlSecAssert2((transform->operation == xmlSecTransformOperationSign) ||
                    (transform->operation == xmlSecTransformOperationVerify),
                -1);
  xmlSecAssert2(xmlSecTransformCheckSize(transform, kSignatureSize), -1);
  xmlSecAssert2(key != nullptr, -1);
  SignatureCtx* ctx = GetCtx(transform);
  xmlSecAssert2(ctx->digestAlgId != 0, -1);
  xmlSecAssert2(ctx->keyId != nullptr, -1);
  xmlSecAssert2(xmlSecKeyCheckId(key, ctx->keyId), -1);
  // A key can be set once per transform; a second call stops here instead of overwriting and
  // leaking the first duplicate.
  xmlSecAssert2(ctx->data == nullptr, -1);

  // Duplicated so that the transform does not depend on how long the caller keeps the key.
  ctx->data = xmlSecKeyDataDuplicate(xmlSecKeyGetValue(key));
  if (ctx->data == nullptr) {
    xmlSecMSCryptoInternalError("xmlSecKeyDataDuplicate", xmlSecTransformGetName(transform));
    return -1;
  }
  return 0;
}

// Creates the hash on the key's provider, else on the certificate's key container, else on the same container
// opened with the default RSA and AES provider.
int CreateHash(const char* xmlSecMSCryptoReportAs, xmlSecTransformPtr transform, SignatureCtx* ctx) {
  const char* name = reinterpret_cast<const char*>(xmlSecTransformGetName(transform));
  // Not released here; only a provider acquired below into hashProv belongs to this transform.
  const HCRYPTPROV keyProv = xmlSecMSCryptoKeyDataGetMSCryptoProvider(ctx->data);
  if (keyProv == 0) {
    xmlSecMSCryptoError("xmlSecMSCryptoKeyDataGetMSCryptoProvider", name);
    return -1;
  }
  // On this usual path hashProv stays 0, so Finalize has no extra provider to release.
  if (CryptCreateHash(keyProv, ctx->digestAlgId, 0, 0, &ctx->hash)) return 0;
  // Reset after a failed call so that Finalize does not try to destroy it.
  ctx->hash = 0;

  // From here on there is one exit, because provInfo has to be freed with xmlFree whichever
  // attempt succeeds.
  PCRYPT_KEY_PROV_INFO provInfo = xmlSecMSCryptoKeyDataGetMSCryptoProviderInfo(ctx->data);
  if (provInfo == nullptr) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoKeyDataGetMSCryptoProviderInfo", name);
    return -1;
  }
  int res = -1;
  // The key's own container is opened, not a temporary one, because CryptSignHash takes the
  // private key from the container of the provider that holds the hash.
  if (!CryptAcquireContextW(&ctx->hashProv, provInfo->pwszContainerName, provInfo->pwszProvName,
                            provInfo->dwProvType, 0)) {
    ctx->hashProv = 0;
    xmlSecMSCryptoError("CryptAcquireContext", name);
  } else if (CryptCreateHash(ctx->hashProv, ctx->digestAlgId, 0, 0, &ctx->hash)) {
    res = 0;
  } else {
    ctx->hash = 0;
    // The field is cleared before the release, so a release that fails is not repeated by
    // Finalize.
    const HCRYPTPROV failed = ctx->hashProv;
    ctx->hashProv = 0;
    if (!CryptReleaseContext(failed, 0)) {
      // With a null provider name Windows picks the default provider of type PROV_RSA_AES, while
      // the container name still points at the same key.
      xmlSecMSCryptoError("CryptReleaseContext", name);
    } else if (!CryptAcquireContextW(&ctx->hashProv, provInfo->pwszContainerName, nullptr, PROV_RSA_AES, 0)) {
      ctx->hashProv = 0;
      xmlSecMSCryptoError("CryptAcquireContext", name);
    } else if (CryptCreateHash(ctx->hashProv, ctx->digestAlgId, 0, 0, &ctx->hash)) {
      res = 0;
    } else {
      ctx->hash = 0;
      // Reports the third attempt only; the two earlier CryptCreateHash failures just lead to the
      // next fallback.
      xmlSecMSCryptoError("CryptCreateHash", name);
    }
  }
  xmlFree(provInfo);
  return res;
}

// Asks for the length first, signs into a temporary buffer, then converts into outBuf. The hash
// must already hold all the input, since CryptoAPI accepts no more data once it is signed.
int Sign(const char* xmlSecMSCryptoReportAs, xmlSecTransformPtr transform, SignatureCtx* ctx,
         const SignatureAlgorithm& alg) {
  const char* name = reinterpret_cast<const char*>(xmlSecTransformGetName(transform));
  const DWORD keySpec = xmlSecMSCryptoKeyDataGetMSCryptoKeySpec(ctx->data);
  DWORD len = 0;
  // With a null buffer the call only stores the needed size in len.
  if (!CryptSignHashW(ctx->hash, keySpec, nullptr, 0, nullptr, &len)) {
    xmlSecMSCryptoError("CryptSignHash", name);
    return -1;
  }
  xmlSecBuffer tmp;
  if (xmlSecBufferInitialize(&tmp, len) < 0) {
    xmlSecMSCryptoInternalError2("xmlSecBufferSetMaxSize", name, "size=%d", static_cast<int>(len));
    return -1;
  }
  // Every failure below falls through to the single xmlSecBufferFinalize at the end.
  int res = -1;
  xmlSecByte* tmpBuf = xmlSecBufferGetData(&tmp);
  if (tmpBuf == nullptr) {
    xmlSecError(XMLSEC_ERRORS_HERE, name, "tmpBuf != NULL", XMLSEC_ERRORS_R_ASSERTION, XMLSEC_ERRORS_NO_MESSAGE);
  } else if (!CryptSignHashW(ctx->hash, keySpec, nullptr, 0, tmpBuf, &len)) {
    xmlSecMSCryptoError("CryptSignHash", name);
  } else if (xmlSecBufferSetSize(&transform->outBuf, len) < 0) {
    xmlSecMSCryptoInternalError2("xmlSecBufferSetSize", name, "size=%d", static_cast<int>(len));
  } else if (xmlSecBufferGetData(&transform->outBuf) == nullptr) {
    xmlSecError(XMLSEC_ERRORS_HERE, name, "outBuf != NULL", XMLSEC_ERRORS_R_ASSERTION, XMLSEC_ERRORS_NO_MESSAGE);
  } else if (!ConvertSignature(alg.order, tmpBuf, xmlSecBufferGetData(&transform->outBuf), len)) {
    // Emptied again so that a failed conversion leaves no partial signature as output. A DSA value
    // that is not 40 bytes long ends up here.
    xmlSecBufferSetSize(&transform->outBuf, 0);
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_TYPE, name, nullptr, "Invalid signature algorithm");
  } else {
    res = 0;
  }
  xmlSecBufferFinalize(&tmp);
  return res;
}

// May be called many times. With three chunks, the first call creates the hash and takes its data,
// the second adds more, and the third, with last set, adds its data and then signs or simply
// finishes.
int xmlSecMSCryptoSignatureExecute(xmlSecTransformPtr transform, int last, xmlSecTransformCtxPtr transformCtx) {
  xmlSecAssert2(xmlSecMSCryptoSignatureCheckId(transform), -1);
  xmlSecAssert2((transform->operation == xmlSecTransformOperationSign) ||
                    (transform->operation == xmlSecTransformOperationVerify),
                -1);
  xmlSecAssert2(xmlSecTransformCheckSize(transform, kSignatureSize), -1);
  xmlSecAssert2(transformCtx != nullptr, -1);
  SignatureCtx* ctx = GetCtx(transform);
  xmlSecAssert2(ctx->digestAlgId != 0, -1);
  xmlSecAssert2(ctx->data != nullptr, -1);
  const char* name = reinterpret_cast<const char*>(xmlSecTransformGetName(transform));
  xmlSecBufferPtr in = &transform->inBuf;
  // Until the end nothing may be in outBuf, as the signature is the sole output; once finished, it
  // may hold that signature.
  if (transform->status != xmlSecTransformStatusFinished) {
    xmlSecAssert2(xmlSecBufferGetSize(&transform->outBuf) == 0, -1);  // outSize == 0
  }

  // Not an else-branch of what follows: after the status moves to Working, the same call goes on
  // to hash its input. If creation fails, the status stays None.
  if (transform->status == xmlSecTransformStatusNone) {
    if (CreateHash(XMLSEC_MSCRYPTO_FUNC, transform, ctx) < 0) return -1;
    transform->status = xmlSecTransformStatusWorking;
  }

  if (transform->status == xmlSecTransformStatusWorking) {
    const xmlSecSize inSize = xmlSecBufferGetSize(in);
    // An empty chunk is allowed, and last is still honoured, so empty input can be signed too.
    if (inSize > 0) {
      if (!CryptHashData(ctx->hash, xmlSecBufferGetData(in), inSize, 0)) {
        xmlSecMSCryptoError("CryptHashData", name);
        return -1;
      }
      // Hashed bytes are removed so that the next call does not hash them again.
      if (xmlSecBufferRemoveHead(in, inSize) < 0) {
        xmlSecMSCryptoInternalError("xmlSecBufferRemoveHead", name);
        return -1;
      }
    }
    // When verifying, the hash stays open and unfinished here, because Verify needs it.
    if (last) {
      if (transform->operation == xmlSecTransformOperationSign &&
          Sign(XMLSEC_MSCRYPTO_FUNC, transform, ctx, *FindAlgorithm(transform)) < 0) {
        return -1;
      }
      transform->status = xmlSecTransformStatusFinished;
    }
  } else if (transform->status != xmlSecTransformStatusFinished) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_STATUS, name, nullptr, "transformStatus=%d",
                             static_cast<int>(transform->status));
    return -1;
  }
  // Also catches input that arrives after the transform has finished, since nothing consumes it
  // then.
  xmlSecAssert2(xmlSecBufferGetSize(in) == 0, -1);
  return 0;
}

// A return of 0 means that the check was carried out, not that the signature is good: the caller
// must read transform->status, which is Ok or Fail. A return of -1 means no verdict was reached,
// and the status stays Finished.
int xmlSecMSCryptoSignatureVerify(xmlSecTransformPtr transform, const xmlSecByte* data, xmlSecSize dataSize,
                                  xmlSecTransformCtxPtr transformCtx) {
  xmlSecAssert2(xmlSecMSCryptoSignatureCheckId(transform), -1);
  xmlSecAssert2(transform->operation == xmlSecTransformOperationVerify, -1);
  xmlSecAssert2(xmlSecTransformCheckSize(transform, kSignatureSize), -1);
  // The hash must be complete. As a verdict changes the status, a second Verify on the same
  // transform stops here.
  xmlSecAssert2(transform->status == xmlSecTransformStatusFinished, -1);
  xmlSecAssert2(data != nullptr, -1);
  xmlSecAssert2(dataSize > 0, -1);
  xmlSecAssert2(transformCtx != nullptr, -1);
  SignatureCtx* ctx = GetCtx(transform);
  const char* name = reinterpret_cast<const char*>(xmlSecTransformGetName(transform));

  xmlSecBuffer tmp;
  if (xmlSecBufferInitialize(&tmp, dataSize) < 0) {
    xmlSecMSCryptoInternalError2("xmlSecBufferInitialize", name, "dataSize=%d", static_cast<int>(dataSize));
    return -1;
  }
  int res = -1;
  xmlSecByte* tmpBuf = xmlSecBufferGetData(&tmp);
  const HCRYPTKEY hKey = xmlSecMSCryptoKeyDataGetKey(ctx->data);
  if (tmpBuf == nullptr) {
    xmlSecError(XMLSEC_ERRORS_HERE, name, "tmpBuf != NULL", XMLSEC_ERRORS_R_ASSERTION, XMLSEC_ERRORS_NO_MESSAGE);
  } else if (!ConvertSignature(FindAlgorithm(transform)->order, data, tmpBuf, dataSize)) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_TYPE, name, nullptr, "Invalid signature algorithm");
  } else if (hKey == 0) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoKeyDataGetKey", name);
  } else if (CryptVerifySignatureW(ctx->hash, tmpBuf, dataSize, hKey, nullptr, 0)) {
    transform->status = xmlSecTransformStatusOk;
    res = 0;
  } else if (static_cast<HRESULT>(GetLastError()) == NTE_BAD_SIGNATURE) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_DATA_NOT_MATCH, name, nullptr, "details=%s",
                             "CryptVerifySignature: signature does not verify");
    transform->status = xmlSecTransformStatusFail;
    res = 0;
  } else {
    xmlSecMSCryptoError("CryptVerifySignature", name);
  }
  xmlSecBufferFinalize(&tmp);
  return res;
}

}  // namespace

extern "C" {

// Each getter returns the very address held in kAlgorithms, the same on every call, so transforms
// created from these ids are found by FindAlgorithm.
xmlSecTransformId xmlSecMSCryptoTransformDsaSha1GetKlass(void) { return &g_dsaSha1; }
xmlSecTransformId xmlSecMSCryptoTransformRsaMd5GetKlass(void) { return &g_rsaMd5; }
xmlSecTransformId xmlSecMSCryptoTransformRsaSha1GetKlass(void) { return &g_rsaSha1; }
xmlSecTransformId xmlSecMSCryptoTransformRsaSha256GetKlass(void) { return &g_rsaSha256; }
xmlSecTransformId xmlSecMSCryptoTransformRsaSha384GetKlass(void) { return &g_rsaSha384; }
xmlSecTransformId xmlSecMSCryptoTransformRsaSha512GetKlass(void) { return &g_rsaSha512; }
xmlSecTransformId xmlSecMSCryptoTransformGost2001GostR3411_94GetKlass(void) { return &g_gost2001; }
xmlSecTransformId xmlSecMSCryptoTransformGost2001GostR3411_94UrnGetKlass(void) { return &g_gost2001Urn; }
xmlSecTransformId xmlSecMSCryptoTransformGostR3410_2012GostR3411_2012_256GetKlass(void) { return &g_gost2012_256; }
xmlSecTransformId xmlSecMSCryptoTransformGostR3410_2012GostR3411_2012_512GetKlass(void) { return &g_gost2012_512; }

}  // extern "C"
