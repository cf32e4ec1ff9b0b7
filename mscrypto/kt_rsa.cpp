// RSA key transport: PKCS#1 v1.5 and RSA-OAEP (MGF1 with SHA-1, optional label) through the provider's padding.
// The session key is encrypted for the recipient's public key and decrypted with the private key-exchange key;
// values turn between CryptoAPI's byte order (least significant first) and the XML byte order.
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

// Puts two encryption methods behind one set of callbacks; the klass decides only the padding flag
// and whether the method node is read. Each transform carries a context with that flag, its own
// copy of the key data and the OAEP label. Initialize must run first, then the node read and the
// key set, then execute, and finalize last. Execute lets input gather in inBuf and, on the last
// call, one RSA operation turns all of it into outBuf. If that operation fails, the status stays
// at working and the input is not consumed.
struct RsaPkcs1OaepCtx {
  DWORD dwFlags;
  xmlSecKeyDataPtr data;
  xmlSecBuffer oaepParams;
};

// Serves both as the klass objSize, which sets how much is allocated, and as the size each
// callback checks. The two must agree, or GetCtx would point past the end of the object.
constexpr xmlSecSize kRsaPkcs1OaepSize = sizeof(xmlSecTransform) + sizeof(RsaPkcs1OaepCtx);

// The context sits directly behind the xmlSecTransform in the same allocation, so it needs no free
// of its own; only what its fields own must be released.
RsaPkcs1OaepCtx* GetCtx(xmlSecTransformPtr transform) {
  return reinterpret_cast<RsaPkcs1OaepCtx*>(reinterpret_cast<xmlSecByte*>(transform) + sizeof(xmlSecTransform));
}

}  // namespace

extern "C" {
// Declared ahead of the table because the klasses store the addresses of these callbacks. C
// linkage matches the callback types of the library.
int xmlSecMSCryptoRsaPkcs1OaepInitialize(xmlSecTransformPtr transform);
void xmlSecMSCryptoRsaPkcs1OaepFinalize(xmlSecTransformPtr transform);
int xmlSecMSCryptoRsaOaepNodeRead(xmlSecTransformPtr transform, xmlNodePtr node, xmlSecTransformCtxPtr transformCtx);
int xmlSecMSCryptoRsaPkcs1OaepSetKeyReq(xmlSecTransformPtr transform, xmlSecKeyReqPtr keyReq);
int xmlSecMSCryptoRsaPkcs1OaepSetKey(xmlSecTransformPtr transform, xmlSecKeyPtr key);
int xmlSecMSCryptoRsaPkcs1OaepExecute(xmlSecTransformPtr transform, int last, xmlSecTransformCtxPtr transformCtx);
}

namespace {

// Ties a klass to the CryptoAPI padding flag that Initialize copies into the context. The address
// of the klass member doubles as the transform id, so entries must not be moved or copied
// elsewhere.
struct KeyTransportEntry {
  xmlSecTransformKlass klass;
  DWORD padding;
};

// Only the name, the href and the node reader differ between the two methods. Without a reader, as
// for PKCS#1 v1.5, the klass offers no callback for children of the method node.
xmlSecTransformKlass KeyTransportKlass(const xmlChar* name, const xmlChar* href, xmlSecTransformNodeReadMethod read) {
  return {
      .klassSize = sizeof(xmlSecTransformKlass),
      .objSize = kRsaPkcs1OaepSize,
      .name = name,
      .href = href,
      .usage = xmlSecTransformUsageEncryptionMethod,
      .initialize = xmlSecMSCryptoRsaPkcs1OaepInitialize,
      .finalize = xmlSecMSCryptoRsaPkcs1OaepFinalize,
      .readNode = read,
      .writeNode = nullptr,
      .setKeyReq = xmlSecMSCryptoRsaPkcs1OaepSetKeyReq,
      .setKey = xmlSecMSCryptoRsaPkcs1OaepSetKey,
      .verify = nullptr,
      .getDataType = xmlSecTransformDefaultGetDataType,
      .pushBin = xmlSecTransformDefaultPushBin,
      .popBin = xmlSecTransformDefaultPopBin,
      .pushXml = nullptr,
      .popXml = nullptr,
      .execute = xmlSecMSCryptoRsaPkcs1OaepExecute,
      .reserved0 = nullptr,
      .reserved1 = nullptr,
  };
}

// These values index g_keyTransports, so their order must match the order of the table rows.
enum { kPkcs1, kOaep, kKeyTransportCount };

KeyTransportEntry g_keyTransports[kKeyTransportCount] = {
    {KeyTransportKlass(xmlSecNameRsaPkcs1, xmlSecHrefRsaPkcs1, nullptr), 0},
    {KeyTransportKlass(xmlSecNameRsaOaep, xmlSecHrefRsaOaep, xmlSecMSCryptoRsaOaepNodeRead), CRYPT_OAEP},
};

// Compares addresses, not names or hrefs: an id matches only if it is the very klass object stored
// in the table. Any other id gives null.
const KeyTransportEntry* EntryOf(xmlSecTransformId id) {
  for (const KeyTransportEntry& e : g_keyTransports) {
    if (&e.klass == id) return &e;
  }
  return nullptr;
}

// Guards each callback. Validity is tested first because the id is read only from a valid
// transform.
bool xmlSecMSCryptoRsaPkcs1OaepCheckId(xmlSecTransformPtr transform) {
  return xmlSecTransformIsValid(transform) && EntryOf(transform->id) != nullptr;
}

const char* NameOf(xmlSecTransformPtr transform) {
  return reinterpret_cast<const char*>(xmlSecTransformGetName(transform));
}

// Sets the OAEP label on the key when the method carries one.
bool SetLabel(const char* xmlSecMSCryptoReportAs, xmlSecTransformPtr transform, RsaPkcs1OaepCtx* ctx,
              HCRYPTKEY hKey) {
  // PKCS#1 v1.5 has no label, and OAEP without one keeps the key's default, so both cases succeed
  // without touching the key.
  if (ctx->dwFlags != CRYPT_OAEP || xmlSecBufferGetSize(&ctx->oaepParams) == 0) return true;
  // The blob holds a pointer into oaepParams, not a copy, so that buffer must not change before
  // the call below returns.
  CRYPT_DATA_BLOB label{xmlSecBufferGetSize(&ctx->oaepParams), xmlSecBufferGetData(&ctx->oaepParams)};
  if (!CryptSetKeyParam(hKey, KP_OAEP_PARAMS, reinterpret_cast<const BYTE*>(&label), 0)) {
    xmlSecMSCryptoError("CryptSetKeyParam", NameOf(transform));
    return false;
  }
  return true;
}

// Encrypts the session key in place in out (reserved to keySize bytes). The public key handle belongs to the key
// data and its duplicates, so the label goes on a handle of this step's own: it never reaches the next encryption.
int Encrypt(const char* xmlSecMSCryptoReportAs, xmlSecTransformPtr transform, RsaPkcs1OaepCtx* ctx,
            xmlSecSize inSize, xmlSecSize keySize) {
  xmlSecBufferPtr in = &transform->inBuf;
  xmlSecBufferPtr out = &transform->outBuf;
  // CryptEncrypt works in place, so the plain session key is copied to out first. It fits the room
  // the caller reserved, since inSize has been checked to be below keySize.
  if (xmlSecBufferSetData(out, xmlSecBufferGetData(in), inSize) < 0) {
    xmlSecMSCryptoInternalError2("xmlSecBufferSetData", NameOf(transform), "size=%d", static_cast<int>(inSize));
    return -1;
  }
  // This handle is borrowed from the key data and must not be destroyed here; only the duplicate
  // made below is.
  const HCRYPTKEY shared = xmlSecMSCryptoKeyDataGetKey(ctx->data);
  if (shared == 0) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoKeyDataGetKey", NameOf(transform));
    return -1;
  }
  HCRYPTKEY hKey = 0;
  if (!CryptDuplicateKey(shared, nullptr, 0, &hKey)) {
    xmlSecMSCryptoError("CryptDuplicateKey", NameOf(transform));
    return -1;
  }
  // From here on no branch returns early: each failure leaves res at -1 and falls through to
  // CryptDestroyKey, so the duplicate handle is released once on every path.
  int res = -1;
  // Goes in as the length of the plain text and comes back as the length of the cipher text. With
  // a 2048-bit key, a 32-byte session key goes in as 32 and comes back as 256.
  DWORD len = inSize;
  // Fetched after xmlSecBufferSetData, since filling the buffer may move its storage.
  xmlSecByte* outBuf = xmlSecBufferGetData(out);
  if (!SetLabel(XMLSEC_MSCRYPTO_FUNC, transform, ctx, hKey)) {
    // reported
  } else if (!CryptEncrypt(hKey, 0, TRUE, ctx->dwFlags, outBuf, &len, keySize)) {
    xmlSecMSCryptoError("CryptEncrypt", NameOf(transform));
  } else if (len != keySize) {
    // RSA output is as long as the modulus. The reversal below relies on that, because it swaps
    // bytes across exactly keySize positions.
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_SIZE, NameOf(transform), "CryptEncrypt",
                             "invalid size for '%s': actual=%lu is not equal to expected=%lu", "Output data",
                             static_cast<unsigned long>(len), static_cast<unsigned long>(keySize));
  } else {
    // Reverse in place into the XML byte order.
    for (xmlSecSize i = 0; i < keySize / 2; ++i) std::swap(outBuf[i], outBuf[keySize - 1 - i]);
    // Until now the buffer's size was still inSize, the length of the plain text. It is raised so
    // that the next reader sees the whole cipher text, for example 256 bytes instead of 32.
    res = xmlSecBufferSetSize(out, keySize) < 0 ? -1 : 0;
  }
  CryptDestroyKey(hKey);
  return res;
}

// Decrypts the encrypted key (keySize bytes, XML byte order) into out with the private key-exchange key.
int Decrypt(const char* xmlSecMSCryptoReportAs, xmlSecTransformPtr transform, RsaPkcs1OaepCtx* ctx,
            xmlSecSize keySize) {
  xmlSecBufferPtr in = &transform->inBuf;
  xmlSecBufferPtr out = &transform->outBuf;
  // Points into the keySize bytes that xmlSecMSCryptoRsaPkcs1OaepProcess reserved; the buffer's
  // recorded size stays 0 until decryption succeeds.
  xmlSecByte* outBuf = xmlSecBufferGetData(out);
  // CryptDecrypt expects the least significant byte first, so the XML bytes are turned on their
  // way into out and the input stays as it was.
  if (ConvertEndian(xmlSecBufferGetData(in), outBuf, keySize) < 0) {
    xmlSecMSCryptoInternalError("ConvertEndian", NameOf(transform));
    return -1;
  }
  // Unlike the shared handle in Encrypt, this one is destroyed below, so the getter has to hand
  // over a handle that this function owns.
  const HCRYPTKEY hKey = xmlSecMSCryptoKeyDataGetDecryptKey(ctx->data);
  if (hKey == 0) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoKeyDataGetDecryptKey", NameOf(transform));
    return -1;
  }
  int res = -1;
  // Starts as the cipher text length and is cut by CryptDecrypt to the length of the recovered
  // key, for example from 256 to 32 once the padding is gone.
  DWORD len = keySize;
  if (!SetLabel(XMLSEC_MSCRYPTO_FUNC, transform, ctx, hKey)) {
    // reported
  } else if (!CryptDecrypt(hKey, 0, TRUE, ctx->dwFlags, outBuf, &len)) {
    xmlSecMSCryptoError("CryptDecrypt", NameOf(transform));
  } else {
    // Only now does out get a size, so a failed decryption leaves it looking empty to its readers.
    res = xmlSecBufferSetSize(out, len) < 0 ? -1 : 0;
  }
  CryptDestroyKey(hKey);
  return res;
}

int xmlSecMSCryptoRsaPkcs1OaepProcess(xmlSecTransformPtr transform) {
  RsaPkcs1OaepCtx* ctx = GetCtx(transform);
  xmlSecAssert2(ctx->data != nullptr, -1);
  // The key data reports its size in bits, so a 2048-bit key gives 256 bytes.
  const xmlSecSize keySize = xmlSecKeyDataGetSize(ctx->data) / 8;
  xmlSecAssert2(keySize > 0, -1);
  xmlSecBufferPtr in = &transform->inBuf;
  xmlSecBufferPtr out = &transform->outBuf;
  const xmlSecSize inSize = xmlSecBufferGetSize(in);
  xmlSecAssert2(xmlSecBufferGetSize(out) == 0, -1);  // outSize == 0
  const bool encrypt = transform->operation == xmlSecTransformOperationEncrypt;

  // A coarse upper bound that keeps the copy in Encrypt within the reserve. The padding needs room
  // too, and CryptEncrypt enforces that tighter limit: for 256 bytes it is 245 with PKCS#1 v1.5
  // and 214 with SHA-1 OAEP.
  if (encrypt && inSize >= keySize) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_SIZE, NameOf(transform), nullptr,
                             "invalid size for '%s': actual=%lu is less than expected=%lu", "Input data",
                             static_cast<unsigned long>(inSize), static_cast<unsigned long>(keySize));
    return -1;
  }
  // RSA cipher text is exactly one modulus long, so shorter, longer or empty input is refused
  // before the key is used.
  if (!encrypt && inSize != keySize) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_SIZE, NameOf(transform), nullptr,
                             "invalid size for '%s': actual=%lu is not equal to expected=%lu", "Input data",
                             static_cast<unsigned long>(inSize), static_cast<unsigned long>(keySize));
    return -1;
  }
  // Reserves room without changing the size. Both directions need the full keySize, since
  // encryption grows the data in place and decryption starts from a whole block.
  if (xmlSecBufferSetMaxSize(out, keySize) < 0) {
    xmlSecMSCryptoInternalError2("xmlSecBufferSetMaxSize", NameOf(transform), "size=%d", static_cast<int>(keySize));
    return -1;
  }
  const int res = encrypt ? Encrypt(XMLSEC_MSCRYPTO_FUNC, transform, ctx, inSize, keySize)
                          : Decrypt(XMLSEC_MSCRYPTO_FUNC, transform, ctx, keySize);
  if (res < 0) return -1;
  // The input is dropped only after success. Execute asserts that inBuf is empty on any call after
  // the work is finished, so leftovers would make that call fail.
  if (xmlSecBufferRemoveHead(in, inSize) < 0) {
    xmlSecMSCryptoInternalError2("xmlSecBufferRemoveHead", NameOf(transform), "size=%d", static_cast<int>(inSize));
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" {

xmlSecTransformId xmlSecMSCryptoTransformRsaPkcs1GetKlass(void) { return &g_keyTransports[kPkcs1].klass; }
xmlSecTransformId xmlSecMSCryptoTransformRsaOaepGetKlass(void) { return &g_keyTransports[kOaep].klass; }

int xmlSecMSCryptoRsaPkcs1OaepInitialize(xmlSecTransformPtr transform) {
  xmlSecAssert2(xmlSecMSCryptoRsaPkcs1OaepCheckId(transform), -1);
  xmlSecAssert2(xmlSecTransformCheckSize(transform, kRsaPkcs1OaepSize), -1);
  RsaPkcs1OaepCtx* ctx = GetCtx(transform);
  // A zeroed context has a null data pointer, which SetKey requires and Finalize tests before
  // destroying anything.
  std::memset(ctx, 0, sizeof *ctx);
  // The lookup cannot give null here because the id check above has already found the same entry.
  ctx->dwFlags = EntryOf(transform->id)->padding;
  if (xmlSecBufferInitialize(&ctx->oaepParams, 0) < 0) {
    xmlSecMSCryptoInternalError("xmlSecBufferInitialize", NameOf(transform));
    return -1;
  }
  return 0;
}

void xmlSecMSCryptoRsaPkcs1OaepFinalize(xmlSecTransformPtr transform) {
  xmlSecAssert(xmlSecMSCryptoRsaPkcs1OaepCheckId(transform));
  xmlSecAssert(xmlSecTransformCheckSize(transform, kRsaPkcs1OaepSize));
  RsaPkcs1OaepCtx* ctx = GetCtx(transform);
  // The context owns this copy, made by SetKey. It is still null when no key was ever set.
  if (ctx->data != nullptr) xmlSecKeyDataDestroy(ctx->data);
  ctx->data = nullptr;
  xmlSecBufferFinalize(&ctx->oaepParams);
  ctx->dwFlags = 0;
}

int xmlSecMSCryptoRsaOaepNodeRead(xmlSecTransformPtr transform, xmlNodePtr node, xmlSecTransformCtxPtr transformCtx) {
  xmlSecAssert2(xmlSecMSCryptoRsaPkcs1OaepCheckId(transform), -1);
  xmlSecAssert2(xmlSecTransformCheckSize(transform, kRsaPkcs1OaepSize), -1);
  xmlSecAssert2(node != nullptr, -1);
  xmlSecAssert2(transformCtx != nullptr, -1);
  RsaPkcs1OaepCtx* ctx = GetCtx(transform);
  // The label may be read only once per transform; a second read after a non-empty label fails
  // here.
  xmlSecAssert2(xmlSecBufferGetSize(&ctx->oaepParams) == 0, -1);

  // Walks element children only, so text and comments between them are skipped. An empty method
  // node is valid and leaves the label empty.
  for (xmlNodePtr cur = xmlSecGetNextElementNode(node->children); cur != nullptr;
       cur = xmlSecGetNextElementNode(cur->next)) {
    if (xmlSecCheckNodeName(cur, xmlSecNodeRsaOAEPparams, xmlSecEncNs)) {
      if (xmlSecBufferBase64NodeContentRead(&ctx->oaepParams, cur) < 0) {
        xmlSecMSCryptoInternalError("xmlSecBufferBase64NodeContentRead", NameOf(transform));
        return -1;
      }
    } else if (xmlSecCheckNodeName(cur, xmlSecNodeDigestMethod, xmlSecDSigNs)) {
      // xmlGetProp returns a string that the caller must free, so each path below frees it before
      // leaving.
      xmlChar* algorithm = xmlGetProp(cur, xmlSecAttrAlgorithm);
      if (algorithm == nullptr || algorithm[0] == '\0') {
        xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_NODE_ATTRIBUTE, NameOf(transform), nullptr,
                                 "node=%s; attribute=%s; reason=%s", xmlSecErrorsSafeString(xmlSecNodeGetName(cur)),
                                 "Algorithm", "empty");
        xmlFree(algorithm);
        return -1;
      }
      // The result is kept in a flag because the string is still needed for the error message and
      // must be freed before the return.
      const bool sha1 = xmlStrcmp(algorithm, xmlSecHrefSha1) == 0;
      if (!sha1) {
        xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_TRANSFORM, NameOf(transform), nullptr,
                                 "digest algorithm=\"%s\" is not supported for rsa/oaep",
                                 xmlSecErrorsSafeString(algorithm));
      }
      xmlFree(algorithm);
      if (!sha1) return -1;
    } else {
      xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_UNEXPECTED_NODE, NameOf(transform), nullptr, "node=%s",
                               xmlSecErrorsSafeString(xmlSecNodeGetName(cur)));
      return -1;
    }
  }
  return 0;
}

int xmlSecMSCryptoRsaPkcs1OaepSetKeyReq(xmlSecTransformPtr transform, xmlSecKeyReqPtr keyReq) {
  xmlSecAssert2(xmlSecMSCryptoRsaPkcs1OaepCheckId(transform), -1);
  xmlSecAssert2((transform->operation == xmlSecTransformOperationEncrypt) ||
                    (transform->operation == xmlSecTransformOperationDecrypt),
                -1);
  xmlSecAssert2(xmlSecTransformCheckSize(transform, kRsaPkcs1OaepSize), -1);
  xmlSecAssert2(keyReq != nullptr, -1);
  // The requirement's own keyBitsSize is passed back in, so this transform adds no size demand of
  // its own.
  xmlSecMSCryptoKeyReqForOperation(keyReq, transform->operation, xmlSecMSCryptoKeyDataRsaId, false,
                                   keyReq->keyBitsSize);
  return 0;
}

int xmlSecMSCryptoRsaPkcs1OaepSetKey(xmlSecTransformPtr transform, xmlSecKeyPtr key) {
  xmlSecAssert2(xmlSecMSCryptoRsaPkcs1OaepCheckId(transform), -1);
  xmlSecAssert2((transform->operation == xmlSecTransformOperationEncrypt) ||
                    (transform->operation == xmlSecTransformOperationDecrypt),
                -1);
  xmlSecAssert2(xmlSecTransformCheckSize(transform, kRsaPkcs1OaepSize), -1);
  xmlSecAssert2(key != nullptr, -1);
  xmlSecAssert2(xmlSecKeyDataCheckId(xmlSecKeyGetValue(key), xmlSecMSCryptoKeyDataRsaId), -1);
  RsaPkcs1OaepCtx* ctx = GetCtx(transform);
  // Accepts one key per transform. Overwriting the pointer would leak the earlier copy, so a
  // second call fails.
  xmlSecAssert2(ctx->data == nullptr, -1);
  // The duplicate lets the caller release its key before Execute runs; Finalize destroys it.
  ctx->data = xmlSecKeyDataDuplicate(xmlSecKeyGetValue(key));
  if (ctx->data == nullptr) {
    xmlSecMSCryptoInternalError("xmlSecKeyDataDuplicate", NameOf(transform));
    return -1;
  }
  return 0;
}

int xmlSecMSCryptoRsaPkcs1OaepExecute(xmlSecTransformPtr transform, int last, xmlSecTransformCtxPtr transformCtx) {
  xmlSecAssert2(xmlSecMSCryptoRsaPkcs1OaepCheckId(transform), -1);
  xmlSecAssert2((transform->operation == xmlSecTransformOperationEncrypt) ||
                    (transform->operation == xmlSecTransformOperationDecrypt),
                -1);
  xmlSecAssert2(xmlSecTransformCheckSize(transform, kRsaPkcs1OaepSize), -1);
  xmlSecAssert2(transformCtx != nullptr, -1);

  if (transform->status == xmlSecTransformStatusNone) transform->status = xmlSecTransformStatusWorking;
  if (transform->status == xmlSecTransformStatusWorking) {
    // RSA works on one whole block, so earlier chunks just stay in inBuf and the call reports
    // success.
    if (!last) return 0;
    if (xmlSecMSCryptoRsaPkcs1OaepProcess(transform) < 0) {
      xmlSecMSCryptoInternalError("xmlSecMSCryptoRsaPkcs1OaepProcess", NameOf(transform));
      return -1;
    }
    // Set only after success. Later calls then take the branch below and cannot run the RSA
    // operation twice.
    transform->status = xmlSecTransformStatusFinished;
  } else if (transform->status == xmlSecTransformStatusFinished) {
    xmlSecAssert2(xmlSecBufferGetSize(&transform->inBuf) == 0, -1);
  } else {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_STATUS, NameOf(transform), nullptr, "transformStatus=%d",
                             static_cast<int>(transform->status));
    return -1;
  }
  return 0;
}

}  // extern "C"
