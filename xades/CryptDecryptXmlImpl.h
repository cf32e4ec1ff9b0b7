#ifndef TESSARIN_XADES_CRYPT_DECRYPT_XML_IMPL_H
#define TESSARIN_XADES_CRYPT_DECRYPT_XML_IMPL_H

#include <windows.h>
#include <wincrypt.h>

// Decrypts the document's EncryptedData in place with the private key of a recipient whose certificate is in the
// current user's personal store (the caller's stores are searched for certificates). The result, in the form the
// input came in, goes to *ppDecryptedBlob (freed with XadesFreeBlob) only on success. Failures are thrown.
BOOL CryptDecryptXmlImpl(CRYPT_DECRYPT_MESSAGE_PARA* pDecryptPara, const BYTE* pbEncryptedBlob,
                         DWORD cbEncryptedBlob, CRYPT_DATA_BLOB** ppDecryptedBlob);

#endif
