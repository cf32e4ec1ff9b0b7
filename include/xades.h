/* Tessarin XAdES library: XMLDSig and XAdES signatures, their verification, and XML encryption with the GOST
 * algorithms. Every function reports failure through its result and the thread's last-error value
 * (GetLastError). Everything the library hands out is released with XadesFreeBlob, XadesFreeBlobArray or
 * XadesFreeVerificationInfoArray. */
#ifndef TESSARIN_XADES_H
#define TESSARIN_XADES_H

#include <windows.h>
#include <wincrypt.h>

/* Gives the function default visibility, so it stays exported when the library is compiled with
   hidden symbols. */
#define XADESAPI __attribute__((visibility("default")))

/* Signature-type word: placement in bits 0-3, form in bits 4-15, options in bits 16-31. */
#define XML_XADES_SIGNATURE_TYPE_ENVELOPED  0x00u
/* Enveloped is zero, so no bit marks it: take the low four bits of the word and compare, rather
   than testing a flag. */
#define XML_XADES_SIGNATURE_TYPE_ENVELOPING 0x01u
#define XML_XADES_SIGNATURE_TYPE_TEMPLATE   0x02u

/* The forms are values of a field, not independent flags. XADES_T (0x050) shares no bit with
   XADES_BES (0x020), so testing the BES bit misses a T signature, while 0x5D0 contains the bits of
   0x050 and 0x7D0 adds 0x200 to 0x5D0. Mask with 0xFFF0 and compare for equality. */
#define XADES_XMLDSIG       0x000u
#define XADES_DEFAULT       0x010u
#define XADES_BES           0x020u
#define XADES_T             0x050u
#define XADES_X_LONG_TYPE_1 0x5D0u
#define XADES_A             0x7D0u

/* The options lie above the form and placement fields, so they combine by OR. Enveloping,
   X_LONG_TYPE_1 and no redundancy give 0x000105D1; masking that with 0xFFF0 gives back 0x5D0. */
#define XADES_DISABLE_REDUNDANCY         0x00010000u
#define XADES_USE_OCSP_AUTHORIZED_POLICY 0x00020000u

/* Option flags of XADES_SIGN_OPTIONS and XADES_VERIFY_PARA. */
#define XADES_FLAG_NO_TSA_CERT_REQUEST   0x01u
#define XADES_FLAG_CHECK_SIGNER_CHAIN    0x02u
#define XADES_FLAG_REQUEST_NONCE         0x04u
#define XADES_FLAG_LEGACY_CRL_RETRIEVAL  0x08u
#define XADES_FLAG_RESOLVE_ID_REFERENCES 0x10u

/* Signature policy given as an XML document in UTF-16. */
#define CADES_POLICY_XMLBLOBW 1u

/* The two DWORDs fill the first eight bytes, so the three pointers follow without padding: 8 + 3 *
   8 = 32 bytes on x64. */
typedef struct _XADES_AUTH_INFO {
  DWORD cbSize;
  DWORD dwAuthType;
  LPCWSTR wszUserName;
  LPCWSTR wszPassword;
  PCCERT_CONTEXT pClientCert;
} XADES_AUTH_INFO, *PXADES_AUTH_INFO;

/* On x64 four padding bytes follow cbSize, which puts the address at offset 8 and makes the
   structure 24 bytes long. */
typedef struct _XADES_ENDPOINT_PARA {
  DWORD cbSize;
  LPCWSTR wszAddress;
  XADES_AUTH_INFO* pAuthInfo;
} XADES_ENDPOINT_PARA, *PXADES_ENDPOINT_PARA;

/* Starts with the same members at the same offsets as XADES_ENDPOINT_PARA and then adds a proxy
   address with its own credentials, growing from 24 to 40 bytes. */
typedef struct _XADES_TSA_PARA {
  DWORD cbSize;
  LPCWSTR wszAddress;
  XADES_AUTH_INFO* pAuthInfo;
  LPCWSTR wszProxyAddress;
  XADES_AUTH_INFO* pProxyAuthInfo;
} XADES_TSA_PARA, *PXADES_TSA_PARA;

/* Two DWORDs without padding; dwFlags takes the XADES_FLAG_ bits above, combined by OR. */
typedef struct _XADES_SIGN_OPTIONS {
  DWORD cbSize;
  DWORD dwFlags;
} XADES_SIGN_OPTIONS, *PXADES_SIGN_OPTIONS;

/* Two DWORDs and seven pointer-sized members: 8 + 7 * 8 = 64 bytes. A new member belongs at the
   end, since one in the middle would move the offsets asserted below. */
typedef struct _XADES_SIGN_PARA {
  DWORD cbSize;
  /* The packed word described above: an enveloping BES signature is 0x020 | 0x01 = 0x021. */
  DWORD dwSignatureType;
  PCCERT_CONTEXT pSignerCert;
  LPCSTR szDigestMethod;
  LPCSTR szSignatureMethod;
  HCERTSTORE hAdditionalStore;
  XADES_TSA_PARA* pTsaPara;
  XADES_ENDPOINT_PARA* pOcspProxyPara;
  XADES_SIGN_OPTIONS* pSignOptions;
} XADES_SIGN_PARA, *PXADES_SIGN_PARA;

typedef struct _XML_SIGN_PARA {
  DWORD cbSize;
  XADES_SIGN_PARA* pXadesSignPara;
} XML_SIGN_PARA, *PXML_SIGN_PARA;

/* Unlike the parameter structures around it, this one calls its size member dwSize. The policy
   itself is reached through a pointer to a blob, so its length is the blob's byte count, not a
   number of UTF-16 characters. */
typedef struct _CADES_POLICY_DATA {
  DWORD dwSize;
  DWORD dwType;
  CRYPT_DATA_BLOB* pBlob;
} CADES_POLICY_DATA, *PCADES_POLICY_DATA;

/* The order of members leaves two gaps on x64: four bytes after cbSize and four after
   fDetachedSignature. The last two DWORDs share one eight-byte slot at 40 and 44, giving 48 bytes. */
typedef struct _XADES_VERIFY_PARA {
  DWORD cbSize;
  XADES_ENDPOINT_PARA* pOcspProxyPara;
  HCERTSTORE hAdditionalStore;
  /* A DWORD used as a truth value; it has the width of a BOOL, so the offset of pPolicyData does
     not depend on which of the two is used. */
  DWORD fDetachedSignature;
  CADES_POLICY_DATA* pPolicyData;
  DWORD dwSignatureType;
  DWORD dwFlags;
} XADES_VERIFY_PARA, *PXADES_VERIFY_PARA;

typedef struct _XML_VERIFY_PARA {
  DWORD cbSize;
  XADES_VERIFY_PARA* pXadesVerifyPara;
} XML_VERIFY_PARA, *PXML_VERIFY_PARA;

/* Has no size member: the count is at offset 0, and four bytes of padding put the pointer at 8. */
typedef struct _XADES_BLOB_ARRAY {
  DWORD cBlob;
  CRYPT_DATA_BLOB* rgBlob;
} XADES_BLOB_ARRAY, *PXADES_BLOB_ARRAY;

/* Three DWORDs take 12 bytes and padding rounds them up to 16, where the five pointers begin: 16 +
   5 * 8 = 56 bytes. This size is also the stride between elements of rgVerificationInfo. */
typedef struct _XADES_VERIFICATION_INFO {
  DWORD cbSize;
  DWORD dwStatus;
  DWORD dwXadesType;
  PCCERT_CONTEXT pSignerCert;
  FILETIME* pSigningTime;
  FILETIME* pReserved;
  FILETIME* pSignatureTimeStampTime;
  FILETIME* pSigAndRefsTimeStampTime;
} XADES_VERIFICATION_INFO, *PXADES_VERIFICATION_INFO;

/* As large as XADES_BLOB_ARRAY, but the count is at offset 4 behind cbSize instead of at 0. The
   two cannot stand in for each other, and each has its own release function. */
typedef struct _XADES_VERIFICATION_INFO_ARRAY {
  DWORD cbSize;
  DWORD cVerificationInfo;
  XADES_VERIFICATION_INFO* rgVerificationInfo;
} XADES_VERIFICATION_INFO_ARRAY, *PXADES_VERIFICATION_INFO_ARRAY;

TESSARIN_BEGIN_DECLS

XADESAPI BOOL WINAPI XadesIsTypeEncoded(LPCSTR pXPathString, const BYTE* pbSignedBlob, DWORD cbSignedBlob,
                                        DWORD dwXadesType, BOOL* pbResult);
XADESAPI DWORD WINAPI XadesGetSignerCount(LPCSTR pXPathString, const BYTE* pbSignedBlob, DWORD cbSignedBlob);
/* ppSignedBlob receives a blob that the library allocates, so the caller needs no first call to
   ask for the size; it goes back through XadesFreeBlob. */
XADESAPI BOOL WINAPI XadesSign(XML_SIGN_PARA* pSignPara, LPCSTR pXPathString, BOOL fDetachedSignature,
                               const BYTE* pbToBeSigned, DWORD cbToBeSigned, CRYPT_DATA_BLOB** ppSignedBlob);
/* The result is an array descriptor with its own element count, released as a whole with
   XadesFreeVerificationInfoArray. */
XADESAPI BOOL WINAPI XadesVerify(XML_VERIFY_PARA* pVerifyPara, LPCSTR pXPathString, const BYTE* pbSignedBlob,
                                 DWORD cbSignedBlob, XADES_VERIFICATION_INFO_ARRAY** ppVerificationInfo);
XADESAPI BOOL WINAPI XadesGetSigningCertId(LPCSTR pXPathString, const BYTE* pbSignedBlob, DWORD cbSignedBlob,
                                           CRYPT_DATA_BLOB** ppCertId);
XADESAPI ALG_ID WINAPI XadesGetSigningCertIdHashAlg(LPCSTR pXPathString, const BYTE* pbSignedBlob,
                                                    DWORD cbSignedBlob);
/* The certificates come as one array of blobs, which goes to XadesFreeBlobArray and not to
   XadesFreeBlob. */
XADESAPI BOOL WINAPI XadesGetCertificateValues(LPCSTR pXPathString, const BYTE* pbSignedBlob, DWORD cbSignedBlob,
                                               XADES_BLOB_ARRAY** ppCertificates);
XADESAPI BOOL WINAPI XadesFreeVerificationInfoArray(XADES_VERIFICATION_INFO_ARRAY* pVerificationInfo);
XADESAPI BOOL WINAPI XadesFreeBlob(CRYPT_DATA_BLOB* pBlob);
XADESAPI BOOL WINAPI XadesFreeBlobArray(XADES_BLOB_ARRAY* pBlobArray);
/* rgpRecipientCert points to cRecipientCert certificate contexts; the parameter structure is
   CryptoAPI's own, whose layout is checked below as well. */
XADESAPI BOOL WINAPI CryptEncryptXml(CRYPT_ENCRYPT_MESSAGE_PARA* pEncryptPara, DWORD cRecipientCert,
                                     PCCERT_CONTEXT* rgpRecipientCert, const BYTE* pbToBeEncrypted,
                                     DWORD cbToBeEncrypted, CRYPT_DATA_BLOB** ppEncryptedBlob);
XADESAPI BOOL WINAPI CryptDecryptXml(CRYPT_DECRYPT_MESSAGE_PARA* pDecryptPara, const BYTE* pbEncryptedBlob,
                                     DWORD cbEncryptedBlob, CRYPT_DATA_BLOB** ppDecryptedBlob);

TESSARIN_END_DECLS

/* The x64 layouts that hosts rely on. */
#ifdef __cplusplus
#define TESSARIN_LAYOUT(cond) static_assert(cond, #cond)
#else
#define TESSARIN_LAYOUT(cond) _Static_assert(cond, #cond)
#endif
TESSARIN_LAYOUT(sizeof(CRYPT_DATA_BLOB) == 16 && offsetof(CRYPT_DATA_BLOB, pbData) == 8);
/* The choice member and its padding take 8 bytes, then issuer and serial number follow as two
   16-byte blobs: 8 + 2 * 16 = 40. The figures assume 8-byte pointers, so a 32-bit build stops
   here. */
TESSARIN_LAYOUT(sizeof(CERT_ID) == 40 && offsetof(CERT_ID, IssuerSerialNumber.Issuer.cbData) == 8);
TESSARIN_LAYOUT(offsetof(CERT_ID, IssuerSerialNumber.Issuer.pbData) == 16);
TESSARIN_LAYOUT(offsetof(CERT_ID, IssuerSerialNumber.SerialNumber.cbData) == 24);
TESSARIN_LAYOUT(offsetof(CERT_ID, IssuerSerialNumber.SerialNumber.pbData) == 32);
TESSARIN_LAYOUT(sizeof(XADES_BLOB_ARRAY) == 16 && offsetof(XADES_BLOB_ARRAY, rgBlob) == 8);
TESSARIN_LAYOUT(sizeof(XADES_VERIFICATION_INFO_ARRAY) == 16);
TESSARIN_LAYOUT(offsetof(XADES_VERIFICATION_INFO_ARRAY, cVerificationInfo) == 4);
TESSARIN_LAYOUT(offsetof(XADES_VERIFICATION_INFO_ARRAY, rgVerificationInfo) == 8);
TESSARIN_LAYOUT(sizeof(XADES_VERIFICATION_INFO) == 56);
TESSARIN_LAYOUT(offsetof(XADES_VERIFICATION_INFO, dwStatus) == 4);
TESSARIN_LAYOUT(offsetof(XADES_VERIFICATION_INFO, dwXadesType) == 8);
TESSARIN_LAYOUT(offsetof(XADES_VERIFICATION_INFO, pSignerCert) == 16);
TESSARIN_LAYOUT(offsetof(XADES_VERIFICATION_INFO, pSigningTime) == 24);
/* Holding the reserved pointer in place keeps the two timestamp members at 40 and 48; removing it
   would shift both by eight bytes. */
TESSARIN_LAYOUT(offsetof(XADES_VERIFICATION_INFO, pReserved) == 32);
TESSARIN_LAYOUT(offsetof(XADES_VERIFICATION_INFO, pSignatureTimeStampTime) == 40);
TESSARIN_LAYOUT(offsetof(XADES_VERIFICATION_INFO, pSigAndRefsTimeStampTime) == 48);
TESSARIN_LAYOUT(sizeof(XML_SIGN_PARA) == 16 && offsetof(XML_SIGN_PARA, pXadesSignPara) == 8);
TESSARIN_LAYOUT(sizeof(XADES_SIGN_PARA) == 64 && offsetof(XADES_SIGN_PARA, dwSignatureType) == 4);
TESSARIN_LAYOUT(offsetof(XADES_SIGN_PARA, pSignerCert) == 8 && offsetof(XADES_SIGN_PARA, szDigestMethod) == 16);
TESSARIN_LAYOUT(offsetof(XADES_SIGN_PARA, szSignatureMethod) == 24);
TESSARIN_LAYOUT(offsetof(XADES_SIGN_PARA, hAdditionalStore) == 32 && offsetof(XADES_SIGN_PARA, pTsaPara) == 40);
TESSARIN_LAYOUT(offsetof(XADES_SIGN_PARA, pOcspProxyPara) == 48 && offsetof(XADES_SIGN_PARA, pSignOptions) == 56);
TESSARIN_LAYOUT(sizeof(XADES_TSA_PARA) == 40 && offsetof(XADES_TSA_PARA, wszAddress) == 8);
TESSARIN_LAYOUT(offsetof(XADES_TSA_PARA, pAuthInfo) == 16 && offsetof(XADES_TSA_PARA, wszProxyAddress) == 24);
TESSARIN_LAYOUT(offsetof(XADES_TSA_PARA, pProxyAuthInfo) == 32);
TESSARIN_LAYOUT(sizeof(XADES_ENDPOINT_PARA) == 24 && offsetof(XADES_ENDPOINT_PARA, wszAddress) == 8);
TESSARIN_LAYOUT(offsetof(XADES_ENDPOINT_PARA, pAuthInfo) == 16);
TESSARIN_LAYOUT(sizeof(XADES_AUTH_INFO) == 32 && offsetof(XADES_AUTH_INFO, dwAuthType) == 4);
TESSARIN_LAYOUT(offsetof(XADES_AUTH_INFO, wszUserName) == 8 && offsetof(XADES_AUTH_INFO, wszPassword) == 16);
TESSARIN_LAYOUT(offsetof(XADES_AUTH_INFO, pClientCert) == 24);
TESSARIN_LAYOUT(sizeof(XADES_SIGN_OPTIONS) == 8 && offsetof(XADES_SIGN_OPTIONS, dwFlags) == 4);
TESSARIN_LAYOUT(sizeof(XML_VERIFY_PARA) == 16 && offsetof(XML_VERIFY_PARA, pXadesVerifyPara) == 8);
TESSARIN_LAYOUT(sizeof(XADES_VERIFY_PARA) == 48 && offsetof(XADES_VERIFY_PARA, pOcspProxyPara) == 8);
TESSARIN_LAYOUT(offsetof(XADES_VERIFY_PARA, hAdditionalStore) == 16);
TESSARIN_LAYOUT(offsetof(XADES_VERIFY_PARA, fDetachedSignature) == 24);
TESSARIN_LAYOUT(offsetof(XADES_VERIFY_PARA, pPolicyData) == 32);
TESSARIN_LAYOUT(offsetof(XADES_VERIFY_PARA, dwSignatureType) == 40 && offsetof(XADES_VERIFY_PARA, dwFlags) == 44);
TESSARIN_LAYOUT(sizeof(CADES_POLICY_DATA) == 16 && offsetof(CADES_POLICY_DATA, pBlob) == 8);
/* Two DWORDs and the provider handle come before the algorithm, whose first member is the OID
   pointer, hence 16. */
TESSARIN_LAYOUT(offsetof(CRYPT_ENCRYPT_MESSAGE_PARA, ContentEncryptionAlgorithm.pszObjId) == 16);
TESSARIN_LAYOUT(offsetof(CRYPT_DECRYPT_MESSAGE_PARA, cCertStore) == 8);
TESSARIN_LAYOUT(offsetof(CRYPT_DECRYPT_MESSAGE_PARA, rghCertStore) == 16);
#undef TESSARIN_LAYOUT

#endif
