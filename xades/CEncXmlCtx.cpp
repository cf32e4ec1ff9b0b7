#include "xades/CEncXmlCtx.h"

#include <xmlsec/keyinfo.h>
#include <xmlsec/xmltree.h>

#include "mscrypto/crypto.h"
#include "support/Trace.h"
#include "xades/CipherValueBase64.h"

namespace {

// Certificates found in X509Data are taken as they are, without a chain check.
constexpr unsigned kKeyInfoFlags = XMLSEC_KEYINFO_FLAGS_X509DATA_DONT_VERIFY_CERTS;

// Fills an enabled list; every list starts empty (an empty list would enable everything).
bool Enable(xmlSecPtrList& list, std::initializer_list<const void*> ids) {
  for (const void* id : ids)
    if (xmlSecPtrListAdd(&list, const_cast<void*>(id)) < 0) return false;
  return true;
}

// Limits a decryption context to what this library writes. The content context reads only EncryptedKey children
// of KeyInfo and decrypts only GOST 28147-89; the context of the EncryptedKey (made here in advance, so that xmlsec
// uses it instead of an unrestricted one of its own) reads only KeyName and X509Data and runs only the GOST key
// transports. Neither follows a CipherReference: a document cannot make the call read files or the network. The
// content's CipherValue is decoded by the fast Base64 coding.
bool RestrictDecryption(xmlSecEncCtxPtr content, xmlSecKeysMngrPtr keysMngr) {
  content->keyInfoReadCtx.flags = kKeyInfoFlags | XMLSEC_KEYINFO_FLAGS_STOP_ON_UNKNOWN_CHILD;
  content->keyInfoWriteCtx.flags = kKeyInfoFlags;
  content->transformCtx.enabledUris = xmlSecTransformUriTypeNone;
  content->transformCtx.preExecCallback = UseFastCipherValueCoding;
  if (!Enable(content->keyInfoReadCtx.enabledKeyData, {xmlSecKeyDataEncryptedKeyId}) ||
      !Enable(content->transformCtx.enabledTransforms, {xmlSecMSCryptoTransformGost28147GetKlass()}))
    return false;
  xmlSecEncCtxPtr key = xmlSecEncCtxCreate(keysMngr);
  if (!key) return false;
  content->keyInfoReadCtx.encCtx = key;  // destroyed with the content context
  key->mode = xmlEncCtxModeEncryptedKey;
  key->keyInfoReadCtx.flags = kKeyInfoFlags | XMLSEC_KEYINFO_FLAGS_STOP_ON_UNKNOWN_CHILD;
  key->keyInfoWriteCtx.flags = kKeyInfoFlags;
  key->keyInfoReadCtx.maxEncryptedKeyLevel = 0;
  key->transformCtx.enabledUris = xmlSecTransformUriTypeNone;
  return Enable(key->keyInfoReadCtx.enabledKeyData, {xmlSecKeyDataNameId, xmlSecMSCryptoKeyDataX509Id}) &&
         Enable(key->transformCtx.enabledTransforms,
                {xmlSecMSCryptoTransformKtGost2001GetKlass(), xmlSecMSCryptoTransformKtGost2012_256GetKlass(),
                 xmlSecMSCryptoTransformKtGost2012_512GetKlass()});
}

// The EncryptedData to decrypt: the document's first top-level element when it is one, else the first below it.
xmlNodePtr FindEncryptedData(xmlDocPtr doc) {
  xmlNodePtr root = xmlDocGetRootElement(doc);
  if (!root) return nullptr;
  if (xmlSecCheckNodeName(root, xmlSecNodeEncryptedData, xmlSecEncNs)) return root;
  return xmlSecFindNode(root, xmlSecNodeEncryptedData, xmlSecEncNs);
}

}  // namespace

CEncXmlCtx::~CEncXmlCtx() {
  if (keysMngr_) xmlSecKeysMngrDestroy(keysMngr_);
  if (encCtx_) xmlSecEncCtxDestroy(encCtx_);
}

HRESULT CEncXmlCtx::Create() {
  if (keysMngr_) xmlSecKeysMngrDestroy(keysMngr_);
  keysMngr_ = xmlSecKeysMngrCreate();
  if (!keysMngr_ || xmlSecMSCryptoAppDefaultKeysMngrInit(keysMngr_) < 0) return kXmlDsigError;
  return S_OK;
}

HRESULT CEncXmlCtx::AddRecipientKey(const CXMLSecKeyPtrEx& key) {
  xmlSecKeyPtr copy = xmlSecKeyDuplicate(key.get());
  if (!copy || xmlSecMSCryptoAppDefaultKeysMngrAdoptKey(keysMngr_, copy) < 0) {
    if (copy) xmlSecKeyDestroy(copy);
    QV_TRACE("CEncXmlCtx::AddRecipientKey", "Error: failed to add key to keys manager.\n");
    return kXmlDsigError;
  }
  return S_OK;
}

HRESULT CEncXmlCtx::Encrypt(CXMLSecKeyPtrEx& sessionKey, CEncXmlDoc& doc) {
  constexpr const char* kSite = "CEncXmlCtx::Encrypt";
  if (!encCtx_) encCtx_ = xmlSecEncCtxCreate(keysMngr_);
  if (!encCtx_) {
    QV_TRACE(kSite, "Error: failed to create xmlSec encryption context.\n");
    return kXmlDsigError;
  }
  encCtx_->transformCtx.preExecCallback = UseFastCipherValueCoding;
  if (encCtx_->encKey) xmlSecKeyDestroy(encCtx_->encKey);
  encCtx_->encKey = sessionKey.detach();
  if (xmlSecEncCtxXmlEncrypt(encCtx_, doc.encData, xmlDocGetRootElement(doc.document)) < 0) {
    QV_TRACE(kSite, "Error: encryption failed.\n");
    return kXmlDsigError;
  }
  return S_OK;
}

HRESULT CEncXmlCtx::AddKeysStores(DWORD count, HCERTSTORE* stores) {
  constexpr const char* kSite = "CEncXmlCtx::AddKeysStores";
  xmlSecKeyDataStorePtr x509Store = xmlSecKeyDataStoreCreate(xmlSecMSCryptoX509StoreId);
  if (!x509Store) {
    QV_TRACE(kSite, "Error: failed to create x509 keys store.\n");
    return kXmlDsigError;
  }
  for (DWORD i = 0; i < count; ++i)
    if (xmlSecMSCryptoX509StoreAdoptKeyStore(x509Store, stores[i]) < 0)
      QV_TRACE(kSite, "Error: failed to adopt keys store rghCertStore[%d].\n", static_cast<int>(i));
  if (xmlSecKeysMngrAdoptDataStore(keysMngr_, x509Store) < 0) {
    QV_TRACE(kSite, "Error: failed to add keys store to keys manager.\n");
    xmlSecKeyDataStoreDestroy(x509Store);
    return kXmlDsigError;
  }
  if (xmlSecMSCryptoKeysMngrInit(keysMngr_) < 0) {
    QV_TRACE(kSite, "Error: failed to initialize crypto data in keys manager.\n");
    return kXmlDsigError;
  }
  keysMngr_->getKey = xmlSecKeysMngrGetKey;
  return S_OK;
}

HRESULT CEncXmlCtx::Decrypt(CEncXmlDoc& doc) {
  constexpr const char* kSite = "CEncXmlCtx::Decrypt";
  if (!encCtx_) {
    encCtx_ = xmlSecEncCtxCreate(keysMngr_);
    if (encCtx_ && !RestrictDecryption(encCtx_, keysMngr_)) {
      xmlSecEncCtxDestroy(encCtx_);
      encCtx_ = nullptr;
    }
  }
  if (!encCtx_) {
    QV_TRACE(kSite, "Error: failed to create xmlSec decryption context.\n");
    return kXmlDsigError;
  }
  xmlNodePtr encData = FindEncryptedData(doc.document);
  if (!encData) {
    QV_TRACE(kSite, "Error: failed to find EncryptedData node.\n");
    return kXmlDsigError;
  }
  // Only a result that took the EncryptedData's place is a decrypted document; one without an Element or Content
  // Type stays a buffer, and the document would be handed back still encrypted.
  if (xmlSecEncCtxDecrypt(encCtx_, encData) < 0 || !encCtx_->result || !encCtx_->resultReplaced) {
    QV_TRACE(kSite, "Error: decryption failed.\n");
    return kXmlDsigError;
  }
  return S_OK;
}
