/* CryptoAPI core types shared by every part of the crypt32 and advapi32 stand-ins: blobs, algorithm identifiers,
 * certificate and CRL contexts, certificate identifiers, message parameters and the Base64/hex converters.
 * Layouts are those of Windows x64. */
#ifndef TESSARIN_WINCRYPT_BASE_H
#define TESSARIN_WINCRYPT_BASE_H

#include "windows.h"

typedef uint32_t ALG_ID;
/* The handles from here to NCRYPT_KEY_HANDLE are integers of pointer width, and they all alias one
   type. The compiler therefore cannot catch a hash handle passed where a key handle is wanted. */
typedef ULONG_PTR HCRYPTPROV;
typedef ULONG_PTR HCRYPTKEY;
typedef ULONG_PTR HCRYPTHASH;
typedef ULONG_PTR HCRYPTPROV_LEGACY;
typedef ULONG_PTR HCRYPTPROV_OR_NCRYPT_KEY_HANDLE;
typedef ULONG_PTR NCRYPT_KEY_HANDLE;
/* These handles are plain void*, so a store handed to a message parameter compiles without a
   diagnostic. Check the parameter's declared name when changing a call. */
typedef void* HCERTSTORE;
typedef void* HCRYPTMSG;
typedef void* HCERTCHAINENGINE;
typedef void* HCRYPTOIDFUNCSET;
typedef void* HCRYPTOIDFUNCADDR;

/* One struct lies behind all the blob names, so a name tells the reader what the bytes mean but
   gives no type checking. On x64 four padding bytes follow cbData, which puts pbData at offset 8
   and makes the size 16. Compare two blobs by length and then content, because comparing the raw
   structs would compare addresses and padding. */
typedef struct _CRYPTOAPI_BLOB {
  DWORD cbData;
  BYTE* pbData;
} CRYPT_INTEGER_BLOB, *PCRYPT_INTEGER_BLOB, CRYPT_UINT_BLOB, *PCRYPT_UINT_BLOB, CRYPT_OBJID_BLOB,
    *PCRYPT_OBJID_BLOB, CERT_NAME_BLOB, *PCERT_NAME_BLOB, CERT_RDN_VALUE_BLOB, *PCERT_RDN_VALUE_BLOB, CERT_BLOB,
    *PCERT_BLOB, CRL_BLOB, *PCRL_BLOB, DATA_BLOB, *PDATA_BLOB, CRYPT_DATA_BLOB, *PCRYPT_DATA_BLOB, CRYPT_HASH_BLOB,
    *PCRYPT_HASH_BLOB, CRYPT_DIGEST_BLOB, *PCRYPT_DIGEST_BLOB, CRYPT_DER_BLOB, *PCRYPT_DER_BLOB, CRYPT_ATTR_BLOB,
    *PCRYPT_ATTR_BLOB;

typedef struct _CRYPT_ALGORITHM_IDENTIFIER {
  LPSTR pszObjId;
  CRYPT_OBJID_BLOB Parameters;
} CRYPT_ALGORITHM_IDENTIFIER, *PCRYPT_ALGORITHM_IDENTIFIER;

typedef struct _CRYPT_BIT_BLOB {
  DWORD cbData;
  BYTE* pbData;
  /* Counts the low-order bits of the last byte that are not part of the string. A 9-bit string has
     cbData 2 and cUnusedBits 7, so its length in bits is 2 * 8 - 7 = 9. */
  DWORD cUnusedBits;
} CRYPT_BIT_BLOB, *PCRYPT_BIT_BLOB;

typedef struct _CERT_PUBLIC_KEY_INFO {
  CRYPT_ALGORITHM_IDENTIFIER Algorithm;
  CRYPT_BIT_BLOB PublicKey;
} CERT_PUBLIC_KEY_INFO, *PCERT_PUBLIC_KEY_INFO;

typedef struct _CERT_EXTENSION {
  LPSTR pszObjId;
  BOOL fCritical;
  CRYPT_OBJID_BLOB Value;
} CERT_EXTENSION, *PCERT_EXTENSION;
typedef const CERT_EXTENSION* PCCERT_EXTENSION;

typedef struct _CERT_INFO {
  /* Zero-based, so a version 3 certificate holds 2 here. */
  DWORD dwVersion;
  CRYPT_INTEGER_BLOB SerialNumber; /* least significant byte first */
  CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
  CERT_NAME_BLOB Issuer;
  FILETIME NotBefore;
  FILETIME NotAfter;
  CERT_NAME_BLOB Subject;
  CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
  CRYPT_BIT_BLOB IssuerUniqueId;
  CRYPT_BIT_BLOB SubjectUniqueId;
  DWORD cExtension;
  PCERT_EXTENSION rgExtension;
} CERT_INFO, *PCERT_INFO;

/* Holds the same certificate twice, as its encoded bytes and as a decoded view. Signatures and
   hashes cover the encoded bytes, so a change to pCertInfo alone would leave the two disagreeing. */
typedef struct _CERT_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;
  DWORD cbCertEncoded;
  PCERT_INFO pCertInfo;
  HCERTSTORE hCertStore;
} CERT_CONTEXT, *PCERT_CONTEXT;
/* The const covers the context's own fields, not the memory they point to. The compiler still lets
   a caller write through pbCertEncoded or pCertInfo, although contexts are shared and must be
   treated as read-only. */
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

typedef struct _CRL_ENTRY {
  /* Uses the byte order of CERT_INFO.SerialNumber, so the two can be compared directly when
     looking for a revoked certificate. */
  CRYPT_INTEGER_BLOB SerialNumber;
  FILETIME RevocationDate;
  DWORD cExtension;
  PCERT_EXTENSION rgExtension;
} CRL_ENTRY, *PCRL_ENTRY;

typedef struct _CRL_INFO {
  DWORD dwVersion;
  CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
  CERT_NAME_BLOB Issuer;
  FILETIME ThisUpdate;
  FILETIME NextUpdate;
  DWORD cCRLEntry;
  PCRL_ENTRY rgCRLEntry;
  DWORD cExtension;
  PCERT_EXTENSION rgExtension;
} CRL_INFO, *PCRL_INFO;

typedef struct _CRL_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCrlEncoded;
  DWORD cbCrlEncoded;
  PCRL_INFO pCrlInfo;
  HCERTSTORE hCertStore;
} CRL_CONTEXT, *PCRL_CONTEXT;
typedef const CRL_CONTEXT* PCCRL_CONTEXT;

typedef struct _CERT_ISSUER_SERIAL_NUMBER {
  CERT_NAME_BLOB Issuer;
  CRYPT_INTEGER_BLOB SerialNumber;
} CERT_ISSUER_SERIAL_NUMBER, *PCERT_ISSUER_SERIAL_NUMBER;

#define CERT_ID_ISSUER_SERIAL_NUMBER 1u
#define CERT_ID_KEY_IDENTIFIER       2u
#define CERT_ID_SHA1_HASH            3u

typedef struct _CERT_ID {
  /* Selects the union member that may be read: 1 for IssuerSerialNumber, 2 for KeyId, 3 for
     HashId. KeyId and HashId share type and storage, so a wrong choice between them yields
     plausible bytes with the wrong meaning. */
  DWORD dwIdChoice;
  union {
    CERT_ISSUER_SERIAL_NUMBER IssuerSerialNumber;
    CRYPT_HASH_BLOB KeyId;
    CRYPT_HASH_BLOB HashId;
  };
} CERT_ID, *PCERT_ID;
typedef const CERT_ID* PCCERT_ID;

typedef struct _CRYPT_ENCRYPT_MESSAGE_PARA {
  DWORD cbSize;
  DWORD dwMsgEncodingType;
  HCRYPTPROV_LEGACY hCryptProv;
  CRYPT_ALGORITHM_IDENTIFIER ContentEncryptionAlgorithm;
  void* pvEncryptionAuxInfo;
  DWORD dwFlags;
  DWORD dwInnerContentType;
} CRYPT_ENCRYPT_MESSAGE_PARA, *PCRYPT_ENCRYPT_MESSAGE_PARA;

typedef struct _CRYPT_DECRYPT_MESSAGE_PARA {
  DWORD cbSize;
  DWORD dwMsgAndCertEncodingType;
  DWORD cCertStore;
  HCERTSTORE* rghCertStore;
  DWORD dwFlags;
} CRYPT_DECRYPT_MESSAGE_PARA, *PCRYPT_DECRYPT_MESSAGE_PARA;

/* Certificate encodings occupy the low 16 bits and message encodings the high 16, so one DWORD
   carries both: X509_ASN_ENCODING | PKCS_7_ASN_ENCODING is 0x00010001. */
#define CRYPT_ASN_ENCODING  0x00000001u
#define CRYPT_NDR_ENCODING  0x00000002u
#define X509_ASN_ENCODING   0x00000001u
#define X509_NDR_ENCODING   0x00000002u
#define PKCS_7_ASN_ENCODING 0x00010000u
#define PKCS_7_NDR_ENCODING 0x00020000u

/* CryptStringToBinary / CryptBinaryToString formats and flags */
#define CRYPT_STRING_BASE64HEADER        0x00000000u
/* The formats are numbers, not bits: 3 is a format of its own and not 1 | 2. Strip the flags and
   compare for equality. Zero is also a format, so passing a flag alone selects BASE64HEADER. */
#define CRYPT_STRING_BASE64              0x00000001u
#define CRYPT_STRING_BINARY              0x00000002u
#define CRYPT_STRING_BASE64REQUESTHEADER 0x00000003u
#define CRYPT_STRING_HEX                 0x00000004u
#define CRYPT_STRING_HEXASCII            0x00000005u
#define CRYPT_STRING_BASE64_ANY          0x00000006u
#define CRYPT_STRING_ANY                 0x00000007u
#define CRYPT_STRING_HEX_ANY             0x00000008u
#define CRYPT_STRING_BASE64X509CRLHEADER 0x00000009u
#define CRYPT_STRING_HEXADDR             0x0000000Au
#define CRYPT_STRING_HEXASCIIADDR        0x0000000Bu
#define CRYPT_STRING_HEXRAW              0x0000000Cu
/* The modifiers use the top three bits, clear of the format numbers. Base64 without line breaks is
   0x40000001. */
#define CRYPT_STRING_STRICT              0x20000000u
#define CRYPT_STRING_NOCRLF              0x40000000u
#define CRYPT_STRING_NOCR                0x80000000u

TESSARIN_BEGIN_DECLS

WINPLATFORMAPI BOOL WINAPI CryptStringToBinaryA(LPCSTR pszString, DWORD cchString, DWORD dwFlags, BYTE* pbBinary,
                                                DWORD* pcbBinary, DWORD* pdwSkip, DWORD* pdwFlags);
/* Without a buffer, *pcchString receives the size including the terminator; after a conversion it
   holds the length without it. Three bytes as Base64 with NOCRLF give 5 and then 4. */
WINPLATFORMAPI BOOL WINAPI CryptBinaryToStringA(const BYTE* pbBinary, DWORD cbBinary, DWORD dwFlags, LPSTR pszString,
                                                DWORD* pcchString);

TESSARIN_END_DECLS

#endif
