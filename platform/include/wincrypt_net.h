/* CryptoAPI: URL retrieval of CRLs and certificates (http and https only, through a URL cache in the user tree). */
#ifndef TESSARIN_WINCRYPT_NET_H
#define TESSARIN_WINCRYPT_NET_H

#include "wincrypt_base.h"

typedef void* HCRYPTASYNC;

/* Transfer errors of URL retrieval (last-error values, as WinINet numbers them) besides those of winerror.h */
#ifndef ERROR_INTERNET_CONNECTION_ABORTED
#define ERROR_INTERNET_CONNECTION_ABORTED 12030u
#endif
#ifndef ERROR_INTERNET_INVALID_CA
#define ERROR_INTERNET_INVALID_CA 12045u
#endif

/* CryptGetObjectUrl: what to look up */
#define URL_OID_CERTIFICATE_ISSUER         ((LPCSTR)(ULONG_PTR)1)
#define URL_OID_CERTIFICATE_CRL_DIST_POINT ((LPCSTR)(ULONG_PTR)2)
#define URL_OID_CERTIFICATE_OCSP           ((LPCSTR)(ULONG_PTR)13)

/* CryptRetrieveObjectByUrl: the kind of object */
#define CONTEXT_OID_CERTIFICATE ((LPCSTR)(ULONG_PTR)1)
#define CONTEXT_OID_CRL         ((LPCSTR)(ULONG_PTR)2)

/* Retrieval flags */
#define CRYPT_RETRIEVE_MULTIPLE_OBJECTS 0x00000001u
#define CRYPT_CACHE_ONLY_RETRIEVAL      0x00000002u
#define CRYPT_WIRE_ONLY_RETRIEVAL       0x00000004u
#define CRYPT_DONT_CACHE_RESULT         0x00000008u

typedef struct _CRYPT_URL_ARRAY {
  DWORD cUrl;
  LPWSTR* rgwszUrl;
} CRYPT_URL_ARRAY, *PCRYPT_URL_ARRAY;

typedef struct _CRYPT_URL_INFO {
  DWORD cbSize;
  DWORD dwSyncDeltaTime;
  DWORD cGroup;
  DWORD* rgcGroupEntry;
} CRYPT_URL_INFO, *PCRYPT_URL_INFO;

typedef struct _CRYPT_CREDENTIALS {
  DWORD cbSize;
  LPCSTR pszCredentialsOid;
  LPVOID pvCredentials;
} CRYPT_CREDENTIALS, *PCRYPT_CREDENTIALS;

typedef struct _CRYPT_RETRIEVE_AUX_INFO CRYPT_RETRIEVE_AUX_INFO, *PCRYPT_RETRIEVE_AUX_INFO;

TESSARIN_BEGIN_DECLS

/* The URLs of a certificate (pvPara: PCCERT_CONTEXT): URL_OID_CERTIFICATE_CRL_DIST_POINT gives the fullName URIs of
 * its CRL distribution points, URL_OID_CERTIFICATE_ISSUER the caIssuers and URL_OID_CERTIFICATE_OCSP the OCSP URIs of
 * its authority information access, in order. CRYPT_E_NOT_FOUND when there are none. The array is flat: pointers
 * point into the caller's buffer. */
WINPLATFORMAPI BOOL WINAPI CryptGetObjectUrl(LPCSTR pszUrlOid, LPVOID pvPara, DWORD dwFlags,
                                             PCRYPT_URL_ARRAY pUrlArray, DWORD* pcbUrlArray,
                                             PCRYPT_URL_INFO pUrlInfo, DWORD* pcbUrlInfo, LPVOID pvReserved);
/* Retrieves a CRL (CONTEXT_OID_CRL: *ppvObject is a PCCRL_CONTEXT) or a certificate (CONTEXT_OID_CERTIFICATE:
 * PCCERT_CONTEXT), DER or PEM. CRYPT_CACHE_ONLY_RETRIEVAL reads the URL cache only; otherwise the cache is tried
 * first, then the network (unless CRYPT_WIRE_ONLY_RETRIEVAL skips the cache), and what was fetched is stored in the
 * cache unless CRYPT_DONT_CACHE_RESULT. dwTimeout in milliseconds (0: 15 s) bounds each transfer. */
WINPLATFORMAPI BOOL WINAPI CryptRetrieveObjectByUrlW(LPCWSTR pszUrl, LPCSTR pszObjectOid, DWORD dwRetrievalFlags,
                                                     DWORD dwTimeout, LPVOID* ppvObject, HCRYPTASYNC hAsyncRetrieve,
                                                     PCRYPT_CREDENTIALS pCredentials, LPVOID pvVerify,
                                                     PCRYPT_RETRIEVE_AUX_INFO pAuxInfo);

TESSARIN_END_DECLS

#endif
