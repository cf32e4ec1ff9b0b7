/*
 * Builds the EncryptedData skeleton that xmlsec later fills with ciphertext and wrapped keys.
 * CreateEncDataTemplate has to come first, because it sets encData and keyInfo;
 * AddRecipientTemplate then hangs one EncryptedKey under keyInfo per call. The skeleton stays
 * outside the tree until encryption puts it in place of the root element, and ExportResult
 * serializes whatever the document holds at that moment.
 */
#include "xades/CEncXmlDoc.h"

#include <xmlsec/templates.h>
#include <xmlsec/xmltree.h>

#include <cstring>

#include "mscrypto/crypto.h"
#include "support/Trace.h"

namespace {

// The key transport to a recipient by its public-key algorithm: GOST R 34.10-2012 keys get their own, every other
// key the GOST R 34.10-2001 one; nullptr for GOST R 34.10-94, which has none.
xmlSecTransformId RecipientTransport(const char* publicKeyOid) {
  struct Entry {
    const char* oid;
    xmlSecTransformId (*transport)();
  };
  static constexpr Entry kTable[] = {
      {"1.2.643.7.1.1.1.1", xmlSecMSCryptoTransformKtGost2012_256GetKlass},
      {"1.2.643.7.1.1.1.2", xmlSecMSCryptoTransformKtGost2012_512GetKlass},
      {"1.2.643.2.2.96", nullptr},
  };
  // A listed OID with a null transport ends the search with nullptr, which the caller reports as
  // unsupported. An OID outside the table, or a null one, matches no row and reaches the default:
  // "1.2.643.7.1.1.1.2" gives the 512-bit transport, "1.2.643.2.2.19" the 2001 one.
  for (const Entry& e : kTable)
    if (publicKeyOid && std::strcmp(publicKeyOid, e.oid) == 0) return e.transport ? e.transport() : nullptr;
  return xmlSecMSCryptoTransformKtGost2001GetKlass();
}

}  // namespace

CEncXmlDoc::~CEncXmlDoc() {
  // Once encryption has linked the template into the tree, it has a parent and is freed with the
  // document; freeing it here too would be a double free. This body runs before the base
  // destructor, so the document the node refers to still exists.
  if (encData && !encData->parent) xmlFreeNode(encData);
}

HRESULT CEncXmlDoc::CreateEncDataTemplate() {
  constexpr const char* kSite = "CEncXmlDoc::CreateEncDataTemplate";
  // The Element type is written into the output and is what lets a later decryption put the
  // plaintext back in the node's place; CEncXmlCtx::Decrypt rejects a result that was not
  // replaced.
  encData = xmlSecTmplEncDataCreate(document, xmlSecMSCryptoTransformGost28147GetKlass(), nullptr, xmlSecTypeEncElement,
                                    nullptr, nullptr);
  if (!encData) {
    QV_TRACE(kSite, "Add EncryptedData node template failed.\n");
    return kXmlDsigError;
  }
  if (!xmlSecTmplEncDataEnsureCipherValue(encData)) {
    QV_TRACE(kSite, "Ensure CipherValue node template failed.\n");
    return kXmlDsigError;
  }
  // keyInfo points into encData and is never freed by itself.
  keyInfo = xmlSecTmplEncDataEnsureKeyInfo(encData, nullptr);
  if (!keyInfo) {
    QV_TRACE(kSite, "Ensure KeyInfo node template failed.\n");
    return kXmlDsigError;
  }
  return S_OK;
}

HRESULT CEncXmlDoc::AddRecipientTemplate(const char* publicKeyOid, const char* keyName) {
  constexpr const char* kSite = "CEncXmlDoc::AddRecipientTemplate";
  if (!encData || !keyInfo) {
    QV_TRACE(kSite, "Document template not initialized. You should to initialize it first.\n");
    return kXmlDsigError;
  }
  // The transport is chosen before any node is added, so a refused algorithm leaves the template
  // unchanged.
  const xmlSecTransformId transport = RecipientTransport(publicKeyOid);
  if (!transport) {
    QV_TRACE(kSite, "Unsupported public key algorithm used.\n");
    return CRYPT_E_UNKNOWN_ALGO;
  }
  xmlNodePtr encKey = xmlSecTmplKeyInfoAddEncryptedKey(keyInfo, transport, nullptr, nullptr, nullptr);
  if (!encKey) {
    QV_TRACE(kSite, "Add EncryptedKey node template failed.\n");
    return kXmlDsigError;
  }
  if (!xmlSecTmplEncDataEnsureCipherValue(encKey)) {
    QV_TRACE(kSite, "Ensure CipherValue node template for EncryptedKey node failed.\n");
    return kXmlDsigError;
  }
  xmlNodePtr recipientKeyInfo = xmlSecTmplEncDataEnsureKeyInfo(encKey, nullptr);
  if (!recipientKeyInfo) {
    QV_TRACE(kSite, "Add KeyInfo node template for EncryptedKey node failed.\n");
    return kXmlDsigError;
  }
  // The name must equal that of the key given to the keys manager, since the transport key is
  // looked up by it during encryption.
  if (!xmlSecTmplKeyInfoAddKeyName(recipientKeyInfo, reinterpret_cast<const xmlChar*>(keyName))) {
    QV_TRACE(kSite, "Add KeyName node failed.\n");
    return kXmlDsigError;
  }
  xmlNodePtr x509Data = xmlSecTmplKeyInfoAddX509Data(recipientKeyInfo);
  if (!x509Data) {
    QV_TRACE(kSite, "Add X509Data node failed.\n");
    return kXmlDsigError;
  }
  if (!xmlSecTmplX509DataAddCertificate(x509Data)) {
    QV_TRACE(kSite, "Add X509Certificate node failed.\n");
    return kXmlDsigError;
  }
  return S_OK;
}

HRESULT CEncXmlDoc::ExportResult(CRYPT_DATA_BLOB** out) const {
  CRYPT_DATA_BLOB* blob = nullptr;
  Export(&blob);
  if (!blob) return kXmlDsigError;
  *out = blob;
  return S_OK;
}
