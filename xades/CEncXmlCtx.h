// CEncXmlCtx: xmlsec's encryption context of one call with the keys manager it finds keys through.
#ifndef TESSARIN_XADES_CENCXMLCTX_H
#define TESSARIN_XADES_CENCXMLCTX_H

#include <windows.h>
#include <wincrypt.h>

#include <xmlsec/keysmngr.h>
#include <xmlsec/xmlenc.h>

#include "xades/CEncXmlDoc.h"
#include "xades/CXMLSecKeyPtrEx.h"

class CEncXmlCtx {
 public:
  CEncXmlCtx() = default;
  ~CEncXmlCtx();
  CEncXmlCtx(const CEncXmlCtx&) = delete;
  CEncXmlCtx& operator=(const CEncXmlCtx&) = delete;

  // A new keys manager with the crypto engine's default keys store; one held before is destroyed first.
  HRESULT Create();

  // Encryption: a duplicate of the recipient's named public key goes into the keys manager, where each
  // EncryptedKey finds its transport key by its KeyName.
  HRESULT AddRecipientKey(const CXMLSecKeyPtrEx& key);
  // Encrypts the document's root element with the session key (taken over) into the template, which replaces it.
  HRESULT Encrypt(CXMLSecKeyPtrEx& sessionKey, CEncXmlDoc& doc);

  // Decryption: the caller's stores, searched for recipient certificates; a store that cannot be adopted is
  // traced and skipped.
  HRESULT AddKeysStores(DWORD count, HCERTSTORE* stores);
  // Decrypts the document's EncryptedData in place. Only what this library writes is accepted: GOST 28147-89
  // content in a CipherValue, its key in an EncryptedKey with a GOST key transport whose recipient is named by
  // KeyName or X509Data. Every other key source, algorithm or cipher reference fails.
  HRESULT Decrypt(CEncXmlDoc& doc);

 private:
  xmlSecEncCtxPtr encCtx_ = nullptr;
  xmlSecKeysMngrPtr keysMngr_ = nullptr;
};

#endif
