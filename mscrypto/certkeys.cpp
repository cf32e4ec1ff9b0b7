// The key data context of the public-key klasses, and certificates turned into keys: the klass by the
// certificate's public-key algorithm, the private key through the certificate's key-provider property (or the
// copy of the certificate in the current user's personal store), the public key imported into that provider.
#include "mscrypto/certkeys.h"

#include <atomic>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include <xmlsec/bn.h>
#include <xmlsec/strings.h>
#include <xmlsec/xmltree.h>

#include <xmlsec/keysdata.h>

#include "mscrypto/errors.h"
#include "mscrypto/names.h"

// One CSP handle shared by the key data duplicated from each other. The handle lives until the
// last of them lets go of the holder.
struct xmlSecMSCryptoProviderHolder {
  HCRYPTPROV hProv;
  // FALSE when the handle belongs to someone else, such as the certificate context it was acquired
  // from; the holder is then deleted without releasing the handle.
  BOOL fCallerFree;
  std::atomic<int32_t> refs;
};

// The same sharing for a key handle. It carries no ownership flag because the last user destroys
// the handle in each case.
struct xmlSecMSCryptoKeyHolder {
  HCRYPTKEY hKey;
  std::atomic<int32_t> refs;
};

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Detaches the context first and then drops its reference. fetch_sub returns the count before the
// subtraction, so 1 means this was the last user: with two sharers the first call sees 2 and
// leaves the handle alone, the second sees 1 and releases it.
void ReleaseProvider(xmlSecMSCryptoKeyDataCtxPtr ctx) {
  xmlSecMSCryptoProviderHolder* holder = ctx->provider;
  ctx->provider = nullptr;
  if (holder == nullptr || holder->refs.fetch_sub(1) != 1) return;
  if (holder->fCallerFree && holder->hProv != 0) CryptReleaseContext(holder->hProv, 0);
  delete holder;
}

// Works like ReleaseProvider. CryptDestroyKey needs the provider to be still open, which sets the
// order in ReleaseAll.
void ReleaseKey(xmlSecMSCryptoKeyDataCtxPtr ctx) {
  xmlSecMSCryptoKeyHolder* holder = ctx->key;
  ctx->key = nullptr;
  if (holder == nullptr || holder->refs.fetch_sub(1) != 1) return;
  if (holder->hKey != 0) CryptDestroyKey(holder->hKey);
  delete holder;
}

// Certificates need no holder of their own, because a CryptoAPI context counts its references
// itself.
void ReleaseCert(xmlSecMSCryptoKeyDataCtxPtr ctx) {
  if (ctx->pCert != nullptr) CertFreeCertificateContext(ctx->pCert);
  ctx->pCert = nullptr;
}

// A key always goes before the provider it lives in.
void ReleaseAll(xmlSecMSCryptoKeyDataCtxPtr ctx) {
  ReleaseKey(ctx);
  ReleaseCert(ctx);
  ReleaseProvider(ctx);
}

// Replaces the context's provider with a new holder that has one reference. The old provider is
// released even if the allocation then fails, and on -1 hProv has not been taken, so the caller
// still has to release it. A key living in the old provider must be released before this call.
int SetProvider(xmlSecMSCryptoKeyDataCtxPtr ctx, HCRYPTPROV hProv, BOOL fCallerFree) {
  ReleaseProvider(ctx);
  auto* holder = new (std::nothrow) xmlSecMSCryptoProviderHolder{hProv, fCallerFree, {1}};
  if (holder == nullptr) return -1;
  ctx->provider = holder;
  return 0;
}

// Gives the context a new key handle; on -1 the handle still belongs to the caller.
int SetKey(xmlSecMSCryptoKeyDataCtxPtr ctx, HCRYPTKEY hKey) {
  // A holder with a single reference can be reused by swapping its handle. A shared one must stay
  // as it is, since a swap would also change the key of the duplicates; this context leaves it and
  // gets a new holder.
  if (ctx->key != nullptr && ctx->key->refs.load() == 1) {
    if (ctx->key->hKey != 0) CryptDestroyKey(ctx->key->hKey);
    ctx->key->hKey = hKey;
    return 0;
  }
  ReleaseKey(ctx);
  auto* holder = new (std::nothrow) xmlSecMSCryptoKeyHolder{hKey, {1}};
  if (holder == nullptr) return -1;
  ctx->key = holder;
  return 0;
}

const char* DataName(xmlSecKeyDataPtr data) { return reinterpret_cast<const char*>(xmlSecKeyDataGetName(data)); }

// Guards the accessors below. The size check makes sure that the object has room for the key data
// context before it is read, and the klass check keeps out key data that do not use this context.
bool IsPublicKeyData(xmlSecKeyDataPtr data) {
  return xmlSecKeyDataIsValid(data) && xmlSecKeyDataCheckSize(data, xmlSecMSCryptoKeyDataSize) &&
         (xmlSecKeyDataCheckId(data, xmlSecMSCryptoKeyDataRsaId) ||
          xmlSecKeyDataCheckId(data, xmlSecMSCryptoKeyDataDsaId) ||
          xmlSecKeyDataCheckId(data, xmlSecMSCryptoKeyDataGost2001Id));
}

// Public-key algorithm OIDs and the key data klass each gives, in the order they are compared.
struct KeyAlgorithm {
  const char* oid;
  xmlSecMSCryptoKeyDataGetKlassMethod klass;
  // The subject for the report of a failed creation; kept per row because one create call serves
  // the whole table.
  const char* createSubject;
};

// Five of the OIDs lead to the one gost2001 klass, so the klass alone does not tell which of these
// algorithms the certificate names.
const KeyAlgorithm kKeyAlgorithms[] = {
    {"1.2.840.113549.1.1.1", xmlSecMSCryptoKeyDataRsaGetKlass, "xmlSecKeyDataCreate(KeyDataRsaId)"},
    {"1.2.840.10040.4.1", xmlSecMSCryptoKeyDataDsaGetKlass, "xmlSecKeyDataCreate(KeyDataDsaId)"},
    {"1.2.643.2.2.19", xmlSecMSCryptoKeyDataGost2001GetKlass, "xmlSecKeyDataCreate(KeyDataGost2001Id)"},
    {"1.2.643.2.9.1.5.4", xmlSecMSCryptoKeyDataGost2001GetKlass, "xmlSecKeyDataCreate(KeyDataGost2001Id)"},
    {"1.2.643.2.2.20", xmlSecMSCryptoKeyDataGost2001GetKlass, "xmlSecKeyDataCreate(KeyDataGost2001Id)"},
    {"1.2.643.7.1.1.1.1", xmlSecMSCryptoKeyDataGost2001GetKlass, "xmlSecKeyDataCreate(KeyDataGost2001Id)"},
    {"1.2.643.7.1.1.1.2", xmlSecMSCryptoKeyDataGost2001GetKlass, "xmlSecKeyDataCreate(KeyDataGost2001Id)"},
};

}  // namespace

extern "C" {

// Declared ahead because xmlSecMSCryptoKeyDataAdoptCert falls back on it before its definition.
int xmlSecFindInStoreAndAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, HCRYPTPROV* phProv, DWORD* pdwKeySpec,
                                                     BOOL* pfCallerFreeProv);

// Prepares the context of newly created key data. Zeroing it makes the release functions see no
// provider, key or certificate; because old contents are overwritten without being released, it
// must not run on key data already in use.
int xmlSecMSCryptoKeyDataInitialize(xmlSecKeyDataPtr data, const xmlSecMSCryptoProviderInfo* providers) {
  xmlSecAssert2(xmlSecKeyDataIsValid(data), -1);
  xmlSecAssert2(xmlSecKeyDataCheckSize(data, xmlSecMSCryptoKeyDataSize), -1);
  xmlSecMSCryptoKeyDataCtxPtr ctx = xmlSecMSCryptoKeyDataGetCtx(data);
  std::memset(ctx, 0, sizeof *ctx);
  // The list is borrowed, not copied, so it has to outlive the key data.
  ctx->providers = providers;
  return 0;
}

// Makes dst share the provider and key handles of src through the reference counts, and gives it
// its own reference to the certificate. No key is copied inside the provider.
int xmlSecMSCryptoKeyDataDuplicate(xmlSecKeyDataPtr dst, xmlSecKeyDataPtr src) {
  xmlSecAssert2(xmlSecKeyDataIsValid(dst), -1);
  xmlSecAssert2(xmlSecKeyDataCheckSize(dst, xmlSecMSCryptoKeyDataSize), -1);
  xmlSecAssert2(xmlSecKeyDataIsValid(src), -1);
  xmlSecAssert2(xmlSecKeyDataCheckSize(src, xmlSecMSCryptoKeyDataSize), -1);
  xmlSecMSCryptoKeyDataCtxPtr d = xmlSecMSCryptoKeyDataGetCtx(dst);
  xmlSecMSCryptoKeyDataCtxPtr s = xmlSecMSCryptoKeyDataGetCtx(src);

  // dst drops what it held before taking the new references. The two must be different objects,
  // since otherwise this would empty src before it is read.
  ReleaseAll(d);
  if (s->provider != nullptr) {
    // The count goes up before the pointer is stored, so the holder counts dst from the moment dst
    // can release it.
    s->provider->refs.fetch_add(1);
    d->provider = s->provider;
  }
  if (s->key != nullptr) {
    s->key->refs.fetch_add(1);
    d->key = s->key;
  }
  if (s->pCert != nullptr) {
    d->pCert = CertDuplicateCertificateContext(s->pCert);
    // On this failure dst already shares the provider and key; finalizing dst gives those
    // references back.
    if (d->pCert == nullptr) {
      xmlSecMSCryptoReportLastError(__FILE__, __LINE__, "xmlSecMSCryptoCertDup", nullptr,
                                    "CertDuplicateCertificateContext", nullptr);
      xmlSecError(__FILE__, __LINE__, "xmlSecMSCryptoKeyDataCtxDuplicateCert", nullptr, "xmlSecMSCryptoPCCDup",
                  XMLSEC_ERRORS_R_XMLSEC_FAILED, XMLSEC_ERRORS_NO_MESSAGE);
      xmlSecMSCryptoInternalError("xmlSecMSCryptoKeyDataCtxDuplicateCert", DataName(dst));
      return -1;
    }
  }
  d->providers = s->providers;
  d->dwKeySpec = s->dwKeySpec;
  d->type = s->type;
  return 0;
}

// The cleared context holds nothing more, so the release functions would find nothing left to
// free.
void xmlSecMSCryptoKeyDataFinalize(xmlSecKeyDataPtr data) {
  xmlSecAssert(xmlSecKeyDataIsValid(data));
  xmlSecAssert(xmlSecKeyDataCheckSize(data, xmlSecMSCryptoKeyDataSize));
  xmlSecMSCryptoKeyDataCtxPtr ctx = xmlSecMSCryptoKeyDataGetCtx(data);
  ReleaseAll(ctx);
  std::memset(ctx, 0, sizeof *ctx);
}

// Returns the key length in bits. The certificate is asked first, as it can answer without the
// provider; key data without one ask the key handle, and with neither the result is 0.
xmlSecSize xmlSecMSCryptoKeyDataGetSize(xmlSecKeyDataPtr data) {
  xmlSecAssert2(xmlSecKeyDataIsValid(data), 0);
  xmlSecAssert2(xmlSecKeyDataCheckSize(data, xmlSecMSCryptoKeyDataSize), 0);
  xmlSecMSCryptoKeyDataCtxPtr ctx = xmlSecMSCryptoKeyDataGetCtx(data);
  if (ctx->pCert != nullptr) {
    xmlSecAssert2(ctx->pCert->pCertInfo != nullptr, 0);
    return CertGetPublicKeyLength(kEncoding, &ctx->pCert->pCertInfo->SubjectPublicKeyInfo);
  }
  if (ctx->key != nullptr && ctx->key->hKey != 0) {
    DWORD length = 0;
    DWORD lenlen = sizeof(DWORD);
    if (!CryptGetKeyParam(ctx->key->hKey, KP_KEYLEN, reinterpret_cast<BYTE*>(&length), &lenlen, 0)) {
      xmlSecMSCryptoError("CryptGetKeyParam", DataName(data));
      return 0;
    }
    return length;
  }
  return 0;
}

// Returns what the last adoption recorded; the provider is not asked whether a private key exists.
xmlSecKeyDataType xmlSecMSCryptoKeyDataGetType(xmlSecKeyDataPtr data) {
  xmlSecAssert2(xmlSecKeyDataIsValid(data), xmlSecKeyDataTypeUnknown);
  xmlSecAssert2(xmlSecKeyDataCheckSize(data, xmlSecMSCryptoKeyDataSize), xmlSecKeyDataTypeUnknown);
  return xmlSecMSCryptoKeyDataGetCtx(data)->type;
}

// Turns a certificate into key data of the klass that its public-key OID selects. On success the
// key data own pCert; on NULL the caller still does, which the callers in app.cpp rely on when
// they free it.
xmlSecKeyDataPtr xmlSecMSCryptoCertAdopt(PCCERT_CONTEXT pCert, xmlSecKeyDataType type) {
  xmlSecAssert2(pCert != nullptr, nullptr);
  xmlSecAssert2(pCert->pCertInfo != nullptr, nullptr);
  xmlSecAssert2(pCert->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId != nullptr, nullptr);
  const char* oid = pCert->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId;

  // The OID must match a row exactly; a certificate with a different algorithm is refused before
  // any key data are created.
  const KeyAlgorithm* alg = nullptr;
  for (const KeyAlgorithm& a : kKeyAlgorithms) {
    if (std::strcmp(oid, a.oid) == 0) {
      alg = &a;
      break;
    }
  }
  if (alg == nullptr) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_TYPE, nullptr, nullptr,
                             "invalid type for '%s': actual='%s' and expected %s", "PCCERT_CONTEXT key type", oid,
                             "unsupported keytype");
    return nullptr;
  }
  xmlSecKeyDataPtr data = xmlSecKeyDataCreate(alg->klass());
  if (data == nullptr) {
    xmlSecMSCryptoInternalError(alg->createSubject, nullptr);
    return nullptr;
  }
  if (xmlSecMSCryptoKeyDataAdoptCert(data, pCert, type) < 0) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoPCCDataAdoptPCC", xmlSecKeyDataGetName(data));
    // Does not free pCert, because the adoption stores it in the context only as its final step.
    xmlSecKeyDataDestroy(data);
    return nullptr;
  }
  return data;
}

// Opens a provider, imports the certificate's public key into it and then takes the certificate.
// With the private type the provider is the one holding the matching private key, otherwise one
// from the klass's list will do. The former contents are released first, so a failure leaves the
// key data without their old key.
int xmlSecMSCryptoKeyDataAdoptCert(xmlSecKeyDataPtr data, PCCERT_CONTEXT pCert, xmlSecKeyDataType type) {
  xmlSecAssert2(xmlSecKeyDataIsValid(data), -1);
  xmlSecAssert2(xmlSecKeyDataCheckSize(data, xmlSecMSCryptoKeyDataSize), -1);
  xmlSecAssert2(pCert != nullptr, -1);
  xmlSecAssert2(pCert->pCertInfo != nullptr, -1);
  xmlSecAssert2((type & (xmlSecKeyDataTypePublic | xmlSecKeyDataTypePrivate)) != 0, -1);
  xmlSecMSCryptoKeyDataCtxPtr ctx = xmlSecMSCryptoKeyDataGetCtx(data);
  const char* name = DataName(data);

  ReleaseAll(ctx);
  ctx->type = type;
  ctx->dwKeySpec = 0;

  HCRYPTPROV hProv = 0;
  // Tests the private bit alone, so a request for both types also needs the private key and fails
  // without it.
  if ((type & xmlSecKeyDataTypePrivate) != 0) {
    DWORD keySpec = 0;
    BOOL fCallerFree = FALSE;
    // The compare flag makes the call fail when the provider's public key differs from the
    // certificate's. The personal store is tried just when this first attempt fails, so an error
    // is reported only after both have failed.
    if (!CryptAcquireCertificatePrivateKey(pCert, CRYPT_ACQUIRE_USE_PROV_INFO_FLAG | CRYPT_ACQUIRE_COMPARE_KEY_FLAG,
                                           nullptr, &hProv, &keySpec, &fCallerFree) &&
        xmlSecFindInStoreAndAcquireCertificatePrivateKey(pCert, &hProv, &keySpec, &fCallerFree) < 0) {
      xmlSecMSCryptoError("CryptAcquireCertificatePrivateKey", name);
      return -1;
    }
    // Remembers which key pair of the container belongs to the certificate, for later private-key
    // operations.
    ctx->dwKeySpec = keySpec;
    if (SetProvider(ctx, hProv, fCallerFree) < 0) {
      // A handle not marked for the caller to free must be left alone here, as its owner will
      // release it.
      if (fCallerFree) CryptReleaseContext(hProv, 0);
      xmlSecMSCryptoInternalError("xmlSecMSCryptoKeyDataCtxSetProvider", name);
      return -1;
    }
  } else {
    hProv = xmlSecMSCryptoFindProvider(ctx->providers, FALSE);
    if (hProv == 0) {
      xmlSecMSCryptoInternalError("xmlSecMSCryptoFindProvider", name);
      return -1;
    }
    // This handle was opened for these key data, so it is marked for release with the last holder.
    if (SetProvider(ctx, hProv, TRUE) < 0) {
      CryptReleaseContext(hProv, 0);
      xmlSecMSCryptoInternalError("xmlSecMSCryptoKeyDataCtxSetProvider", name);
      return -1;
    }
  }

  HCRYPTKEY hKey = 0;
  // Even with a private key the stored handle is that of the public key. Private operations go
  // through the provider together with dwKeySpec. If the import fails, the provider stays in the
  // context and is released with the key data.
  if (!CryptImportPublicKeyInfo(hProv, kEncoding, &pCert->pCertInfo->SubjectPublicKeyInfo, &hKey)) {
    xmlSecMSCryptoError("CryptImportPublicKeyInfo", name);
    return -1;
  }
  if (SetKey(ctx, hKey) < 0) {
    // The context did not take the handle, so it is destroyed here while its provider is still
    // open.
    CryptDestroyKey(hKey);
    xmlSecMSCryptoInternalError("xmlSecMSCryptoKeyDataCtxSetKey", name);
    return -1;
  }
  // Taken last, so that on each failure above pCert still belongs to the caller.
  ctx->pCert = pCert;
  return 0;
}

// Looks up the same certificate in the current user's personal store, whose copy can carry the
// link to a private key that pCert lacks. On success the caller gets a provider reference of its
// own and must release it, so the flag handed back is TRUE.
int xmlSecFindInStoreAndAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, HCRYPTPROV* phProv, DWORD* pdwKeySpec,
                                                     BOOL* pfCallerFreeProv) {
  xmlSecAssert2(pCert != nullptr, -1);
  xmlSecAssert2(phProv != nullptr, -1);
  xmlSecAssert2(pdwKeySpec != nullptr, -1);
  xmlSecAssert2(pfCallerFreeProv != nullptr, -1);

  // The flags open the store for reading and fail if it does not exist instead of creating it.
  // Deferred closing keeps it usable until the last context taken from it is freed.
  HCERTSTORE hStore = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0,
                                    CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG |
                                        CERT_STORE_READONLY_FLAG | CERT_STORE_DEFER_CLOSE_UNTIL_LAST_FREE_FLAG,
                                    u"My");
  if (hStore == nullptr) {
    xmlSecMSCryptoError("CertOpenStore", nullptr);
    return -1;
  }
  PCCERT_CONTEXT inStore = CertFindCertificateInStore(hStore, kEncoding, 0, CERT_FIND_EXISTING, pCert, nullptr);
  // A certificate that is not in the store gives -1 without a report; the calling function reports
  // the failure.
  int res = -1;
  if (inStore != nullptr) {
    // Uses the same flags as the first attempt, so a key that does not match the certificate is
    // refused here as well.
    if (!CryptAcquireCertificatePrivateKey(inStore, CRYPT_ACQUIRE_USE_PROV_INFO_FLAG | CRYPT_ACQUIRE_COMPARE_KEY_FLAG,
                                           nullptr, phProv, pdwKeySpec, pfCallerFreeProv)) {
      xmlSecMSCryptoError("CryptAcquireCertificatePrivateKey", nullptr);
    } else if (!*pfCallerFreeProv && !CryptContextAddRef(*phProv, nullptr, 0)) {
      // The provider belongs to the store's copy, which is freed below: keep a reference of our own.
      xmlSecMSCryptoError("CryptContextAddRef", nullptr);
    } else {
      *pfCallerFreeProv = TRUE;
      res = 0;
    }
    // Freed after the provider reference has been secured, since freeing the copy can close a
    // provider handle that it owns.
    CertFreeCertificateContext(inStore);
  }
  CertCloseStore(hStore, 0);
  return res;
}

// Makes a provider and key pair of handles the value of the key data, in place of an earlier key
// or certificate. dwKeySpec is 0 for a bare public key; a generated pair passes the spec it was
// created under.
int xmlSecMSCryptoKeyDataAdoptKey(xmlSecKeyDataPtr data, HCRYPTPROV hProv, HCRYPTKEY hKey, DWORD dwKeySpec,
                                  xmlSecKeyDataType type) {
  xmlSecAssert2(xmlSecKeyDataIsValid(data), -1);
  xmlSecAssert2(xmlSecKeyDataCheckSize(data, xmlSecMSCryptoKeyDataSize), -1);
  xmlSecAssert2(hKey != 0, -1);
  xmlSecAssert2(type & (xmlSecKeyDataTypePublic | xmlSecKeyDataTypePrivate), -1);
  xmlSecMSCryptoKeyDataCtxPtr ctx = xmlSecMSCryptoKeyDataGetCtx(data);
  const char* name = DataName(data);

  // The old key has to go first, because SetProvider releases the provider it lives in.
  ReleaseKey(ctx);
  // The provider is marked as owned, so the caller must pass a handle that it is free to give
  // away.
  if (SetProvider(ctx, hProv, TRUE) < 0) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoKeyDataCtxSetProvider", name);
    return -1;
  }
  if (SetKey(ctx, hKey) < 0) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoKeyDataCtxSetKey", name);
    return -1;
  }
  // The old certificate describes a different key; left in place, it would still supply the size
  // and be returned by xmlSecMSCryptoKeyDataGetCert.
  ReleaseCert(ctx);
  ctx->dwKeySpec = dwKeySpec;
  ctx->type = type;
  return 0;
}

// Lends the public-key handle: it stays owned by the key data and must not be destroyed by the
// caller. 0 means that no key has been set.
HCRYPTKEY xmlSecMSCryptoKeyDataGetKey(xmlSecKeyDataPtr data) {
  xmlSecAssert2(IsPublicKeyData(data), 0);
  xmlSecMSCryptoKeyDataCtxPtr ctx = xmlSecMSCryptoKeyDataGetCtx(data);
  return ctx->key != nullptr ? ctx->key->hKey : 0;
}

// Opens a new handle to the container's exchange key pair, which the caller has to destroy. The
// recorded dwKeySpec is not consulted, so a container with just a signature pair gives 0.
HCRYPTKEY xmlSecMSCryptoKeyDataGetDecryptKey(xmlSecKeyDataPtr data) {
  xmlSecAssert2(IsPublicKeyData(data), 0);
  const HCRYPTPROV hProv = xmlSecMSCryptoKeyDataGetMSCryptoProvider(data);
  HCRYPTKEY hKey = 0;
  if (hProv == 0 || !CryptGetUserKey(hProv, AT_KEYEXCHANGE, &hKey)) {
    xmlSecMSCryptoError("CryptGetUserKey", DataName(data));
    return 0;
  }
  return hKey;
}

// The context is lent without an added reference; a caller that keeps it beyond the key data must
// duplicate it. Key data filled from handles have none and give NULL.
PCCERT_CONTEXT xmlSecMSCryptoKeyDataGetCert(xmlSecKeyDataPtr data) {
  xmlSecAssert2(IsPublicKeyData(data), nullptr);
  return xmlSecMSCryptoKeyDataGetCtx(data)->pCert;
}

// The handle is lent and stays valid while some key data still share its holder.
HCRYPTPROV xmlSecMSCryptoKeyDataGetMSCryptoProvider(xmlSecKeyDataPtr data) {
  xmlSecAssert2(IsPublicKeyData(data), 0);
  xmlSecMSCryptoKeyDataCtxPtr ctx = xmlSecMSCryptoKeyDataGetCtx(data);
  return ctx->provider != nullptr ? ctx->provider->hProv : 0;
}

// The result is 0 when no key pair was recorded, as for a public key read from XML.
DWORD xmlSecMSCryptoKeyDataGetMSCryptoKeySpec(xmlSecKeyDataPtr data) {
  xmlSecAssert2(IsPublicKeyData(data), 0);
  return xmlSecMSCryptoKeyDataGetCtx(data)->dwKeySpec;
}

// Returns a copy of the certificate's key-provider property, which the caller releases with
// xmlFree. The strings it points to lie in the same block, so a single free is enough. Key data
// without a certificate fail the assertion.
PCRYPT_KEY_PROV_INFO xmlSecMSCryptoKeyDataGetMSCryptoProviderInfo(xmlSecKeyDataPtr data) {
  xmlSecAssert2(data != nullptr, nullptr);
  xmlSecAssert2(IsPublicKeyData(data), nullptr);
  xmlSecMSCryptoKeyDataCtxPtr ctx = xmlSecMSCryptoKeyDataGetCtx(data);
  xmlSecAssert2(ctx->pCert != nullptr, nullptr);
  DWORD len = 0;
  // The first call has no buffer and just yields the size of the structure with its strings; the
  // second one fills the block.
  if (!CertGetCertificateContextProperty(ctx->pCert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &len)) {
    xmlSecMSCryptoError("CertGetCertificateContextProperty", DataName(data));
    return nullptr;
  }
  if (len == 0) return nullptr;
  auto* info = static_cast<PCRYPT_KEY_PROV_INFO>(xmlMalloc(len));
  if (info == nullptr) {
    xmlSecMSCryptoMallocError(len, DataName(data));
    return nullptr;
  }
  if (!CertGetCertificateContextProperty(ctx->pCert, CERT_KEY_PROV_INFO_PROP_ID, info, &len)) {
    xmlSecMSCryptoError("CertGetCertificateContextProperty", DataName(data));
    xmlFree(info);
    return nullptr;
  }
  return info;
}

}  // extern "C"

// ---- The rsa, dsa and gost2001 klasses: XML key values, generation, sizes and debug output ----

namespace {

// Bytes, not bits: the DSS key blob gives q a fixed field of this width, whatever the size of p.
constexpr DWORD kDsaQSize = 20;

// An XML read fills a key that has no value yet.
bool KeyHasNoValue(const char* xmlSecMSCryptoReportAs, xmlSecKeyPtr key, xmlSecKeyDataId id) {
  if (xmlSecKeyGetValue(key) == nullptr) return true;
  xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_KEY_DATA, xmlSecKeyDataKlassGetName(id), nullptr, "details=%s",
                           "key already has a value");
  return false;
}

// One required number: cur must be the element name in the XMLDSig namespace, whose Base64 value goes into bn,
// least significant byte first (subject names it in a failure report). On success cur moves to the next element.
bool ReadNumberNode(const char* xmlSecMSCryptoReportAs, xmlNodePtr& cur, const xmlChar* name, xmlSecBnPtr bn,
                    const char* subject, xmlSecKeyDataId id) {
  // The elements are expected in a fixed order, so a missing one shows up as a wrong name here, or
  // as the end of the list.
  if (cur == nullptr || !xmlSecCheckNodeName(cur, name, xmlSecDSigNs)) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_NODE, xmlSecKeyDataKlassGetName(id), nullptr,
                             "actual=%s; expected=%s",
                             cur != nullptr ? reinterpret_cast<const char*>(cur->name) : "NULL",
                             reinterpret_cast<const char*>(name));
    return false;
  }
  // The final 1 reverses the bytes: XML holds the most significant byte first, CryptoAPI blobs the
  // least significant. Base64 "AQI=" decodes to 01 02 and is stored as 02 01. An element without a
  // value is refused.
  if (xmlSecBnGetNodeValue(bn, cur, xmlSecBnBase64, 1) < 0 || xmlSecBnGetSize(bn) == 0) {
    xmlSecMSCryptoInternalError(subject, xmlSecKeyDataKlassGetName(id));
    return false;
  }
  // Moves past text and comments to the next element, or to NULL at the end, which the next check
  // treats as a missing element.
  cur = xmlSecGetNextElementNode(cur->next);
  return true;
}

// Called after the known children have been read: NULL means that they were the last ones, and
// anything left over is reported and makes the read fail.
bool UnexpectedNode(const char* xmlSecMSCryptoReportAs, xmlNodePtr cur, xmlSecKeyDataId id) {
  if (cur == nullptr) return false;
  xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_UNEXPECTED_NODE, xmlSecKeyDataKlassGetName(id), nullptr, "node=%s",
                           reinterpret_cast<const char*>(cur->name));
  return true;
}

// Imports a PUBLICKEYBLOB into a verify context of the list and sets it as the key's value.
int ImportPublicBlob(const char* xmlSecMSCryptoReportAs, xmlSecKeyDataId id, xmlSecKeyPtr key,
                     const xmlSecMSCryptoProviderInfo* providers, const BYTE* blob, DWORD blobSize) {
  const char* name = reinterpret_cast<const char*>(xmlSecKeyDataKlassGetName(id));
  const HCRYPTPROV hProv = xmlSecMSCryptoFindProvider(providers, TRUE);
  if (hProv == 0) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoFindProvider", name);
    return -1;
  }
  HCRYPTKEY hKey = 0;
  // Until the key data adopt them, the provider and key handles belong to this function, so each
  // failure path releases what has been opened so far, the key before the provider.
  if (!CryptImportKey(hProv, blob, blobSize, 0, 0, &hKey)) {
    xmlSecMSCryptoError("CryptImportKey", name);
    CryptReleaseContext(hProv, 0);
    return -1;
  }
  xmlSecKeyDataPtr data = xmlSecKeyDataCreate(id);
  if (data == nullptr) {
    xmlSecMSCryptoInternalError("xmlSecKeyDataCreate", name);
    CryptDestroyKey(hKey);
    CryptReleaseContext(hProv, 0);
    return -1;
  }
  // The spec is 0 because an imported public key belongs to no key pair of a container.
  if (xmlSecMSCryptoKeyDataAdoptKey(data, hProv, hKey, 0, xmlSecKeyDataTypePublic) < 0) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoKeyDataAdoptKey", name);
    xmlSecKeyDataDestroy(data);  // the key data released what it adopted
    return -1;
  }
  // The key takes data only on success. After a failure, destroying data also releases both
  // handles, since it owns them by now.
  if (xmlSecKeySetValue(key, data) < 0) {
    xmlSecMSCryptoInternalError("xmlSecKeySetValue", name);
    xmlSecKeyDataDestroy(data);
    return -1;
  }
  return 0;
}

// Writes byte by byte, so neither the alignment of dst nor the byte order of the host matters.
// CALG_RSA_KEYX, 0x0000A400, becomes 00 A4 00 00.
void PutLE(BYTE* dst, DWORD value) {
  for (int i = 0; i < 4; ++i) dst[i] = static_cast<BYTE>(value >> (8 * i));
}

// The inverse of PutLE. The casts come before the shifts because a byte is promoted to a signed
// int, which a top byte of 0x80 or more would overflow when shifted by 24.
DWORD GetLE(const BYTE* src) {
  return DWORD(src[0]) | (DWORD(src[1]) << 8) | (DWORD(src[2]) << 16) | (DWORD(src[3]) << 24);
}

// Length of a little-endian number without its high-order zero bytes.
DWORD Significant(const BYTE* le, DWORD size) {
  while (size > 0 && le[size - 1] == 0) --size;
  // The bytes 01 00 01 00 give 3, since the inner zero stays; a number that is zero throughout
  // gives 0.
  return size;
}

// Ties an xmlSecBn to a scope, so the early returns of the XML readers release their numbers.
// Copying is disabled because two copies would finalize the same memory.
struct Bn {
  xmlSecBn bn;
  Bn() { xmlSecBnInitialize(&bn, 0); }
  ~Bn() { xmlSecBnFinalize(&bn); }
  Bn(const Bn&) = delete;
  Bn& operator=(const Bn&) = delete;
  xmlSecByte* data() { return xmlSecBnGetData(&bn); }
  xmlSecSize size() { return xmlSecBnGetSize(&bn); }
};

// Reads the modulus and exponent and lays them out as a CryptoAPI public key blob, which
// ImportPublicBlob turns into the key's value. A key that already has a value is refused before
// the XML is looked at.
int xmlSecMSCryptoKeyDataRsaXmlRead(xmlSecKeyDataId id, xmlSecKeyPtr key, xmlNodePtr node,
                                    xmlSecKeyInfoCtxPtr keyInfoCtx) {
  xmlSecAssert2(id == xmlSecMSCryptoKeyDataRsaId, -1);
  xmlSecAssert2(key != nullptr, -1);
  xmlSecAssert2(node != nullptr, -1);
  xmlSecAssert2(keyInfoCtx != nullptr, -1);
  const char* name = reinterpret_cast<const char*>(xmlSecKeyDataKlassGetName(id));
  if (!KeyHasNoValue(XMLSEC_MSCRYPTO_FUNC, key, id)) return -1;
  Bn modulus, exponent;
  xmlNodePtr cur = xmlSecGetNextElementNode(node->children);
  // The modulus must come before the exponent: the first call moves cur on, and the second starts
  // from there.
  if (!ReadNumberNode(XMLSEC_MSCRYPTO_FUNC, cur, xmlSecNodeRSAModulus, &modulus.bn, "xmlSecBnGetNodeValue(modulus)",
                      id) ||
      !ReadNumberNode(XMLSEC_MSCRYPTO_FUNC, cur, xmlSecNodeRSAExponent, &exponent.bn,
                      "xmlSecBnGetNodeValue(exponent)", id)) {
    return -1;
  }
  // A private exponent cannot be imported from XML: it is skipped.
  if (cur != nullptr && xmlSecCheckNodeName(cur, xmlSecNodeRSAPrivateExponent, xmlSecNs)) {
    cur = xmlSecGetNextElementNode(cur->next);
  }
  if (UnexpectedNode(XMLSEC_MSCRYPTO_FUNC, cur, id)) return -1;

  // The blob has a single 32-bit field for the exponent, so one of five bytes or more cannot be
  // represented. The check also bounds the copy into that field below.
  if (exponent.size() > 4) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_SIZE, name, nullptr,
                             "invalid size for '%s': actual=%lu is less than expected=%lu", "exponent size", 4ul,
                             static_cast<unsigned long>(exponent.size()));
    return -1;
  }
  // Counts the bytes as read, so the bit length written below is a multiple of 8.
  const DWORD n = modulus.size();
  // An 8-byte blob header, 12 bytes with magic, bit length and exponent, then the modulus. A
  // 2048-bit key has n = 256 and a blob of 276 bytes. The zero fill also completes a short
  // exponent: 65537 is stored as 01 00 01 and the fourth byte stays 0.
  std::vector<BYTE> blob(20 + n, 0);
  blob[0] = PUBLICKEYBLOB;
  blob[1] = CUR_BLOB_VERSION;
  PutLE(&blob[4], CALG_RSA_KEYX);
  PutLE(&blob[8], RSA1_MAGIC);
  PutLE(&blob[12], n * 8);
  std::memcpy(&blob[16], exponent.data(), exponent.size());
  std::memcpy(&blob[20], modulus.data(), n);
  return ImportPublicBlob(XMLSEC_MSCRYPTO_FUNC, id, key, xmlSecMSCryptoProviderInfo_R, blob.data(),
                          static_cast<DWORD>(blob.size()));
}

// Does for DSA what the RSA reader does, with four numbers in the fixed order P, Q, G, Y. The
// lengths are checked against the fields of the blob before anything is copied.
int xmlSecMSCryptoKeyDataDsaXmlRead(xmlSecKeyDataId id, xmlSecKeyPtr key, xmlNodePtr node,
                                    xmlSecKeyInfoCtxPtr keyInfoCtx) {
  xmlSecAssert2(id == xmlSecMSCryptoKeyDataDsaId, -1);
  xmlSecAssert2(key != nullptr, -1);
  xmlSecAssert2(node != nullptr, -1);
  xmlSecAssert2(keyInfoCtx != nullptr, -1);
  const char* name = reinterpret_cast<const char*>(xmlSecKeyDataKlassGetName(id));
  if (!KeyHasNoValue(XMLSEC_MSCRYPTO_FUNC, key, id)) return -1;
  Bn p, q, g, y;
  xmlNodePtr cur = xmlSecGetNextElementNode(node->children);
  if (!ReadNumberNode(XMLSEC_MSCRYPTO_FUNC, cur, xmlSecNodeDSAP, &p.bn, "xmlSecBnGetNodeValue(p)", id) ||
      !ReadNumberNode(XMLSEC_MSCRYPTO_FUNC, cur, xmlSecNodeDSAQ, &q.bn, "xmlSecBnGetNodeValue(q)", id) ||
      !ReadNumberNode(XMLSEC_MSCRYPTO_FUNC, cur, xmlSecNodeDSAG, &g.bn, "xmlSecBnGetNodeValue(g)", id)) {
    return -1;
  }
  // A private X cannot be imported from XML: it is skipped.
  if (cur != nullptr && xmlSecCheckNodeName(cur, xmlSecNodeDSAX, xmlSecNs)) cur = xmlSecGetNextElementNode(cur->next);
  if (!ReadNumberNode(XMLSEC_MSCRYPTO_FUNC, cur, xmlSecNodeDSAY, &y.bn, "xmlSecBnGetNodeValue(y)", id)) return -1;
  // One pass in a fixed order, each element being optional. Seed and PgenCounter are skipped
  // without being used; a J that follows Seed is not skipped and is reported as unexpected.
  for (const xmlChar* optional : {xmlSecNodeDSAJ, xmlSecNodeDSASeed, xmlSecNodeDSAPgenCounter}) {
    if (cur != nullptr && xmlSecCheckNodeName(cur, optional, xmlSecDSigNs)) cur = xmlSecGetNextElementNode(cur->next);
  }
  if (UnexpectedNode(XMLSEC_MSCRYPTO_FUNC, cur, id)) return -1;

  // The length of p sets the width of the fields for g and y as well.
  const DWORD n = p.size();
  // A longer q would run over into the field of g; a shorter one is filled up with zeros at its
  // high end.
  if (q.size() > kDsaQSize) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_SIZE, name, nullptr,
                             "invalid size for '%s': actual=%lu is more than expected=%lu", "DSA key q",
                             static_cast<unsigned long>(q.size()), static_cast<unsigned long>(kDsaQSize));
    return -1;
  }
  // Neither g nor y may be longer than p, whose width their fields have. Shorter values are
  // accepted, as the zeros after them are the high-order bytes.
  for (auto [bn, what] : {std::pair{&g, "DSA key g"}, std::pair{&y, "DSA key y"}}) {
    if (bn->size() > n) {
      xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_NOT_IMPLEMENTED, name, nullptr,
                               "invalid size for '%s': actual=%lu is more than expected=%lu", what,
                               static_cast<unsigned long>(bn->size()), static_cast<unsigned long>(n));
      return -1;
    }
  }
  // 16 bytes of headers, p, 20 bytes for q, g, y and a 24-byte seed structure make 3n + 60. For a
  // 1024-bit p, n is 128 and the blob 444 bytes long, with q at 144, g at 164, y at 292 and the
  // seed structure at 420.
  std::vector<BYTE> blob(3 * n + 60, 0);
  blob[0] = PUBLICKEYBLOB;
  blob[1] = CUR_BLOB_VERSION;
  PutLE(&blob[4], CALG_DSS_SIGN);
  PutLE(&blob[8], DSS1_MAGIC);
  PutLE(&blob[12], n * 8);
  std::memcpy(&blob[16], p.data(), n);
  std::memcpy(&blob[16 + n], q.data(), q.size());
  std::memcpy(&blob[36 + n], g.data(), g.size());
  std::memcpy(&blob[36 + 2 * n], y.data(), y.size());
  PutLE(&blob[36 + 3 * n], 0xFFFFFFFFu);  // no seed
  return ImportPublicBlob(XMLSEC_MSCRYPTO_FUNC, id, key, xmlSecMSCryptoProviderInfo_S, blob.data(),
                          static_cast<DWORD>(blob.size()));
}

// Exports the key value's public key blob and checks its header: magic, and at least minSize(bitlen) bytes.
bool ExportPublicBlob(const char* xmlSecMSCryptoReportAs, xmlSecKeyDataId id, xmlSecKeyPtr key, DWORD magic,
                      DWORD (*minSize)(DWORD bitlen), std::vector<BYTE>& blob) {
  const char* name = reinterpret_cast<const char*>(xmlSecKeyDataKlassGetName(id));
  xmlSecKeyDataPtr value = xmlSecKeyGetValue(key);
  xmlSecAssert2(xmlSecKeyDataCheckId(value, id), false);
  const HCRYPTKEY hKey = xmlSecMSCryptoKeyDataGetKey(value);
  xmlSecAssert2(hKey != 0, false);  // xmlSecMSCryptoKeyDataCtxGetKey(ctx) != 0
  // The export runs twice: without a buffer to learn the size, then into a buffer of that size.
  DWORD len = 0;
  if (!CryptExportKey(hKey, 0, PUBLICKEYBLOB, 0, nullptr, &len)) {
    xmlSecMSCryptoError("CryptExportKey", name);
    return false;
  }
  blob.assign(len, 0);
  if (!CryptExportKey(hKey, 0, PUBLICKEYBLOB, 0, blob.data(), &len)) {
    xmlSecMSCryptoError("CryptExportKey", name);
    return false;
  }
  // The second call sets len to the bytes really written, so the vector is cut to match and the
  // checks below count no unused tail.
  blob.resize(len);
  // The magic and the bit length are read from offsets 8 to 15, so the blob must reach that far
  // before it is examined.
  if (len < 16) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_SIZE, name, nullptr,
                             "invalid size for '%s': actual=%lu is less than expected=%lu", "Key blob",
                             static_cast<unsigned long>(len), 16ul);
    return false;
  }
  if (blob[1] != CUR_BLOB_VERSION) {
    xmlSecMSCryptoError2("CryptExportKey", name, "pubKeyStruc->bVersion=%ld", static_cast<long>(blob[1]));
    return false;
  }
  if (blob[0] != PUBLICKEYBLOB) {
    xmlSecMSCryptoError2("CryptExportKey", name, "pubKeyStruc->bType=%ld", static_cast<long>(blob[0]));
    return false;
  }
  // Tells the key formats apart: an RSA blob would otherwise be cut up at DSA offsets, or the
  // reverse.
  if (GetLE(&blob[8]) != magic) {
    xmlSecMSCryptoError2("CryptExportKey", name, "pubKey->magic=0x%08x", GetLE(&blob[8]));
    return false;
  }
  // The writers compute their offsets from the bit length inside the blob. Comparing the length it
  // implies with the real one keeps those reads within the vector: an RSA blob stating 2048 bits
  // must have at least 276 bytes.
  const DWORD needed = minSize(GetLE(&blob[12]));
  if (len < needed) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_SIZE, name, nullptr,
                             "invalid size for '%s': actual=%lu is less than expected=%lu", "Key blob",
                             static_cast<unsigned long>(len), static_cast<unsigned long>(needed));
    return false;
  }
  return true;
}

// Adds a child in the XMLDSig namespace holding the little-endian number as big-endian Base64.
bool WriteNumber(const char* xmlSecMSCryptoReportAs, xmlNodePtr node, const xmlChar* childName, const BYTE* le,
                 DWORD size, const char* addSubject, const char* setSubject, xmlSecKeyDataId id) {
  // The child is attached to node at once, so if setting its value fails, an empty element remains
  // in the tree.
  xmlNodePtr child = xmlSecAddChild(node, childName, xmlSecDSigNs);
  if (child == nullptr) {
    xmlSecMSCryptoInternalError(addSubject, xmlSecKeyDataKlassGetName(id));
    return false;
  }
  // The first 1 reverses the bytes into the big-endian order of XMLDSig, the second has line
  // breaks added around the value.
  if (xmlSecBnBlobSetNodeValue(le, size, child, xmlSecBnBase64, 1, 1) < 0) {
    xmlSecMSCryptoInternalError(setSubject, xmlSecKeyDataKlassGetName(id));
    return false;
  }
  return true;
}

// Writes the public key as two child elements, in the order that the reader expects. The private
// exponent is not written, even if the key data have a private key.
int xmlSecMSCryptoKeyDataRsaXmlWrite(xmlSecKeyDataId id, xmlSecKeyPtr key, xmlNodePtr node,
                                     xmlSecKeyInfoCtxPtr keyInfoCtx) {
  xmlSecAssert2(id == xmlSecMSCryptoKeyDataRsaId, -1);
  xmlSecAssert2(key != nullptr, -1);
  xmlSecAssert2(xmlSecKeyDataCheckId(xmlSecKeyGetValue(key), xmlSecMSCryptoKeyDataRsaId), -1);
  xmlSecAssert2(node != nullptr, -1);
  xmlSecAssert2(keyInfoCtx != nullptr, -1);
  std::vector<BYTE> blob;
  // The same layout as in the reader: 20 bytes before the modulus. It captures nothing, so it
  // converts to the plain function pointer that ExportPublicBlob takes.
  const auto minSize = [](DWORD bitlen) { return 20 + bitlen / 8; };
  if (!ExportPublicBlob(XMLSEC_MSCRYPTO_FUNC, id, key, RSA1_MAGIC, minSize, blob)) return -1;
  const DWORD n = GetLE(&blob[12]) / 8;
  // The modulus is written at its full width, while the exponent loses the padding of its 32-bit
  // field: 01 00 01 00 is written as three bytes. If the modulus fails, the exponent is not
  // attempted.
  return WriteNumber(XMLSEC_MSCRYPTO_FUNC, node, xmlSecNodeRSAModulus, &blob[20], n, "xmlSecAddChild(NodeRSAModulus)",
                     "xmlSecBnBlobSetNodeValue(NodeRSAModulus)", id) &&
                 WriteNumber(XMLSEC_MSCRYPTO_FUNC, node, xmlSecNodeRSAExponent, &blob[16], Significant(&blob[16], 4),
                             "xmlSecAddChild(NodeRSAExponent)", "xmlSecBnBlobSetNodeValue(NodeRSAExponent)", id)
             ? 0
             : -1;
}

// Writes P, Q, G and Y from the exported blob and leaves out the optional elements and the private
// X.
int xmlSecMSCryptoKeyDataDsaXmlWrite(xmlSecKeyDataId id, xmlSecKeyPtr key, xmlNodePtr node,
                                     xmlSecKeyInfoCtxPtr keyInfoCtx) {
  xmlSecAssert2(id == xmlSecMSCryptoKeyDataDsaId, -1);
  xmlSecAssert2(key != nullptr, -1);
  xmlSecAssert2(xmlSecKeyDataCheckId(xmlSecKeyGetValue(key), xmlSecMSCryptoKeyDataDsaId), -1);
  xmlSecAssert2(node != nullptr, -1);
  xmlSecAssert2(keyInfoCtx != nullptr, -1);
  std::vector<BYTE> blob;
  const auto minSize = [](DWORD bitlen) { return 3 * (bitlen / 8) + 60; };
  if (!ExportPublicBlob(XMLSEC_MSCRYPTO_FUNC, id, key, DSS1_MAGIC, minSize, blob)) return -1;
  // With p of n bytes, q follows at 16 + n in its 20-byte field, then g at 36 + n and y at 36 +
  // 2n, the same offsets that the reader fills.
  const DWORD n = GetLE(&blob[12]) / 8;
  // p is written at its full width. The other three can be shorter than their fields, so their
  // high-order zero bytes are removed first.
  return WriteNumber(XMLSEC_MSCRYPTO_FUNC, node, xmlSecNodeDSAP, &blob[16], n, "xmlSecAddChild(NodeDSAP)",
                     "xmlSecBnBlobSetNodeValue(NodeDSAP)", id) &&
                 WriteNumber(XMLSEC_MSCRYPTO_FUNC, node, xmlSecNodeDSAQ, &blob[16 + n],
                             Significant(&blob[16 + n], kDsaQSize), "xmlSecAddChild(NodeDSAQ)",
                             "xmlSecBnBlobSetNodeValue(NodeDSAQ)", id) &&
                 WriteNumber(XMLSEC_MSCRYPTO_FUNC, node, xmlSecNodeDSAG, &blob[36 + n], Significant(&blob[36 + n], n),
                             "xmlSecAddChild(NodeDSAG)", "xmlSecBnBlobSetNodeValue(NodeDSAG)", id) &&
                 WriteNumber(XMLSEC_MSCRYPTO_FUNC, node, xmlSecNodeDSAY, &blob[36 + 2 * n],
                             Significant(&blob[36 + 2 * n], n), "xmlSecAddChild(NodeDSAY)",
                             "xmlSecBnBlobSetNodeValue(NodeDSAY)", id)
             ? 0
             : -1;
}

// Generates a new exportable key of the klass's algorithm in a provider of its list.
int Generate(const char* xmlSecMSCryptoReportAs, xmlSecKeyDataPtr data, xmlSecSize sizeBits, ALG_ID algId,
             DWORD keySpec) {
  xmlSecAssert2(sizeBits > 0, -1);
  const char* name = DataName(data);
  // The list comes from the key data themselves, where the klass's initialize method has put it.
  const HCRYPTPROV hProv = xmlSecMSCryptoFindProvider(xmlSecMSCryptoKeyDataGetCtx(data)->providers, TRUE);
  if (hProv == 0) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoFindProvider", name);
    return -1;
  }
  HCRYPTKEY hKey = 0;
  // CryptGenKey takes the key length in the upper 16 bits of its flags, so the size must fit into
  // 16 bits: 1024 bits give 0x04000000, and with CRYPT_EXPORTABLE 0x04000001.
  if (!CryptGenKey(hProv, algId, (static_cast<DWORD>(sizeBits) << 16) | CRYPT_EXPORTABLE, &hKey)) {
    xmlSecMSCryptoError("CryptGenKey", name);
    CryptReleaseContext(hProv, 0);
    return -1;
  }
  // The new pair replaces whatever the key data held and is recorded as both public and private.
  if (xmlSecMSCryptoKeyDataAdoptKey(data, hProv, hKey, keySpec, xmlSecKeyDataTypePublic | xmlSecKeyDataTypePrivate) <
      0) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoKeyDataAdoptKey", name);
    return -1;
  }
  return 0;
}

// What tells the three public-key klasses apart in the operations they share: the provider list of new key data
// and the two debug dump formats.
struct PublicKeyKlass {
  const xmlSecMSCryptoProviderInfo* providers;
  // Both formats must contain exactly one %zu, because DumpPublicKey passes a single size_t.
  const char* dumpFormat;
  const char* xmlDumpFormat;
};

constexpr PublicKeyKlass kRsaKlass = {.providers = xmlSecMSCryptoProviderInfo_R,
                                      .dumpFormat = "=== rsa key: size = %zu\n",
                                      .xmlDumpFormat = "<RSAKeyValue size=\"%zu\" />\n"};
constexpr PublicKeyKlass kDsaKlass = {.providers = xmlSecMSCryptoProviderInfo_S,
                                      .dumpFormat = "=== dsa key: size = %zu\n",
                                      .xmlDumpFormat = "<DSAKeyValue size=\"%zu\" />\n"};
constexpr PublicKeyKlass kGost2001Klass = {.providers = xmlSecMSCryptoProviderInfo_G,
                                           .dumpFormat = "=== gost2001 key: size = %zu\n",
                                           .xmlDumpFormat = "<GOST2001KeyValue size=\"%zu\" />\n"};

// One line with the key size, in the klass's text or XML format.
void DumpPublicKey(xmlSecKeyDataPtr data, FILE* output, const char* format) {
  xmlSecAssert(output != nullptr);
  // The cast makes the argument fit %zu whatever width xmlSecSize has. A key without a known
  // length is printed with size 0.
  std::fprintf(output, format, static_cast<size_t>(xmlSecMSCryptoKeyDataGetSize(data)));
}

// Each klass has methods of its own, so that xmlsec's reports name them: each checks that the key data (for
// duplicate, both) belong to the klass and then runs the shared operation of the key data context with the
// klass's entry above.
#define MSCRYPTO_PUBLIC_KEY_KLASS_METHODS(Name, entry)                                         \
  int xmlSecMSCryptoKeyData##Name##Initialize(xmlSecKeyDataPtr data) {                         \
    xmlSecAssert2(xmlSecKeyDataCheckId(data, xmlSecMSCryptoKeyData##Name##Id), -1);            \
    return xmlSecMSCryptoKeyDataInitialize(data, (entry).providers);                           \
  }                                                                                            \
  int xmlSecMSCryptoKeyData##Name##Duplicate(xmlSecKeyDataPtr dst, xmlSecKeyDataPtr src) {     \
    xmlSecAssert2(xmlSecKeyDataCheckId(dst, xmlSecMSCryptoKeyData##Name##Id), -1);             \
    xmlSecAssert2(xmlSecKeyDataCheckId(src, xmlSecMSCryptoKeyData##Name##Id), -1);             \
    return xmlSecMSCryptoKeyDataDuplicate(dst, src);                                           \
  }                                                                                            \
  void xmlSecMSCryptoKeyData##Name##Finalize(xmlSecKeyDataPtr data) {                          \
    xmlSecAssert(xmlSecKeyDataCheckId(data, xmlSecMSCryptoKeyData##Name##Id));                 \
    xmlSecMSCryptoKeyDataFinalize(data);                                                       \
  }                                                                                            \
  xmlSecSize xmlSecMSCryptoKeyData##Name##GetSize(xmlSecKeyDataPtr data) {                     \
    xmlSecAssert2(xmlSecKeyDataCheckId(data, xmlSecMSCryptoKeyData##Name##Id), 0);             \
    return xmlSecMSCryptoKeyDataGetSize(data);                                                 \
  }                                                                                            \
  void xmlSecMSCryptoKeyData##Name##DebugDump(xmlSecKeyDataPtr data, FILE* output) {           \
    xmlSecAssert(xmlSecKeyDataCheckId(data, xmlSecMSCryptoKeyData##Name##Id));                 \
    DumpPublicKey(data, output, (entry).dumpFormat);                                           \
  }                                                                                            \
  void xmlSecMSCryptoKeyData##Name##DebugXmlDump(xmlSecKeyDataPtr data, FILE* output) {        \
    xmlSecAssert(xmlSecKeyDataCheckId(data, xmlSecMSCryptoKeyData##Name##Id));                 \
    DumpPublicKey(data, output, (entry).xmlDumpFormat);                                        \
  }

// Each line expands to six functions that the klass tables below refer to. The getType, generate
// and XML methods are written out separately, as they are shared or differ in substance.
MSCRYPTO_PUBLIC_KEY_KLASS_METHODS(Rsa, kRsaKlass)
MSCRYPTO_PUBLIC_KEY_KLASS_METHODS(Dsa, kDsaKlass)
MSCRYPTO_PUBLIC_KEY_KLASS_METHODS(Gost2001, kGost2001Klass)
#undef MSCRYPTO_PUBLIC_KEY_KLASS_METHODS

xmlSecKeyDataType xmlSecMSCryptoKeyDataRsaGetType(xmlSecKeyDataPtr data) {
  // Has no klass check, unlike the generated methods, because the dsa and gost2001 tables use it
  // too.
  return xmlSecMSCryptoKeyDataGetType(data);
}

// The requested type is ignored: the result is a pair with a public and a private half.
int xmlSecMSCryptoKeyDataRsaGenerate(xmlSecKeyDataPtr data, xmlSecSize sizeBits, xmlSecKeyDataType) {
  xmlSecAssert2(xmlSecKeyDataCheckId(data, xmlSecMSCryptoKeyDataRsaId), -1);
  // The key is generated as a signature key, so it signs under AT_SIGNATURE (a combined spec names no key).
  return Generate(XMLSEC_MSCRYPTO_FUNC, data, sizeBits, CALG_RSA_SIGN, AT_SIGNATURE);
}
// The size goes to the provider as given, which decides whether it supports that length for DSA.
int xmlSecMSCryptoKeyDataDsaGenerate(xmlSecKeyDataPtr data, xmlSecSize sizeBits, xmlSecKeyDataType) {
  xmlSecAssert2(xmlSecKeyDataCheckId(data, xmlSecMSCryptoKeyDataDsaId), -1);
  return Generate(XMLSEC_MSCRYPTO_FUNC, data, sizeBits, CALG_DSS_SIGN, AT_SIGNATURE);
}

// Lets xmlsec use the klass for KeyValue elements, in reading and writing, and for XML keys
// reached through a RetrievalMethod.
constexpr xmlSecKeyDataUsage kKeyValueUsage =
    xmlSecKeyDataUsageKeyValueNodeRead | xmlSecKeyDataUsageKeyValueNodeWrite | xmlSecKeyDataUsageRetrievalMethodNodeXml;

// objSize covers the base object together with the key data context, and the size checks above
// rely on that much being allocated. The NULL entries are operations that the klass does not
// offer, such as raw binary keys.
xmlSecKeyDataKlass g_rsaKlass = {
    .klassSize = sizeof(xmlSecKeyDataKlass),
    .objSize = xmlSecMSCryptoKeyDataSize,
    .name = BAD_CAST "rsa",
    .usage = kKeyValueUsage,
    .href = xmlSecMSCryptoHrefRsaKeyValue,
    .dataNodeName = xmlSecNodeRSAKeyValue,
    .dataNodeNs = xmlSecDSigNs,
    .initialize = xmlSecMSCryptoKeyDataRsaInitialize,
    .duplicate = xmlSecMSCryptoKeyDataRsaDuplicate,
    .finalize = xmlSecMSCryptoKeyDataRsaFinalize,
    .generate = xmlSecMSCryptoKeyDataRsaGenerate,
    .getType = xmlSecMSCryptoKeyDataRsaGetType,
    .getSize = xmlSecMSCryptoKeyDataRsaGetSize,
    .getIdentifier = nullptr,
    .xmlRead = xmlSecMSCryptoKeyDataRsaXmlRead,
    .xmlWrite = xmlSecMSCryptoKeyDataRsaXmlWrite,
    .binRead = nullptr,
    .binWrite = nullptr,
    .debugDump = xmlSecMSCryptoKeyDataRsaDebugDump,
    .debugXmlDump = xmlSecMSCryptoKeyDataRsaDebugXmlDump,
    .reserved0 = nullptr,
    .reserved1 = nullptr,
};

// Has the same shape as the rsa table, with getType taken from there because the type is stored in
// the shared context.
xmlSecKeyDataKlass g_dsaKlass = {
    .klassSize = sizeof(xmlSecKeyDataKlass),
    .objSize = xmlSecMSCryptoKeyDataSize,
    .name = BAD_CAST "dsa",
    .usage = kKeyValueUsage,
    .href = xmlSecMSCryptoHrefDsaKeyValue,
    .dataNodeName = xmlSecNodeDSAKeyValue,
    .dataNodeNs = xmlSecDSigNs,
    .initialize = xmlSecMSCryptoKeyDataDsaInitialize,
    .duplicate = xmlSecMSCryptoKeyDataDsaDuplicate,
    .finalize = xmlSecMSCryptoKeyDataDsaFinalize,
    .generate = xmlSecMSCryptoKeyDataDsaGenerate,
    .getType = xmlSecMSCryptoKeyDataRsaGetType,
    .getSize = xmlSecMSCryptoKeyDataDsaGetSize,
    .getIdentifier = nullptr,
    .xmlRead = xmlSecMSCryptoKeyDataDsaXmlRead,
    .xmlWrite = xmlSecMSCryptoKeyDataDsaXmlWrite,
    .binRead = nullptr,
    .binWrite = nullptr,
    .debugDump = xmlSecMSCryptoKeyDataDsaDebugDump,
    .debugXmlDump = xmlSecMSCryptoKeyDataDsaDebugXmlDump,
    .reserved0 = nullptr,
    .reserved1 = nullptr,
};

// There is no generation and no XML reader or writer: key data of this klass get their key by
// adopting a certificate or a pair of handles.
xmlSecKeyDataKlass g_gost2001Klass = {
    .klassSize = sizeof(xmlSecKeyDataKlass),
    .objSize = xmlSecMSCryptoKeyDataSize,
    .name = BAD_CAST "gost2001",
    .usage = kKeyValueUsage,
    .href = xmlSecMSCryptoHrefGost2001KeyValue,
    .dataNodeName = BAD_CAST "gostr34102001-gostr3411",
    .dataNodeNs = xmlSecDSigNs,
    .initialize = xmlSecMSCryptoKeyDataGost2001Initialize,
    .duplicate = xmlSecMSCryptoKeyDataGost2001Duplicate,
    .finalize = xmlSecMSCryptoKeyDataGost2001Finalize,
    .generate = nullptr,
    .getType = xmlSecMSCryptoKeyDataRsaGetType,
    .getSize = xmlSecMSCryptoKeyDataGost2001GetSize,
    .getIdentifier = nullptr,
    .xmlRead = nullptr,
    .xmlWrite = nullptr,
    .binRead = nullptr,
    .binWrite = nullptr,
    .debugDump = xmlSecMSCryptoKeyDataGost2001DebugDump,
    .debugXmlDump = xmlSecMSCryptoKeyDataGost2001DebugXmlDump,
    .reserved0 = nullptr,
    .reserved1 = nullptr,
};

}  // namespace

extern "C" {

// The address of the table is the klass id, so ids are compared as pointers and each call returns
// the same one.
xmlSecKeyDataId xmlSecMSCryptoKeyDataRsaGetKlass(void) { return &g_rsaKlass; }
xmlSecKeyDataId xmlSecMSCryptoKeyDataDsaGetKlass(void) { return &g_dsaKlass; }
xmlSecKeyDataId xmlSecMSCryptoKeyDataGost2001GetKlass(void) { return &g_gost2001Klass; }

}  // extern "C"
