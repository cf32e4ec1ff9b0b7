// CEncXmlDoc: the caller's document with the EncryptedData template that will replace its root element.
#ifndef TESSARIN_XADES_CENCXMLDOC_H
#define TESSARIN_XADES_CENCXMLDOC_H

#include <windows.h>

#include <libxml/tree.h>

#include "support/CXMLDoc.h"

class CEncXmlDoc : public CXmlDoc {
 public:
  CEncXmlDoc() = default;
  // Frees the template while it is not yet part of the tree.
  ~CEncXmlDoc();

  // The EncryptedData template (Type Element, GOST 28147-89 content encryption) with its CipherValue and KeyInfo.
  HRESULT CreateEncDataTemplate();
  // One EncryptedKey in the template's KeyInfo for a recipient: the GOST key transport that fits the public-key
  // algorithm OID, the key name and an X509Certificate for the recipient's certificate. The GOST R 34.10-94 OID is
  // refused with CRYPT_E_UNKNOWN_ALGO.
  HRESULT AddRecipientTemplate(const char* publicKeyOid, const char* keyName);
  // The document as Export writes it, into *out only when the whole text was made (kXmlDsigError otherwise).
  HRESULT ExportResult(CRYPT_DATA_BLOB** out) const;

  xmlNodePtr encData = nullptr;
  xmlNodePtr keyInfo = nullptr;
};

#endif
