#ifndef TESSARIN_XADES_CRYPT_ENCRYPT_XML_IMPL_H
#define TESSARIN_XADES_CRYPT_ENCRYPT_XML_IMPL_H

#include <windows.h>
#include <wincrypt.h>

// Encrypts the document (XML text, or Base64 of it) for every recipient certificate: its root element becomes an
// EncryptedData under a new GOST 28147-89 key, which travels to each recipient in an EncryptedKey. The result, in
// the form the input came in, goes to *ppEncryptedBlob (freed with XadesFreeBlob) only on success. Failures are
// thrown.
BOOL CryptEncryptXmlImpl(CRYPT_ENCRYPT_MESSAGE_PARA* pEncryptPara, DWORD cRecipientCert,
                         PCCERT_CONTEXT* rgpRecipientCert, const BYTE* pbToBeEncrypted, DWORD cbToBeEncrypted,
                         CRYPT_DATA_BLOB** ppEncryptedBlob);

#endif
