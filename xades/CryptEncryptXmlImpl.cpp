/*
 * Encrypts one document for several recipients by a fixed sequence that throws at the first
 * failure. A fresh session key is generated, the document is imported and given its EncryptedData
 * template, and each certificate then adds a recipient template to the document and a public key
 * to the context. Only after the last recipient does the context encrypt with the session key, and
 * the export comes last, so a failure at an earlier step leaves *ppEncryptedBlob unwritten.
 */
#include "xades/CryptEncryptXmlImpl.h"

#include "support/Trace.h"
#include "xades/CEncXmlCtx.h"
#include "xades/CEncXmlDoc.h"
#include "xades/CXMLSecKeyPtrEx.h"
#include "xades/CertificateThumbprint.h"
#include "xades/SecretXmlErrors.h"
#include "xades/XmlInit.h"

BOOL CryptEncryptXmlImpl(CRYPT_ENCRYPT_MESSAGE_PARA* pEncryptPara, DWORD cRecipientCert,
                         PCCERT_CONTEXT* rgpRecipientCert, const BYTE* pbToBeEncrypted, DWORD cbToBeEncrypted,
                         CRYPT_DATA_BLOB** ppEncryptedBlob) {
  constexpr const char* kSite = "CryptEncryptXmlImpl";
  QV_ASSERT(kSite, pEncryptPara);
  QV_ASSERT(kSite, pEncryptPara->ContentEncryptionAlgorithm.pszObjId);
  QV_ASSERT(kSite, cRecipientCert);
  QV_ASSERT(kSite, rgpRecipientCert);
  QV_ASSERT(kSite, pbToBeEncrypted);
  QV_ASSERT(kSite, ppEncryptedBlob);
  QV_TRACE(kSite, "Input parameters checked.\n");
  HRESULT _hr = libxml2_init();
  QV_CHECK_HR(kSite, _hr);
  // Both scopes last until the function is left, by return or by exception, and so cover every
  // later step.
  CXmlErrorsHandlerScope errorsHandler;
  CSecretXmlErrorsScope secretText;

  CXMLSecKeyPtrEx sessionKey;
  _hr = sessionKey.Generate(pEncryptPara->ContentEncryptionAlgorithm.pszObjId);
  QV_CHECK_HR(kSite, _hr);
  CEncXmlDoc doc;
  _hr = doc.Import(reinterpret_cast<const char*>(pbToBeEncrypted), cbToBeEncrypted);
  QV_CHECK_HR(kSite, _hr);
  _hr = doc.CreateEncDataTemplate();
  QV_CHECK_HR(kSite, _hr);
  CEncXmlCtx ctx;
  _hr = ctx.Create();
  QV_CHECK_HR(kSite, _hr);

  for (DWORD certIndex = 0; certIndex < cRecipientCert; ++certIndex) {
    if (!rgpRecipientCert[certIndex]) {
      QV_TRACE(kSite, "Assert FAILED: rgpRecipientCert[certIndex]\n");
      AtlThrow(CRYPT_E_RECIPIENT_NOT_FOUND);
    }
    // The same thumbprint names the recipient in the template and, through SetKeyName, the key in
    // the context; the two must stay equal for the key to be matched to its EncryptedKey.
    CStringA strThumbprint;
    if (!CertGetCertificateThumbprint(rgpRecipientCert[certIndex], strThumbprint)) {
      QV_TRACE(kSite, "Assert FAILED: CertGetCertificateThumbprint(rgpRecipientCert[certIndex], strThumbprint)\n");
      AtlThrow(CRYPT_E_RECIPIENT_NOT_FOUND);
    }
    _hr = doc.AddRecipientTemplate(rgpRecipientCert[certIndex]->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId,
                                   strThumbprint);
    QV_CHECK_HR(kSite, _hr);
    CXMLSecKeyPtrEx recipientKey;
    _hr = recipientKey.InitByCertificate(rgpRecipientCert[certIndex], CXMLSecKeyPtrEx::kPublicKey);
    QV_CHECK_HR(kSite, _hr);
    _hr = recipientKey.SetKeyName(strThumbprint);
    QV_CHECK_HR(kSite, _hr);
    _hr = ctx.AddRecipientKey(recipientKey);
    QV_CHECK_HR(kSite, _hr);
  }

  _hr = ctx.Encrypt(sessionKey, doc);
  QV_CHECK_HR(kSite, _hr);
  _hr = doc.ExportResult(ppEncryptedBlob);
  QV_CHECK_HR(kSite, _hr);
  return TRUE;
}
