// The keys store of the default keys manager: the keys the application adopted (a simple keys store), then the
// certificates of a system store, found by subject, friendly name or a part of the subject, turned into keys.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <libxml/parser.h>
#include <xmlsec/keyinfo.h>
#include <xmlsec/keys.h>
#include <xmlsec/keysmngr.h>
#include <xmlsec/strings.h>
#include <xmlsec/xmltree.h>

#include "mscrypto/crypto.h"
#include "mscrypto/errors.h"
#include "mscrypto/keys.h"

namespace {

// Answers key lookups from two sources in a fixed order, and fills or saves the first of them. The
// store object carries one extra pointer to an inner simple keys store, created at initialization
// and destroyed at finalization; adopting, loading and saving work on that inner store alone. A
// lookup that misses there goes on to the certificate search, and the certificate found is wrapped
// into a fresh key that is returned but not kept. Loading passes each usable KeyInfo of an XML
// file to the adopt call.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
const xmlChar kNodeKeys[] = "Keys";

// The object is xmlsec's own store structure followed by one pointer. The klass gives this sum as
// objSize, and GetSimpleStore relies on the slot being there.
constexpr xmlSecSize kKeysStoreSize = sizeof(xmlSecKeyStore) + sizeof(xmlSecKeyStorePtr);

// Yields the address of the slot just past the base structure, not the inner store itself. The
// pointer in the slot is null before initialization and after finalization, so callers test *ss as
// well.
xmlSecKeyStorePtr* GetSimpleStore(xmlSecKeyStorePtr store) {
  return reinterpret_cast<xmlSecKeyStorePtr*>(reinterpret_cast<xmlSecByte*>(store) + sizeof(xmlSecKeyStore));
}

bool CheckKeysStore(xmlSecKeyStorePtr store) {
  return xmlSecKeyStoreCheckId(store, xmlSecMSCryptoKeysStoreId) && xmlSecKeyStoreCheckSize(store, kKeysStoreSize);
}

// The klass name stands in as the object of the error reports, so helpers that get no store
// pointer, such as KeyFromCert, can report too.
const char* StoreName() {
  return reinterpret_cast<const char*>(xmlSecKeyStoreKlassGetName(xmlSecMSCryptoKeysStoreId));
}

int xmlSecMSCryptoKeysStoreInitialize(xmlSecKeyStorePtr store) {
  xmlSecAssert2(CheckKeysStore(store), -1);
  xmlSecKeyStorePtr* ss = GetSimpleStore(store);
  // The slot has to be empty on entry; initializing a store twice would otherwise lose the inner
  // store it already holds.
  xmlSecAssert2(*ss == nullptr, -1);
  *ss = xmlSecKeyStoreCreate(xmlSecSimpleKeysStoreId);
  if (*ss == nullptr) {
    xmlSecMSCryptoInternalError("xmlSecKeyStoreCreate(xmlSecSimpleKeysStoreId)", StoreName());
    return -1;
  }
  return 0;
}

void xmlSecMSCryptoKeysStoreFinalize(xmlSecKeyStorePtr store) {
  xmlSecAssert(CheckKeysStore(store));
  xmlSecKeyStorePtr* ss = GetSimpleStore(store);
  xmlSecAssert((ss != nullptr) && (*ss != nullptr));
  // Destroying the inner store also destroys the keys it adopted, so no key borrowed from it may
  // be used after this.
  xmlSecKeyStoreDestroy(*ss);
  *ss = nullptr;
}

// The certificate of the system store whose subject is the name as a distinguished name, else whose friendly name
// is exactly the name, else whose subject contains the name.
PCCERT_CONTEXT xmlSecMSCryptoKeysStoreFindCert(xmlSecKeyStorePtr store, const xmlChar* name,
                                               xmlSecKeyInfoCtxPtr keyInfoCtx) {
  xmlSecAssert2(CheckKeysStore(store), nullptr);
  xmlSecAssert2(name != nullptr, nullptr);
  xmlSecAssert2(keyInfoCtx != nullptr, nullptr);

  // The application may have chosen a system store; without a choice the personal store, MY, is
  // searched.
  LPCWSTR storeName = xmlSecMSCryptoAppGetCertStoreName();
  if (storeName == nullptr) storeName = u"MY";
  HCERTSTORE hStore = CertOpenSystemStoreW(0, storeName);
  if (hStore == nullptr) {
    xmlChar* utf8 = xmlSecMSCryptoConvertUnicodeToUtf8(storeName);
    xmlSecMSCryptoError2("CertOpenSystemStore", StoreName(), "storeName=%s",
                         utf8 != nullptr ? reinterpret_cast<const char*>(utf8) : "");
    if (utf8 != nullptr) xmlFree(utf8);
    return nullptr;
  }
  LPWSTR wcName = xmlSecMSCryptoConvertUtf8ToUnicode(name);
  if (wcName == nullptr) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoConvertUtf8ToTstr(name)", StoreName());
    CertCloseStore(hStore, 0);
    return nullptr;
  }

  // The searches run from the strictest to the loosest, each only when the one before found
  // nothing. If "backup" is the friendly name of one certificate and a part of another's subject,
  // the friendly name wins.
  PCCERT_CONTEXT cert = xmlSecMSCryptoX509FindCertBySubject(hStore, wcName, kEncoding);
  // Each enumeration call releases the context it is given as the previous one, so a continue
  // needs no cleanup of its own.
  for (PCCERT_CONTEXT c = cert == nullptr ? CertEnumCertificatesInStore(hStore, nullptr) : nullptr; c != nullptr;
       c = CertEnumCertificatesInStore(hStore, c)) {
    DWORD len = 0;
    if (!CertGetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &len) || len == 0) continue;
    // len counts bytes. A five-letter name stored with its terminator gives 12, so the string gets
    // 12 / 2 + 1 = 7 units; the spare one ends the text even when the property has no terminator.
    std::u16string friendly(len / sizeof(WCHAR) + 1, u'\0');
    if (!CertGetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, friendly.data(), &len)) continue;
    // The view made from c_str() stops at the first zero. Comparing the whole string would count
    // the zeros at its end and never match.
    if (std::u16string_view(friendly.c_str()) == std::u16string_view(wcName)) {
      cert = c;  // the enumeration's reference is ours
      break;
    }
  }
  if (cert == nullptr) {
    cert = CertFindCertificateInStore(hStore, kEncoding, 0, CERT_FIND_SUBJECT_STR_W, wcName, nullptr);
  }
  xmlFree(wcName);
  // With flag 0 a certificate that still has a reference outlives the store handle, so cert stays
  // usable and the caller has to release or hand on that reference.
  CertCloseStore(hStore, 0);
  return cert;
}

// A key of a certificate: X.509 key data holding it (also as key certificate) and its key of the requested type.
xmlSecKeyPtr KeyFromCert(const char* xmlSecMSCryptoReportAs, PCCERT_CONTEXT cert, const xmlChar* name,
                         xmlSecKeyDataType type) {
  // The cert reference is consumed on every path: failures free it and success passes it to the
  // key value, so the caller must not use it afterwards.
  xmlSecKeyDataPtr x509Data = xmlSecKeyDataCreate(xmlSecMSCryptoKeyDataX509Id);
  if (x509Data == nullptr) {
    xmlSecMSCryptoInternalError("xmlSecKeyDataCreate", StoreName());
    CertFreeCertificateContext(cert);
    return nullptr;
  }
  // Three holders need a reference each: the certificate list of the X.509 data, its key
  // certificate, and the key value, which takes cert itself.
  PCCERT_CONTEXT listed = CertDuplicateCertificateContext(cert);
  PCCERT_CONTEXT keyCert = CertDuplicateCertificateContext(cert);
  if (listed == nullptr || keyCert == nullptr) {
    xmlSecMSCryptoError("CertDuplicateCertificateContext", StoreName());
    if (listed != nullptr) CertFreeCertificateContext(listed);
    if (keyCert != nullptr) CertFreeCertificateContext(keyCert);
    CertFreeCertificateContext(cert);
    xmlSecKeyDataDestroy(x509Data);
    return nullptr;
  }
  // A certificate that was not adopted is still ours to free. Once adopted it goes with x509Data,
  // so the later failures no longer free listed.
  if (xmlSecMSCryptoKeyDataX509AdoptCert(x509Data, listed) < 0) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoKeyDataX509AdoptCert", StoreName());
    CertFreeCertificateContext(listed);
    CertFreeCertificateContext(keyCert);
    CertFreeCertificateContext(cert);
    xmlSecKeyDataDestroy(x509Data);
    return nullptr;
  }
  xmlSecMSCryptoKeyDataX509AdoptKeyCert(x509Data, keyCert);

  // After success cert belongs to value, which is why the steps below do not free it.
  xmlSecKeyDataPtr value = xmlSecMSCryptoCertAdopt(cert, type);
  if (value == nullptr) {
    xmlSecMSCryptoInternalError("xmlSecMSCryptoCertAdopt", StoreName());
    CertFreeCertificateContext(cert);
    xmlSecKeyDataDestroy(x509Data);
    return nullptr;
  }
  // Both data objects are consumed even on failure, so there is nothing left to destroy when no
  // key comes back.
  xmlSecKeyPtr key = xmlSecMSCryptoKeyCreateFromData(XMLSEC_MSCRYPTO_FUNC, StoreName(), value, x509Data);
  if (key == nullptr) return nullptr;
  if (name != nullptr && xmlSecKeySetName(key, name) < 0) {
    xmlSecMSCryptoInternalError("xmlSecKeySetName", StoreName());
    xmlSecKeyDestroy(key);
    return nullptr;
  }
  return key;
}

xmlSecKeyPtr xmlSecMSCryptoKeysStoreFindKey(xmlSecKeyStorePtr store, const xmlChar* name,
                                            xmlSecKeyInfoCtxPtr keyInfoCtx) {
  xmlSecAssert2(CheckKeysStore(store), nullptr);
  xmlSecAssert2(keyInfoCtx != nullptr, nullptr);
  xmlSecKeyStorePtr* ss = GetSimpleStore(store);
  xmlSecAssert2((ss != nullptr) && (*ss != nullptr), nullptr);

  // Adopted keys come first, so one that fits the name and the request hides any certificate that
  // the name would also find.
  if (xmlSecKeyPtr key = xmlSecKeyStoreFindKey(*ss, name, keyInfoCtx)) return key;
  // A certificate is searched by name and gives an asymmetric key. A request without a name, or
  // for a symmetric key alone, ends here before the system store is opened.
  if (name == nullptr ||
      (keyInfoCtx->keyReq.keyType & (xmlSecKeyDataTypePublic | xmlSecKeyDataTypePrivate)) == 0) {
    return nullptr;
  }
  PCCERT_CONTEXT cert = xmlSecMSCryptoKeysStoreFindCert(store, name, keyInfoCtx);
  if (cert == nullptr) return nullptr;
  xmlSecKeyPtr key = KeyFromCert(XMLSEC_MSCRYPTO_FUNC, cert, name, keyInfoCtx->keyReq.keyType);
  if (key != nullptr && !xmlSecKeyIsValid(key)) {
    xmlSecKeyDestroy(key);
    return nullptr;
  }
  return key;
}

// Names the key after the KeyInfo's KeyName, when it has one.
bool SetNameFromKeyName(xmlSecKeyPtr key, xmlNodePtr keyInfo) {
  xmlNodePtr keyName = xmlSecFindChild(keyInfo, xmlSecNodeKeyName, xmlSecDSigNs);
  // A missing KeyName, missing content and blank content all count as success and leave the key
  // unnamed; false means that setting the name failed.
  if (keyName == nullptr) return true;
  xmlChar* content = xmlNodeGetContent(keyName);
  if (content == nullptr) return true;
  std::string name(reinterpret_cast<const char*>(content));
  xmlFree(content);
  const size_t first = name.find_first_not_of(" \t\r\n");
  // For two spaces, "alice" and a line break, first is 2 and last is 6, so substr(2, 5) keeps
  // "alice".
  const size_t last = name.find_last_not_of(" \t\r\n");
  if (first == std::string::npos) return true;
  return xmlSecKeySetName(key, BAD_CAST name.substr(first, last - first + 1).c_str()) == 0;
}

xmlSecKeyStoreKlass g_keysStoreKlass = {
    .klassSize = sizeof(xmlSecKeyStoreKlass),
    .objSize = kKeysStoreSize,
    .name = BAD_CAST "MSCrypto-keys-store",
    .initialize = xmlSecMSCryptoKeysStoreInitialize,
    .finalize = xmlSecMSCryptoKeysStoreFinalize,
    .findKey = xmlSecMSCryptoKeysStoreFindKey,
    .reserved0 = nullptr,
    .reserved1 = nullptr,
};

}  // namespace

extern "C" {

// xmlsec tells store klasses apart by address, so this has to return the same static object on
// every call.
xmlSecKeyStoreId xmlSecMSCryptoKeysStoreGetKlass(void) { return &g_keysStoreKlass; }

// On success the inner store owns the key. On a negative result the caller still does, and the
// loader destroys it then.
int xmlSecMSCryptoKeysStoreAdoptKey(xmlSecKeyStorePtr store, xmlSecKeyPtr key) {
  xmlSecAssert2(xmlSecKeyStoreCheckId(store, xmlSecMSCryptoKeysStoreId), -1);
  xmlSecAssert2((key != nullptr), -1);
  xmlSecKeyStorePtr* ss = GetSimpleStore(store);
  xmlSecAssert2(((ss != nullptr) && (*ss != nullptr) && (xmlSecKeyStoreCheckId(*ss, xmlSecSimpleKeysStoreId))), -1);
  return xmlSecSimpleKeysStoreAdoptKey(*ss, key);
}

int xmlSecMSCryptoKeysStoreLoad(xmlSecKeyStorePtr store, const char* uri, xmlSecKeysMngrPtr keysMngr) {
  xmlSecAssert2(xmlSecKeyStoreCheckId(store, xmlSecMSCryptoKeysStoreId), -1);
  xmlSecAssert2((uri != nullptr), -1);

  // XML_PARSE_NONET keeps the parser from fetching anything over the network while it reads the
  // file.
  xmlDocPtr doc = xmlReadFile(uri, nullptr, XML_PARSE_NONET);
  if (doc == nullptr) {
    const xmlError* err = xmlGetLastError();
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_XML_FAILED, StoreName(), "xmlParseFile", "uri=%s; xml error: %lu: %s",
                             uri, static_cast<unsigned long>(err != nullptr ? err->code : 0),
                             err != nullptr && err->message != nullptr ? err->message : "");
    return -1;
  }
  int res = -1;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  if (root == nullptr || !xmlSecCheckNodeName(root, kNodeKeys, xmlSecNs)) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_NODE, StoreName(), nullptr, "actual=%s; expected=%s",
                             root != nullptr ? reinterpret_cast<const char*>(root->name) : "NULL",
                             reinterpret_cast<const char*>(kNodeKeys));
    xmlFreeDoc(doc);
    return -1;
  }
  xmlNodePtr cur = xmlSecGetNextElementNode(root->children);
  // The loop ends with cur null only when every child element was a KeyInfo and was handled; a
  // failure breaks out with cur still set. The result below is read from that.
  for (; cur != nullptr && xmlSecCheckNodeName(cur, xmlSecNodeKeyInfo, xmlSecDSigNs);
       cur = xmlSecGetNextElementNode(cur->next)) {
    xmlSecKeyPtr key = xmlSecKeyCreate();
    if (key == nullptr) {
      xmlSecMSCryptoInternalError("xmlSecKeyCreate", StoreName());
      break;
    }
    xmlSecKeyInfoCtx keyInfoCtx;
    if (xmlSecKeyInfoCtxInitialize(&keyInfoCtx, nullptr) < 0) {
      xmlSecMSCryptoInternalError("xmlSecKeyInfoCtxInitialize", StoreName());
      xmlSecKeyDestroy(key);
      break;
    }
    keyInfoCtx.mode = xmlSecKeyInfoModeRead;
    keyInfoCtx.keysMngr = keysMngr;
    // Reading goes on through the whole KeyInfo after a key is found, so its remaining data is
    // attached too, and certificates in the file are taken without chain verification.
    keyInfoCtx.flags = XMLSEC_KEYINFO_FLAGS_DONT_STOP_ON_KEY_FOUND | XMLSEC_KEYINFO_FLAGS_X509DATA_DONT_VERIFY_CERTS;
    keyInfoCtx.keyReq.keyId = xmlSecKeyDataIdUnknown;
    keyInfoCtx.keyReq.keyType = xmlSecKeyDataTypeAny;
    keyInfoCtx.keyReq.keyUsage = xmlSecKeyDataUsageAny;
    const bool read = xmlSecKeyInfoNodeRead(cur, key, &keyInfoCtx) >= 0;
    xmlSecKeyInfoCtxFinalize(&keyInfoCtx);
    if (!read) {
      xmlSecMSCryptoInternalError("xmlSecKeyInfoNodeRead", StoreName());
      xmlSecKeyDestroy(key);
      break;
    }
    // A KeyInfo that was read but gave no valid key is skipped, and the rest of the file still
    // loads.
    if (!xmlSecKeyIsValid(key)) {
      xmlSecKeyDestroy(key);
      continue;
    }
    // xmlsec takes a KeyName as a name only when the keys manager does not know it; the file's keys keep theirs.
    if (xmlSecKeyGetName(key) == nullptr && !SetNameFromKeyName(key, cur)) {
      xmlSecMSCryptoInternalError("xmlSecKeySetName", StoreName());
      xmlSecKeyDestroy(key);
      break;
    }
    if (xmlSecMSCryptoKeysStoreAdoptKey(store, key) < 0) {
      xmlSecMSCryptoInternalError("xmlSecMSCryptoKeysStoreAdoptKey", StoreName());
      xmlSecKeyDestroy(key);
      break;
    }
  }
  // An empty Keys element also ends here and succeeds. Keys adopted before a failure stay in the
  // store although the result is -1.
  if (cur == nullptr) {
    res = 0;
  } else if (!xmlSecCheckNodeName(cur, xmlSecNodeKeyInfo, xmlSecDSigNs)) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_UNEXPECTED_NODE, StoreName(), nullptr, "node=%s",
                             reinterpret_cast<const char*>(cur->name));
  }
  xmlFreeDoc(doc);
  return res;
}

int xmlSecMSCryptoKeysStoreSave(xmlSecKeyStorePtr store, const char* filename, xmlSecKeyDataType type) {
  xmlSecAssert2(xmlSecKeyStoreCheckId(store, xmlSecMSCryptoKeysStoreId), -1);
  xmlSecAssert2(filename != nullptr, -1);
  xmlSecKeyStorePtr* ss = GetSimpleStore(store);
  xmlSecAssert2(((ss != nullptr) && (*ss != nullptr) && (xmlSecKeyStoreCheckId(*ss, xmlSecSimpleKeysStoreId))), -1);
  // The keys are written to a new file beside the target, which replaces the target only once it is complete and
  // on disk: a failing save leaves the previous file as it was.
  std::string temp = std::string(filename) + ".XXXXXX";
  // The template extends the target's path, so both names lie in one directory and rename can
  // replace the target in a single step. The descriptor stays open for the fsync below.
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_IO_FAILED, StoreName(), "mkstemp", "filename=%s; errno=%d", filename,
                             errno);
    return -1;
  }
  int res = xmlSecSimpleKeysStoreSave(*ss, temp.c_str(), type);
  // The order matters: the data must be on disk before the new name points to it. When fsync
  // fails, rename is not tried and the old file remains.
  if (res >= 0 && (fsync(fd) != 0 || std::rename(temp.c_str(), filename) != 0)) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_IO_FAILED, StoreName(), "rename", "filename=%s; errno=%d", filename,
                             errno);
    res = -1;
  }
  close(fd);
  // After a successful rename the temporary name no longer exists, so only a failed save has
  // something to remove.
  if (res < 0) unlink(temp.c_str());
  return res < 0 ? -1 : 0;
}

}  // extern "C"
