// GOST key transport of a GOST 28147-89 session key to a recipient with a GOST R 34.10-2001 or 2012 certificate.
// The key agreement and wrapping happen in the GOST CSP's CMS key-transport OID functions; the encrypted key is
// opaque here. Encryption turns the session key's 128-byte CMSG_CONTENT_ENCRYPT_INFO copy into the encrypted key;
// decryption turns the encrypted key into the 16-byte {provider, session key} form the GOST key data reads.
#include <cstring>

#include <xmlsec/buffer.h>
#include <xmlsec/keys.h>
#include <xmlsec/transforms.h>

#include "mscrypto/crypto.h"
#include "mscrypto/errors.h"
#include "mscrypto/keys.h"
#include "mscrypto/names.h"

namespace {

// Runs three key transport transforms through one set of callbacks; their klasses differ in name
// and href, and the 2001 one also in how it requests its key. SetKeyReq states the kind of key
// needed, SetKey stores a duplicate of the recipient's key data in the context behind the
// transform object, and Execute must come after both. Execute waits until the whole input is
// buffered, then passes it once to Encrypt or Decrypt. Each of these finds a CMS function by OID,
// calls it, fills the output buffer and empties the input buffer last.
struct KtGostCtx {
  xmlSecKeyDataPtr data;  // the recipient's gost2001 key data (a duplicate, owned)
};

// The context lies directly behind xmlsec's transform structure. The klasses give this sum as
// objSize, and the callbacks check it before they use GetCtx.
constexpr xmlSecSize kKtGostCtxSize = sizeof(xmlSecTransform) + sizeof(KtGostCtx);
constexpr xmlSecSize kContentEncryptInfoSize = sizeof(CMSG_CONTENT_ENCRYPT_INFO);
// Encrypt accepts input of exactly this size and copies it over the structure, so a changed layout
// has to stop the build.
static_assert(kContentEncryptInfoSize == 128);

KtGostCtx* GetCtx(xmlSecTransformPtr transform) {
  return reinterpret_cast<KtGostCtx*>(reinterpret_cast<xmlSecByte*>(transform) + sizeof(xmlSecTransform));
}

// Gost28147-89-Parameters {OCTET STRING iv, OBJECT IDENTIFIER 1.2.643.7.1.2.5.1.1} for the import. The IV is a
// fixed placeholder: the cipher sets the real IV, the first block of the cipher text, before decrypting.
BYTE kImportParams[] = {0x30, 0x15, 0x04, 0x08, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                        0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x05, 0x01, 0x01};

}  // namespace

extern "C" {
// These are declared ahead of their definitions because the klass table below needs their
// addresses.
int xmlSecMSCryptoGost2012Initialize(xmlSecTransformPtr transform);
void xmlSecMSCryptoGost2012Finalize(xmlSecTransformPtr transform);
int xmlSecMSCryptoGost2012SetKeyReq(xmlSecTransformPtr transform, xmlSecKeyReqPtr keyReq);
int xmlSecMSCryptoGost2012SetKey(xmlSecTransformPtr transform, xmlSecKeyPtr key);
int xmlSecMSCryptoGost2012Execute(xmlSecTransformPtr transform, int last, xmlSecTransformCtxPtr transformCtx);
int xmlSecMSCryptoGost2012Encrypt(xmlSecTransformPtr transform);
int xmlSecMSCryptoGost2012Decrypt(xmlSecTransformPtr transform);
}

namespace {

// Builds one klass from the two values that vary. There is no readNode or writeNode because the
// transform has no parameters of its own in the XML, and no verify because it only encrypts and
// decrypts.
xmlSecTransformKlass KtGostKlass(const char* name, const xmlChar* href) {
  return {
      .klassSize = sizeof(xmlSecTransformKlass),
      .objSize = kKtGostCtxSize,
      .name = BAD_CAST name,
      .href = href,
      .usage = xmlSecTransformUsageEncryptionMethod,
      .initialize = xmlSecMSCryptoGost2012Initialize,
      .finalize = xmlSecMSCryptoGost2012Finalize,
      .readNode = nullptr,
      .writeNode = nullptr,
      .setKeyReq = xmlSecMSCryptoGost2012SetKeyReq,
      .setKey = xmlSecMSCryptoGost2012SetKey,
      .verify = nullptr,
      .getDataType = xmlSecTransformDefaultGetDataType,
      .pushBin = xmlSecTransformDefaultPushBin,
      .popBin = xmlSecTransformDefaultPopBin,
      .pushXml = nullptr,
      .popXml = nullptr,
      .execute = xmlSecMSCryptoGost2012Execute,
      .reserved0 = nullptr,
      .reserved1 = nullptr,
  };
}

// The enumerators index g_klasses, so their order has to match the initializers there; kKtCount
// gives the array its size.
enum { kKt2001, kKt2012_256, kKt2012_512, kKtCount };

xmlSecTransformKlass g_klasses[kKtCount] = {
    KtGostKlass("kt-gost2001", xmlSecMSCryptoHrefKtGost2001),
    KtGostKlass("kt-gost2012-256", xmlSecMSCryptoHrefKtGost2012_256),
    KtGostKlass("kt-gost2012-512", xmlSecMSCryptoHrefKtGost2012_512),
};

// The CMS function of the set for the OID, with the address handle to free after the call; false after a report.
bool FindCmsFunction(const char* xmlSecMSCryptoReportAs, const char* set, const char* oid, void** fn,
                     HCRYPTOIDFUNCADDR* addr, const xmlChar* name) {
  // The set names the kind of function, export or import, and the OID picks the algorithm within
  // it. Both failures share one report, and addr needs freeing only after a true result.
  HCRYPTOIDFUNCSET funcSet = CryptInitOIDFunctionSet(set, 0);
  if (funcSet == nullptr || !CryptGetOIDFunctionAddress(funcSet, X509_ASN_ENCODING, oid, 0, fn, addr)) {
    xmlSecMSCryptoInternalError("CryptInitOIDFunctionSet", name);
    return false;
  }
  return true;
}

// Ends the use of the address that FindCmsFunction obtained. The function pointer must not be
// called after this, so it comes after the export or import.
bool FreeCmsFunction(const char* xmlSecMSCryptoReportAs, HCRYPTOIDFUNCADDR addr, const xmlChar* name) {
  if (!CryptFreeOIDFunctionAddress(addr, 0)) {
    xmlSecMSCryptoInternalError("CryptFreeOIDFunctionAddress", name);
    return false;
  }
  return true;
}

// The checks the encryption and decryption share: the operation, the recipient key data and an empty output.
bool StepFits(const char* xmlSecMSCryptoReportAs, xmlSecTransformPtr transform, xmlSecTransformOperation operation) {
  xmlSecAssert2(transform->operation == operation, false);
  xmlSecAssert2(GetCtx(transform)->data != NULL, false);
  // The output is set as a whole and not appended, so anything already there would be lost.
  xmlSecAssert2(xmlSecBufferGetSize(&(transform->outBuf)) == 0, false);
  return true;
}

}  // namespace

extern "C" {

xmlSecTransformId xmlSecMSCryptoTransformKtGost2001GetKlass(void) { return &g_klasses[kKt2001]; }
xmlSecTransformId xmlSecMSCryptoTransformKtGost2012_256GetKlass(void) { return &g_klasses[kKt2012_256]; }
xmlSecTransformId xmlSecMSCryptoTransformKtGost2012_512GetKlass(void) { return &g_klasses[kKt2012_512]; }

// Matches any of the three klasses, since they share their callbacks. Code that treats the 2001
// transport differently compares with its klass directly.
int xmlSecMSCryptoGost2012CheckId(xmlSecTransformPtr transform) {
  for (const xmlSecTransformKlass& klass : g_klasses) {
    if (xmlSecTransformCheckId(transform, &klass)) return 1;
  }
  return 0;
}

int xmlSecMSCryptoGost2012Initialize(xmlSecTransformPtr transform) {
  xmlSecAssert2(xmlSecMSCryptoGost2012CheckId(transform), -1);
  xmlSecAssert2(xmlSecTransformCheckSize(transform, kKtGostCtxSize), -1);
  // Clearing the context makes data null, which SetKey requires and Finalize reads as no key set.
  std::memset(GetCtx(transform), 0, sizeof(KtGostCtx));
  return 0;
}

void xmlSecMSCryptoGost2012Finalize(xmlSecTransformPtr transform) {
  xmlSecAssert(xmlSecMSCryptoGost2012CheckId(transform));
  xmlSecAssert(xmlSecTransformCheckSize(transform, kKtGostCtxSize));
  KtGostCtx* ctx = GetCtx(transform);
  // data is null when the transform ends before a key was set, for example after a failed key
  // search.
  if (ctx->data != nullptr) xmlSecKeyDataDestroy(ctx->data);
  std::memset(ctx, 0, sizeof *ctx);
}

int xmlSecMSCryptoGost2012SetKeyReq(xmlSecTransformPtr transform, xmlSecKeyReqPtr keyReq) {
  xmlSecAssert2(xmlSecMSCryptoGost2012CheckId(transform), -1);
  xmlSecAssert2(xmlSecTransformCheckSize(transform, kKtGostCtxSize), -1);
  xmlSecAssert2(transform->operation == xmlSecTransformOperationEncrypt ||
                    transform->operation == xmlSecTransformOperationDecrypt,
                -1);
  xmlSecAssert2(keyReq != nullptr, -1);
  // The 2001 transport leaves the klass open; a non-GOST key is then refused at key setting.
  const xmlSecKeyDataId keyId =
      xmlSecTransformCheckId(transform, &g_klasses[kKt2001]) ? keyReq->keyId : xmlSecMSCryptoKeyDataGost2001Id;
  // With symmetric false, encryption asks for the recipient's public key and decryption for the
  // private one. The size already in the request is passed back unchanged.
  xmlSecMSCryptoKeyReqForOperation(keyReq, transform->operation, keyId, false, keyReq->keyBitsSize);
  return 0;
}

int xmlSecMSCryptoGost2012SetKey(xmlSecTransformPtr transform, xmlSecKeyPtr key) {
  xmlSecAssert2(xmlSecMSCryptoGost2012CheckId(transform), -1);
  xmlSecAssert2(xmlSecTransformCheckSize(transform, kKtGostCtxSize), -1);
  xmlSecAssert2(key != nullptr, -1);
  // For the 2001 transport this is where the klass of the key is enforced, as its request may have
  // named none.
  xmlSecAssert2(xmlSecKeyDataCheckId(xmlSecKeyGetValue(key), xmlSecMSCryptoKeyDataGost2001Id), -1);
  KtGostCtx* ctx = GetCtx(transform);
  xmlSecAssert2(ctx->data == NULL, -1);  // NULL: the report quotes the condition
  // The duplicate lets the transform outlive the caller's key. It is made once per transform; the
  // assertion above refuses a second key.
  ctx->data = xmlSecKeyDataDuplicate(xmlSecKeyGetValue(key));
  if (ctx->data == nullptr) {
    xmlSecMSCryptoInternalError("xmlSecKeyDataDuplicate", xmlSecTransformGetName(transform));
    return -1;
  }
  return 0;
}

// Moves the status from none to working to finished. A failed step leaves it at working, and a
// call after the finish does no further work.
int xmlSecMSCryptoGost2012Execute(xmlSecTransformPtr transform, int last, xmlSecTransformCtxPtr transformCtx) {
  xmlSecAssert2(xmlSecMSCryptoGost2012CheckId(transform), -1);
  xmlSecAssert2(xmlSecTransformCheckSize(transform, kKtGostCtxSize), -1);
  xmlSecAssert2(transform->operation == xmlSecTransformOperationEncrypt ||
                    transform->operation == xmlSecTransformOperationDecrypt,
                -1);
  xmlSecAssert2(transformCtx != nullptr, -1);

  if (transform->status == xmlSecTransformStatusNone) transform->status = xmlSecTransformStatusWorking;
  if (transform->status == xmlSecTransformStatusWorking) {
    // Until the last call the input just gathers in inBuf: a key blob arriving in two pieces
    // returns 0 after the first and is processed after the second.
    if (last == 0) return 0;  // the whole input is processed at once
    const bool encrypt = transform->operation == xmlSecTransformOperationEncrypt;
    const int ret = encrypt ? xmlSecMSCryptoGost2012Encrypt(transform) : xmlSecMSCryptoGost2012Decrypt(transform);
    if (ret < 0) {
      xmlSecMSCryptoInternalError(encrypt ? "xmlSecMSCryptoGost2012Encrypt" : "xmlSecMSCryptoGost2012Decrypt",
                                  xmlSecTransformGetName(transform));
      return -1;
    }
    transform->status = xmlSecTransformStatusFinished;
    return 0;
  }
  if (transform->status == xmlSecTransformStatusFinished) {
    // Holds because both steps empty the input on success; data arriving after the finish would
    // fail here.
    xmlSecAssert2(xmlSecBufferGetSize(&(transform->inBuf)) == 0, -1);
    return 0;
  }
  xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_STATUS, xmlSecTransformGetName(transform), nullptr,
                           "transformStatus=%d", static_cast<int>(transform->status));
  return -1;
}

int xmlSecMSCryptoGost2012Encrypt(xmlSecTransformPtr transform) {
  xmlSecAssert2(xmlSecMSCryptoGost2012CheckId(transform), -1);
  xmlSecAssert2(xmlSecTransformCheckSize(transform, kKtGostCtxSize), -1);
  if (!StepFits(XMLSEC_MSCRYPTO_FUNC, transform, xmlSecTransformOperationEncrypt)) return -1;
  const xmlChar* name = xmlSecTransformGetName(transform);
  xmlSecBufferPtr in = &(transform->inBuf);
  const xmlSecSize inSize = xmlSecBufferGetSize(in);
  // The input is a structure in memory and not encoded data, so a single byte more or less means
  // that it is something else.
  if (inSize != kContentEncryptInfoSize) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_SIZE, name, nullptr,
                             "invalid size for '%s': actual=%lu is less than expected=%lu", "Input data",
                             static_cast<unsigned long>(inSize), static_cast<unsigned long>(kContentEncryptInfoSize));
    return -1;
  }
  PCCERT_CONTEXT cert = xmlSecMSCryptoKeyDataGetCert(GetCtx(transform)->data);
  if (cert == nullptr) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoKeyDataGetCert", name);
    return -1;
  }

  CMSG_CONTENT_ENCRYPT_INFO contentInfo;
  // The copy gives a properly aligned structure, which the byte buffer does not promise. Its
  // handles and pointers still refer to the session key's own objects.
  std::memcpy(&contentInfo, xmlSecBufferGetData(in), sizeof contentInfo);
  CERT_PUBLIC_KEY_INFO& spki = cert->pCertInfo->SubjectPublicKeyInfo;
  CMSG_KEY_TRANS_RECIPIENT_ENCODE_INFO encodeInfo{};
  encodeInfo.cbSize = sizeof encodeInfo;
  encodeInfo.KeyEncryptionAlgorithm = spki.Algorithm;
  // The export runs in the provider that holds the session key, while the algorithm and public key
  // come from the recipient's certificate.
  encodeInfo.hCryptProv = contentInfo.hCryptProv;
  encodeInfo.RecipientPublicKey = spki.PublicKey;
  CMSG_KEY_TRANS_ENCRYPT_INFO encryptInfo{};
  encryptInfo.cbSize = sizeof encryptInfo;
  encryptInfo.KeyEncryptionAlgorithm = spki.Algorithm;

  void* fn = nullptr;
  HCRYPTOIDFUNCADDR addr = nullptr;
  // The export function is chosen by the recipient's public key algorithm, so one code path serves
  // the 2001 and 2012 keys. Decrypt looks its function up by the content cipher instead.
  if (!FindCmsFunction(XMLSEC_MSCRYPTO_FUNC, "CryptMsgDllExportKeyTrans", spki.Algorithm.pszObjId, &fn, &addr,
                       name)) {
    return -1;
  }
  if (!reinterpret_cast<PFN_CMSG_EXPORT_KEY_TRANS>(fn)(&contentInfo, &encodeInfo, &encryptInfo, 0, nullptr)) {
    xmlSecMSCryptoInternalError("RNetMsgDllExportKeyTrans", name);
    CryptFreeOIDFunctionAddress(addr, 0);
    return -1;
  }
  // The function address is released before the result is stored. A failure only clears ok, so
  // that the memory of the exported key is still freed below.
  bool ok = FreeCmsFunction(XMLSEC_MSCRYPTO_FUNC, addr, name);
  if (ok && xmlSecBufferSetData(&(transform->outBuf), encryptInfo.EncryptedKey.pbData,
                                encryptInfo.EncryptedKey.cbData) < 0) {
    xmlSecMSCryptoInternalError("xmlSecBufferSetData", name);
    ok = false;
  }
  // The export allocated the encrypted key, and it is freed through the same structure's pfnFree.
  // This has to follow xmlSecBufferSetData, which copies the bytes.
  contentInfo.pfnFree(encryptInfo.EncryptedKey.pbData);
  // The flag tells that the export allocated new parameters. Without it they may still point into
  // the certificate, as set from spki.Algorithm above, and must not be freed.
  if ((encryptInfo.dwFlags & CMSG_KEY_TRANS_ENCRYPT_FREE_PARA_FLAG) != 0) {
    contentInfo.pfnFree(encryptInfo.KeyEncryptionAlgorithm.Parameters.pbData);
  }
  if (!ok) return -1;
  if (xmlSecBufferRemoveHead(in, kContentEncryptInfoSize) < 0) {
    xmlSecMSCryptoInternalError("xmlSecBufferRemoveHead", name);
    return -1;
  }
  return 0;
}

int xmlSecMSCryptoGost2012Decrypt(xmlSecTransformPtr transform) {
  xmlSecAssert2(xmlSecMSCryptoGost2012CheckId(transform), -1);
  xmlSecAssert2(xmlSecTransformCheckSize(transform, kKtGostCtxSize), -1);
  if (!StepFits(XMLSEC_MSCRYPTO_FUNC, transform, xmlSecTransformOperationDecrypt)) return -1;
  const xmlChar* name = xmlSecTransformGetName(transform);
  xmlSecKeyDataPtr data = GetCtx(transform)->data;
  // The provider handle is only borrowed from the key data here; a reference of its own is added
  // further down, before the handle is passed on.
  const HCRYPTPROV prov = xmlSecMSCryptoKeyDataGetMSCryptoProvider(data);
  if (prov == 0) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoKeyDataGetMSCryptoProvider", name);
    return -1;
  }
  const DWORD keySpec = xmlSecMSCryptoKeyDataGetMSCryptoKeySpec(data);
  PCCERT_CONTEXT cert = xmlSecMSCryptoKeyDataGetCert(data);
  if (cert == nullptr) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoKeyDataGetCert", name);
    return -1;
  }

  xmlSecBufferPtr in = &(transform->inBuf);
  CMSG_KEY_TRANS_RECIPIENT_INFO recipient{};
  recipient.RecipientId.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
  // These assignments copy pointers, not bytes. The certificate and the input buffer have to stay
  // unchanged until the import returns, which is one reason why the input is emptied only at the
  // end.
  recipient.RecipientId.IssuerSerialNumber.Issuer = cert->pCertInfo->Issuer;
  recipient.RecipientId.IssuerSerialNumber.SerialNumber = cert->pCertInfo->SerialNumber;
  recipient.KeyEncryptionAlgorithm = cert->pCertInfo->SubjectPublicKeyInfo.Algorithm;
  recipient.EncryptedKey.cbData = static_cast<DWORD>(xmlSecBufferGetSize(in));
  recipient.EncryptedKey.pbData = xmlSecBufferGetData(in);
  CMSG_CTRL_KEY_TRANS_DECRYPT_PARA para{};
  para.cbSize = sizeof para;
  para.hCryptProv = prov;
  para.dwKeySpec = keySpec;
  para.pKeyTrans = &recipient;
  CRYPT_ALGORITHM_IDENTIFIER contentAlg{};
  contentAlg.pszObjId = const_cast<char*>(szOID_GOST_28147_89);
  contentAlg.Parameters.cbData = sizeof kImportParams;
  contentAlg.Parameters.pbData = kImportParams;

  void* fn = nullptr;
  HCRYPTOIDFUNCADDR addr = nullptr;
  // The import function is looked up by the cipher of the session key; the recipient's own
  // algorithm travels in the recipient structure.
  if (!FindCmsFunction(XMLSEC_MSCRYPTO_FUNC, "CryptMsgDllImportKeyTrans", szOID_GOST_28147_89, &fn, &addr, name)) {
    return -1;
  }
  HCRYPTKEY sessionKey = 0;
  if (!reinterpret_cast<PFN_CMSG_IMPORT_KEY_TRANS>(fn)(&contentAlg, &para, 0, nullptr, &sessionKey)) {
    xmlSecMSCryptoInternalError("RNetMsgDllImportKeyTrans", name);
    CryptFreeOIDFunctionAddress(addr, 0);
    return -1;
  }
  // From the import on, the session key handle is ours, so this failure and the next ones destroy
  // it.
  if (!FreeCmsFunction(XMLSEC_MSCRYPTO_FUNC, addr, name)) {
    CryptDestroyKey(sessionKey);
    return -1;
  }
  // The 16-byte form hands the key and one provider reference over to the GOST key data that xmlsec builds from
  // it; the record lets that key data accept the pair, and releases it should no key data take it.
  if (!CryptContextAddRef(prov, nullptr, 0)) {
    xmlSecMSCryptoError("CryptContextAddRef", name);
    CryptDestroyKey(sessionKey);
    return -1;
  }
  // Ownership changes here: if recording fails, both the key and the added reference are undone by
  // hand, and after success neither may be released in this function.
  if (xmlSecMSCryptoKeyDataGost28147RecordIssued(prov, sessionKey) < 0) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoKeyDataGost28147RecordIssued", name);
    CryptDestroyKey(sessionKey);
    CryptReleaseContext(prov, 0);
    return -1;
  }
  xmlSecByte handles[sizeof prov + sizeof sessionKey];
  // The provider goes first and the session key second, in native byte order, because the bytes
  // are live handles for this process and not portable data.
  std::memcpy(handles, &prov, sizeof prov);
  std::memcpy(handles + sizeof prov, &sessionKey, sizeof sessionKey);
  if (xmlSecBufferSetData(&(transform->outBuf), handles, sizeof handles) < 0) {
    xmlSecMSCryptoInternalError("xmlSecBufferSetData", name);
    return -1;  // the recorded pair is released at the end of the decryption
  }
  // Removes the whole encrypted key, whatever its length, so that Execute finds the input empty
  // once the transform is finished.
  if (xmlSecBufferRemoveHead(in, xmlSecBufferGetSize(in)) < 0) {
    xmlSecMSCryptoInternalError("xmlSecBufferRemoveHead", name);
    return -1;
  }
  return 0;
}

}  // extern "C"
