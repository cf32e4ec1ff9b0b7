// The application layer: start-up with an optional system store name, the default keys manager, and loaders that
// turn DER certificates and PKCS#12 files into keys or into certificates of the keys manager's X.509 store.
#include <cstring>

#include <xmlsec/buffer.h>
#include <xmlsec/keys.h>
#include <xmlsec/keysmngr.h>

#include "mscrypto/crypto.h"
#include "mscrypto/errors.h"
#include "mscrypto/keys.h"

namespace {

// The certificate calls use the X.509 half; the PKCS #7 half names the message encoding, and
// CryptoAPI accepts the two combined.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Owned here: set by xmlSecMSCryptoAppInit, freed by xmlSecMSCryptoAppShutdown, NULL while no name
// is configured. No lock guards it, so start-up and shutdown belong outside concurrent use.
LPWSTR g_certStoreName = nullptr;

// Reads a whole file; false (reported) on failure.
bool ReadFile(const char* xmlSecMSCryptoReportAs, const char* filename, xmlSecBuffer& buffer) {
  // 4096 is just the starting allocation; the buffer grows when the file is larger.
  if (xmlSecBufferInitialize(&buffer, 4096) < 0) {
    xmlSecMSCryptoInternalError("xmlSecBufferInitialize", nullptr);
    return false;
  }
  // The callers return at once on false without finalizing, so the buffer has to be released here.
  if (xmlSecBufferReadFile(&buffer, filename) < 0) {
    xmlSecMSCryptoInternalError2("xmlSecBufferReadFile", nullptr, "filename=%s", filename);
    xmlSecBufferFinalize(&buffer);
    return false;
  }
  // From here the buffer belongs to the caller, which must finalize it on each later path.
  return true;
}

// Wipes and frees a converted password.
void FreeSecret(LPWSTR secret) {
  if (secret == nullptr) return;
  size_t n = 0;
  while (secret[n] != 0) ++n;
  // Writing through a volatile pointer keeps the compiler from dropping the zeroing as a dead
  // store just before the memory is freed.
  volatile WCHAR* p = secret;
  for (size_t i = 0; i < n; ++i) p[i] = 0;
  xmlFree(secret);
}

const char* X509Name() { return reinterpret_cast<const char*>(xmlSecKeyDataKlassGetName(xmlSecMSCryptoKeyDataX509Id)); }

// Adds a duplicate of the certificate to the X.509 key data (as key certificate when asKeyCert).
bool AddDuplicate(const char* xmlSecMSCryptoReportAs, xmlSecKeyDataPtr x509Data, PCCERT_CONTEXT cert, bool asKeyCert) {
  // Duplicating adds a reference to the same context, so the caller's own reference stays with the
  // caller whatever happens here.
  PCCERT_CONTEXT dup = CertDuplicateCertificateContext(cert);
  if (dup == nullptr) {
    xmlSecMSCryptoError("CertDuplicateCertificateContext", X509Name());
    return false;
  }
  const int res = asKeyCert ? xmlSecMSCryptoKeyDataX509AdoptKeyCert(x509Data, dup)
                            : xmlSecMSCryptoKeyDataX509AdoptCert(x509Data, dup);
  // The key data take the duplicate only when adoption succeeds; after a failure it is still ours
  // to free.
  if (res < 0) {
    xmlSecMSCryptoInternalError(
        asKeyCert ? "xmlSecMSCryptoKeyDataX509AdoptKeyCert" : "xmlSecMSCryptoKeyDataX509AdoptCert", X509Name());
    CertFreeCertificateContext(dup);
    return false;
  }
  return true;
}

// The manager's keys store; a manager without one is reported.
xmlSecKeyStorePtr KeysStoreOf(const char* xmlSecMSCryptoReportAs, xmlSecKeysMngrPtr mngr) {
  xmlSecKeyStorePtr store = xmlSecKeysMngrGetKeysStore(mngr);
  if (store == nullptr) xmlSecMSCryptoInternalError("xmlSecKeysMngrGetKeysStore", nullptr);
  return store;
}

// Certificates load from DER only; any other format is reported.
bool IsCertificateFormat(const char* xmlSecMSCryptoReportAs, xmlSecKeyDataFormat format) {
  if (format == xmlSecKeyDataFormatDer || format == xmlSecKeyDataFormatCertDer) return true;
  xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_FORMAT, nullptr, nullptr, "format=%d", static_cast<int>(format));
  return false;
}

}  // namespace

// Takes over value and x509Data on each path: on success the key owns them, on failure both are
// destroyed here. Callers must not touch either of them afterwards.
xmlSecKeyPtr xmlSecMSCryptoKeyCreateFromData(const char* xmlSecMSCryptoReportAs, const char* object,
                                             xmlSecKeyDataPtr value, xmlSecKeyDataPtr x509Data) {
  xmlSecKeyPtr key = xmlSecKeyCreate();
  if (key == nullptr) {
    xmlSecMSCryptoInternalError("xmlSecKeyCreate", object);
    xmlSecKeyDataDestroy(value);
    xmlSecKeyDataDestroy(x509Data);
    return nullptr;
  }
  // Until this succeeds the key does not own value, so the failure path destroys value separately
  // from the key.
  if (xmlSecKeySetValue(key, value) < 0) {
    xmlSecMSCryptoInternalError("xmlSecKeySetValue", object);
    xmlSecKeyDataDestroy(value);
    xmlSecKeyDataDestroy(x509Data);
    xmlSecKeyDestroy(key);
    return nullptr;
  }
  // The key owns value by now, so destroying the key releases it; only x509Data still needs a
  // destroy of its own. Destroying value here too would free it twice.
  if (xmlSecKeyAdoptData(key, x509Data) < 0) {
    xmlSecMSCryptoInternalError("xmlSecKeyAdoptData", object);
    xmlSecKeyDataDestroy(x509Data);
    xmlSecKeyDestroy(key);
    return nullptr;
  }
  return key;
}

extern "C" {

// The returned string stays owned by this module and is gone after xmlSecMSCryptoAppShutdown. NULL
// means that no store name was given.
LPCWSTR xmlSecMSCryptoAppGetCertStoreName(void) { return g_certStoreName; }

// A NULL or empty config succeeds and changes nothing, even when a name is already set. A second
// non-empty name is refused, also when it equals the first, until shutdown clears the old one.
int xmlSecMSCryptoAppInit(const char* config) {
  if (config == nullptr || config[0] == '\0') return 0;
  if (g_certStoreName != nullptr) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_CONFIG, nullptr, nullptr, "config=%s, config already set", config);
    return -1;
  }
  g_certStoreName = xmlSecMSCryptoConvertLocaleToUnicode(config);
  if (g_certStoreName == nullptr) {
    xmlSecMSCryptoInternalError2("xmlSecMSCryptoConvertLocaleToUnicode", nullptr, "config=%s", config);
    return -1;
  }
  return 0;
}

// Resetting the pointer makes a repeated shutdown harmless and lets a later start-up set a name
// again.
int xmlSecMSCryptoAppShutdown(void) {
  if (g_certStoreName != nullptr) {
    xmlFree(g_certStoreName);
    g_certStoreName = nullptr;
  }
  return 0;
}

// Completes a manager so that the other functions here can use it. A keys store that the manager
// already has is kept; otherwise one of this library's own klass is created.
int xmlSecMSCryptoAppDefaultKeysMngrInit(xmlSecKeysMngrPtr mngr) {
  xmlSecAssert2(mngr != nullptr, -1);
  if (xmlSecKeysMngrGetKeysStore(mngr) == nullptr) {
    xmlSecKeyStorePtr keysStore = xmlSecKeyStoreCreate(xmlSecMSCryptoKeysStoreId);
    if (keysStore == nullptr) {
      xmlSecMSCryptoInternalError("xmlSecKeyStoreCreate(xmlSecMSCryptoKeysStoreId)", nullptr);
      return -1;
    }
    // The manager owns the store only after a successful adoption, so a failed one leaves it to be
    // destroyed here.
    if (xmlSecKeysMngrAdoptKeysStore(mngr, keysStore) < 0) {
      xmlSecMSCryptoInternalError("xmlSecKeysMngrAdoptKeysStore", nullptr);
      xmlSecKeyStoreDestroy(keysStore);
      return -1;
    }
  }
  if (xmlSecMSCryptoKeysMngrInit(mngr) < 0) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoKeysMngrInit", nullptr);
    return -1;
  }
  // The lookup callback is set last, so a failed initialisation does not install it.
  mngr->getKey = xmlSecKeysMngrGetKey;
  return 0;
}

// On success the store takes the key. No failure path here destroys it, so after -1 the key is
// still the caller's to release.
int xmlSecMSCryptoAppDefaultKeysMngrAdoptKey(xmlSecKeysMngrPtr mngr, xmlSecKeyPtr key) {
  xmlSecAssert2(mngr != nullptr, -1);
  xmlSecAssert2(key != nullptr, -1);
  xmlSecKeyStorePtr store = KeysStoreOf(XMLSEC_MSCRYPTO_FUNC, mngr);
  if (store == nullptr) return -1;
  if (xmlSecMSCryptoKeysStoreAdoptKey(store, key) < 0) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoKeysStoreAdoptKey", nullptr);
    return -1;
  }
  return 0;
}

// The manager is passed along with its own store, since reading keys from the file can need the
// manager as well.
int xmlSecMSCryptoAppDefaultKeysMngrLoad(xmlSecKeysMngrPtr mngr, const char* uri) {
  xmlSecAssert2(mngr != nullptr, -1);
  xmlSecAssert2(uri != nullptr, -1);
  xmlSecKeyStorePtr store = KeysStoreOf(XMLSEC_MSCRYPTO_FUNC, mngr);
  if (store == nullptr) return -1;
  if (xmlSecMSCryptoKeysStoreLoad(store, uri, mngr) < 0) {
    xmlSecMSCryptoInternalError2("xmlSecMSCryptoKeysStoreLoad", nullptr, "uri=%s", uri);
    return -1;
  }
  return 0;
}

int xmlSecMSCryptoAppDefaultKeysMngrSave(xmlSecKeysMngrPtr mngr, const char* filename, xmlSecKeyDataType type) {
  xmlSecAssert2(mngr != nullptr, -1);
  xmlSecAssert2(filename != nullptr, -1);
  xmlSecKeyStorePtr store = KeysStoreOf(XMLSEC_MSCRYPTO_FUNC, mngr);
  if (store == nullptr) return -1;
  if (xmlSecMSCryptoKeysStoreSave(store, filename, type) < 0) {
    xmlSecMSCryptoInternalError2("xmlSecMSCryptoKeysStoreSave", nullptr, "filename%s", filename);
    return -1;
  }
  return 0;
}

// Parses one encoded certificate and hands it to the manager's X.509 store. The store and the
// format are checked before the certificate is created, so those two failures have nothing to
// release.
int xmlSecMSCryptoAppKeysMngrCertLoadMemory(xmlSecKeysMngrPtr mngr, const xmlSecByte* data, xmlSecSize dataSize,
                                            xmlSecKeyDataFormat format, xmlSecKeyDataType type) {
  xmlSecAssert2(mngr != nullptr, -1);
  xmlSecAssert2(data != nullptr, -1);
  xmlSecAssert2(dataSize > 0, -1);
  xmlSecAssert2(format != xmlSecKeyDataFormatUnknown, -1);
  xmlSecKeyDataStorePtr x509Store = xmlSecKeysMngrGetDataStore(mngr, xmlSecMSCryptoX509StoreId);
  if (x509Store == nullptr) {
    xmlSecMSCryptoInternalError("xmlSecKeysMngrGetDataStore(xmlSecMSCryptoX509StoreId)", nullptr);
    return -1;
  }
  if (!IsCertificateFormat(XMLSEC_MSCRYPTO_FUNC, format)) return -1;
  PCCERT_CONTEXT cert = CertCreateCertificateContext(kEncoding, data, dataSize);
  if (cert == nullptr) {
    xmlSecMSCryptoError("CertCreateCertificateContext", nullptr);
    return -1;
  }
  // On success the store owns cert; a refused certificate is freed here.
  if (xmlSecMSCryptoX509StoreAdoptCert(x509Store, cert, type) < 0) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoX509StoreAdoptCert", nullptr);
    CertFreeCertificateContext(cert);
    return -1;
  }
  return 0;
}

// The result starts as failure and just the last branch turns it into 0, so the branches share one
// exit that finalizes the buffer.
int xmlSecMSCryptoAppKeysMngrCertLoad(xmlSecKeysMngrPtr mngr, const char* filename, xmlSecKeyDataFormat format,
                                      xmlSecKeyDataType type) {
  xmlSecAssert2(mngr != nullptr, -1);
  xmlSecAssert2(filename != nullptr, -1);
  xmlSecBuffer buffer;
  if (!ReadFile(XMLSEC_MSCRYPTO_FUNC, filename, buffer)) return -1;
  int res = -1;
  // The memory loader asserts a size above zero, so an empty file is caught first and reported as
  // invalid data.
  if (xmlSecBufferGetSize(&buffer) == 0) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_DATA, nullptr, nullptr, "data buffer is empty");
  } else if (xmlSecMSCryptoAppKeysMngrCertLoadMemory(mngr, xmlSecBufferGetData(&buffer), xmlSecBufferGetSize(&buffer),
                                                     format, type) < 0) {
    xmlSecMSCryptoInternalError2("xmlSecMSCryptoAppKeysMngrCertLoadMemory", nullptr, "filename=%s", filename);
  } else {
    res = 0;
  }
  xmlSecBufferFinalize(&buffer);
  return res;
}

// Builds a public key from a certificate: one reference becomes the key value, another is kept in
// the X.509 data as the key's certificate. The password and callback parameters are ignored. Just
// the CertDer format is accepted, although the certificate loaders also take plain Der.
xmlSecKeyPtr xmlSecMSCryptoAppKeyLoadMemory(const xmlSecByte* data, xmlSecSize dataSize, xmlSecKeyDataFormat format,
                                            const char*, void*, void*) {
  xmlSecAssert2(data != nullptr, nullptr);
  xmlSecAssert2(dataSize > 0, nullptr);
  xmlSecAssert2(format == xmlSecKeyDataFormatCertDer, nullptr);
  PCCERT_CONTEXT cert = CertCreateCertificateContext(kEncoding, data, dataSize);
  if (cert == nullptr) {
    xmlSecMSCryptoError("CertCreateCertificateContext", nullptr);
    return nullptr;
  }
  xmlSecKeyDataPtr x509Data = xmlSecKeyDataCreate(xmlSecMSCryptoKeyDataX509Id);
  if (x509Data == nullptr) {
    xmlSecMSCryptoInternalError("xmlSecKeyDataCreate(xmlSecMSCryptoKeyDataX509Id)", nullptr);
    CertFreeCertificateContext(cert);
    return nullptr;
  }
  // Done while cert is still held here: the next step gives that reference to the key value.
  if (!AddDuplicate(XMLSEC_MSCRYPTO_FUNC, x509Data, cert, true)) {
    xmlSecKeyDataDestroy(x509Data);
    CertFreeCertificateContext(cert);
    return nullptr;
  }
  // Asking for the public type alone keeps the adoption from looking for a private key. When it
  // fails, cert has not been taken and is freed below.
  xmlSecKeyDataPtr value = xmlSecMSCryptoCertAdopt(cert, xmlSecKeyDataTypePublic);
  if (value == nullptr) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoCertAdopt", nullptr);
    xmlSecKeyDataDestroy(x509Data);
    CertFreeCertificateContext(cert);
    return nullptr;
  }
  // Both pieces of key data pass to this call, which destroys them itself if it fails, so no
  // cleanup follows.
  return xmlSecMSCryptoKeyCreateFromData(XMLSEC_MSCRYPTO_FUNC, nullptr, value, x509Data);
}

// Imports the PKCS#12 blob into a temporary certificate store, takes the key value from a
// certificate that has a private key and collects the certificates as X.509 data. The password
// must be given, since the two callback parameters are ignored.
xmlSecKeyPtr xmlSecMSCryptoAppPkcs12LoadMemory(const xmlSecByte* data, xmlSecSize dataSize, const char* pwd, void*,
                                               void*) {
  xmlSecAssert2(data != nullptr, nullptr);
  xmlSecAssert2(dataSize > 1, nullptr);
  xmlSecAssert2(pwd != nullptr, nullptr);
  // CRYPT_DATA_BLOB has no const form; the PFX calls just read the data, so the cast does not lead
  // to a write.
  CRYPT_DATA_BLOB pfx{dataSize, const_cast<BYTE*>(data)};
  if (!PFXIsPFXBlob(&pfx)) {
    xmlSecMSCryptoError2("PFXIsPFXBlob", nullptr, "size=%ld", static_cast<long>(dataSize));
    return nullptr;
  }
  LPWSTR wcPwd = xmlSecMSCryptoConvertLocaleToUnicode(pwd);
  if (wcPwd == nullptr) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoConvertLocaleToUnicode(pw)", nullptr);
    return nullptr;
  }
  // Checking the password before the import lets a wrong password be reported as such instead of
  // as a failed import.
  if (!PFXVerifyPassword(&pfx, wcPwd, 0)) {
    xmlSecMSCryptoError("PFXVerifyPassword", nullptr);
    FreeSecret(wcPwd);
    return nullptr;
  }
  // The keys are imported as exportable, and PKCS12_NO_PERSIST_KEY keeps them out of a persistent
  // key container, so loading a file leaves no key behind on the machine.
  HCERTSTORE hStore = PFXImportCertStore(&pfx, wcPwd, CRYPT_EXPORTABLE | PKCS12_NO_PERSIST_KEY);
  // The password is wiped before the result is looked at, so success and failure are both covered.
  FreeSecret(wcPwd);
  if (hStore == nullptr) {
    xmlSecMSCryptoError("PFXImportCertStore", nullptr);
    return nullptr;
  }

  xmlSecKeyPtr key = nullptr;
  xmlSecKeyDataPtr value = nullptr;
  xmlSecKeyDataPtr x509Data = xmlSecKeyDataCreate(xmlSecMSCryptoKeyDataX509Id);
  bool ok = x509Data != nullptr;
  if (!ok) xmlSecMSCryptoInternalError("xmlSecKeyDataCreate(xmlSecMSCryptoKeyDataX509Id)", nullptr);
  // Each enumeration call frees the context passed to it, so a loop that runs to its end leaves
  // nothing to release. If the X.509 data could not be created, the loop is skipped.
  for (PCCERT_CONTEXT cert = ok ? CertEnumCertificatesInStore(hStore, nullptr) : nullptr; cert != nullptr;
       cert = CertEnumCertificatesInStore(hStore, cert)) {
    DWORD keySpec = 0;
    DWORD len = sizeof keySpec;
    // A key spec property marks a certificate that has a private key. One without it is just added
    // to the X.509 data below.
    if (CertGetCertificateContextProperty(cert, CERT_KEY_SPEC_PROP_ID, &keySpec, &len) && keySpec > 0) {
      // The enumeration will free cert on its next step, so the key value needs a reference of its
      // own.
      PCCERT_CONTEXT dup = CertDuplicateCertificateContext(cert);
      if (dup == nullptr) {
        xmlSecMSCryptoError("CertDuplicateCertificateContext", X509Name());
        ok = false;
      } else if (xmlSecKeyDataPtr candidate =
                     xmlSecMSCryptoCertAdopt(dup, xmlSecKeyDataTypePublic | xmlSecKeyDataTypePrivate)) {
        // With several private keys in the file the last one wins: a value from an earlier
        // certificate is destroyed and replaced.
        if (value != nullptr) xmlSecKeyDataDestroy(value);
        value = candidate;
        ok = AddDuplicate(XMLSEC_MSCRYPTO_FUNC, x509Data, cert, true);
      } else {
        xmlSecMSCryptoInternalError("xmlSecMSCryptoCertAdopt", X509Name());
        CertFreeCertificateContext(dup);
        ok = false;
      }
    }
    // Runs for the key's certificate too, in addition to its adoption as key certificate. A file
    // with three certificates and one private key thus leads to one key-certificate adoption and
    // three plain ones.
    ok = ok && AddDuplicate(XMLSEC_MSCRYPTO_FUNC, x509Data, cert, false);
    if (!ok) {
      // Leaving the loop early skips the enumeration call that would have freed this context.
      CertFreeCertificateContext(cert);
      break;
    }
  }
  // Certificates alone are not enough: without a private key the load fails, and the X.509 data
  // collected so far are destroyed below.
  if (ok && value == nullptr) {
    xmlSecMSCryptoInternalError2("xmlSecMSCryptoAppPkcs12Load", nullptr, "private key not found in PKCS12 file");
    ok = false;
  }
  if (ok) {
    // Takes over value and x509Data even when it returns NULL, so the destroy calls are needed
    // just in the other branch.
    key = xmlSecMSCryptoKeyCreateFromData(XMLSEC_MSCRYPTO_FUNC, nullptr, value, x509Data);
  } else {
    if (value != nullptr) xmlSecKeyDataDestroy(value);
    if (x509Data != nullptr) xmlSecKeyDataDestroy(x509Data);
  }
  // The certificates kept in the key hold references of their own, so they stay valid after the
  // store is closed.
  CertCloseStore(hStore, 0);
  return key;
}

// The password is not checked here: a NULL one gets as far as the memory loader, which refuses it
// after the file has been read.
xmlSecKeyPtr xmlSecMSCryptoAppPkcs12Load(const char* filename, const char* pwd, void* pwdCallback,
                                         void* pwdCallbackCtx) {
  xmlSecAssert2(filename != nullptr, nullptr);
  xmlSecBuffer buffer;
  if (!ReadFile(XMLSEC_MSCRYPTO_FUNC, filename, buffer)) return nullptr;
  xmlSecKeyPtr key = nullptr;
  if (xmlSecBufferGetSize(&buffer) == 0) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_DATA, nullptr, nullptr, "data buffer is empty");
  } else {
    key = xmlSecMSCryptoAppPkcs12LoadMemory(xmlSecBufferGetData(&buffer), xmlSecBufferGetSize(&buffer), pwd,
                                            pwdCallback, pwdCallbackCtx);
    if (key == nullptr) {
      xmlSecMSCryptoInternalError2("xmlSecMSCryptoAppPkcs12LoadMemory", nullptr, "filename=%s", filename);
    }
  }
  xmlSecBufferFinalize(&buffer);
  return key;
}

// Chooses the loader by format. PKCS#12 branches off first because its loader reads the file
// itself, and an unsupported format is turned away before the file is opened.
xmlSecKeyPtr xmlSecMSCryptoAppKeyLoad(const char* filename, xmlSecKeyDataFormat format, const char* pwd,
                                      void* pwdCallback, void* pwdCallbackCtx) {
  xmlSecAssert2(filename != nullptr, nullptr);
  xmlSecAssert2(format != xmlSecKeyDataFormatUnknown, nullptr);
  if (format == xmlSecKeyDataFormatPkcs12) {
    xmlSecKeyPtr key = xmlSecMSCryptoAppPkcs12Load(filename, pwd, pwdCallback, pwdCallbackCtx);
    if (key == nullptr) xmlSecMSCryptoInternalError("xmlSecMSCryptoAppPkcs12Load", nullptr);
    return key;
  }
  if (format != xmlSecKeyDataFormatCertDer) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_FORMAT, nullptr, nullptr, "format=%d", static_cast<int>(format));
    return nullptr;
  }
  xmlSecBuffer buffer;
  if (!ReadFile(XMLSEC_MSCRYPTO_FUNC, filename, buffer)) return nullptr;
  xmlSecKeyPtr key = nullptr;
  if (xmlSecBufferGetSize(&buffer) == 0) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_DATA, nullptr, nullptr, "data buffer is empty");
  } else {
    key = xmlSecMSCryptoAppKeyLoadMemory(xmlSecBufferGetData(&buffer), xmlSecBufferGetSize(&buffer), format, pwd,
                                         pwdCallback, pwdCallbackCtx);
    if (key == nullptr) xmlSecMSCryptoInternalError("xmlSecMSCryptoAppKeyLoadMemory", nullptr);
  }
  xmlSecBufferFinalize(&buffer);
  return key;
}

// Adds a certificate to an existing key without changing the key's value or its key certificate.
int xmlSecMSCryptoAppKeyCertLoadMemory(xmlSecKeyPtr key, const xmlSecByte* data, xmlSecSize dataSize,
                                       xmlSecKeyDataFormat format) {
  xmlSecAssert2(key != nullptr, -1);
  xmlSecAssert2(data != nullptr, -1);
  xmlSecAssert2(format != xmlSecKeyDataFormatUnknown, -1);
  // Creates the X.509 data if the key has none. This comes before the format check and the
  // parsing, so a call that fails there can still leave new, empty X.509 data on the key.
  xmlSecKeyDataPtr x509Data = xmlSecKeyEnsureData(key, xmlSecMSCryptoKeyDataX509Id);
  if (x509Data == nullptr) {
    xmlSecMSCryptoInternalError("xmlSecKeyEnsureData(xmlSecMSCryptoKeyDataX509Id)", nullptr);
    return -1;
  }
  if (!IsCertificateFormat(XMLSEC_MSCRYPTO_FUNC, format)) return -1;
  PCCERT_CONTEXT cert = CertCreateCertificateContext(kEncoding, data, dataSize);
  if (cert == nullptr) {
    xmlSecMSCryptoInternalError2("CertCreateCertificateContext", nullptr, "format=%d", static_cast<int>(format));
    return -1;
  }
  // The key data own cert after success; otherwise it is freed here.
  if (xmlSecMSCryptoKeyDataX509AdoptCert(x509Data, cert) < 0) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoKeyDataX509AdoptCert", nullptr);
    CertFreeCertificateContext(cert);
    return -1;
  }
  return 0;
}

int xmlSecMSCryptoAppKeyCertLoad(xmlSecKeyPtr key, const char* filename, xmlSecKeyDataFormat format) {
  xmlSecAssert2(key != nullptr, -1);
  xmlSecAssert2(filename != nullptr, -1);
  xmlSecAssert2(format != xmlSecKeyDataFormatUnknown, -1);
  xmlSecBuffer buffer;
  if (!ReadFile(XMLSEC_MSCRYPTO_FUNC, filename, buffer)) return -1;
  int res = -1;
  // The memory loader has no size check of its own, so the empty file is stopped here.
  if (xmlSecBufferGetSize(&buffer) == 0) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_DATA, nullptr, nullptr, "data buffer is empty");
  } else if (xmlSecMSCryptoAppKeyCertLoadMemory(key, xmlSecBufferGetData(&buffer), xmlSecBufferGetSize(&buffer),
                                                format) < 0) {
    xmlSecMSCryptoInternalError2("xmlSecMSCryptoAppKeyCertLoadMemory", nullptr, "filename=%s", filename);
  } else {
    res = 0;
  }
  xmlSecBufferFinalize(&buffer);
  return res;
}

}  // extern "C"
