/* CryptoAPI: certificate chain engines, chains and chain-policy verification, with the records of the three
 * chain-policy providers of the platform (signer, time-stamp authority, OCSP responder). Layouts are those of
 * Windows x64. */
#ifndef TESSARIN_WINCRYPT_CHAIN_H
#define TESSARIN_WINCRYPT_CHAIN_H

#include "wincrypt_cert.h"

/* Chain engines */
#define HCCE_CURRENT_USER  ((HCERTCHAINENGINE)NULL)
#define HCCE_LOCAL_MACHINE ((HCERTCHAINENGINE)(ULONG_PTR)0x1)

#define CERT_CHAIN_CACHE_END_CERT            0x00000001u
#define CERT_CHAIN_THREAD_STORE_SYNC         0x00000002u
#define CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL  0x00000004u
#define CERT_CHAIN_USE_LOCAL_MACHINE_STORE   0x00000008u
#define CERT_CHAIN_ENABLE_CACHE_AUTO_UPDATE  0x00000010u
#define CERT_CHAIN_ENABLE_SHARE_STORE        0x00000020u

typedef struct _CERT_CHAIN_ENGINE_CONFIG {
  DWORD cbSize;
  HCERTSTORE hRestrictedRoot;  /* roots trusted: the system Root store, narrowed to these */
  HCERTSTORE hRestrictedTrust; /* narrows the sources of trust lists (accepted, not used) */
  HCERTSTORE hRestrictedOther; /* intermediates: the system stores, narrowed to these */
  DWORD cAdditionalStore;
  HCERTSTORE* rghAdditionalStore;
  DWORD dwFlags;
  DWORD dwUrlRetrievalTimeout; /* milliseconds; 0: the default of 15 s */
  DWORD MaximumCachedCertificates;
  DWORD CycleDetectionModulus;
  /* cbSize 80 and more */
  HCERTSTORE hExclusiveRoot; /* when given, the only trusted roots: the system Root store is not consulted */
  HCERTSTORE hExclusiveTrustedPeople;
  DWORD dwExclusiveFlags;
} CERT_CHAIN_ENGINE_CONFIG, *PCERT_CHAIN_ENGINE_CONFIG;

/* CertGetCertificateChain flags */
#define CERT_CHAIN_DISABLE_PASS1_QUALITY_FILTERING      0x00000040u
#define CERT_CHAIN_RETURN_LOWER_QUALITY_CONTEXTS        0x00000080u
#define CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE        0x00000100u
#define CERT_CHAIN_TIMESTAMP_TIME                       0x00000200u
#define CERT_CHAIN_DISABLE_AIA                          0x00002000u
#define CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT      0x08000000u
#define CERT_CHAIN_REVOCATION_CHECK_END_CERT            0x10000000u
#define CERT_CHAIN_REVOCATION_CHECK_CHAIN               0x20000000u
#define CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT  0x40000000u
#define CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY          0x80000000u

/* Requested usage */
#define USAGE_MATCH_TYPE_AND 0x00000000u
#define USAGE_MATCH_TYPE_OR  0x00000001u

typedef struct _CERT_USAGE_MATCH {
  DWORD dwType;
  CERT_ENHKEY_USAGE Usage;
} CERT_USAGE_MATCH, *PCERT_USAGE_MATCH;

typedef struct _CERT_CHAIN_PARA {
  DWORD cbSize;
  CERT_USAGE_MATCH RequestedUsage;
  /* cbSize 32 ends here */
  CERT_USAGE_MATCH RequestedIssuancePolicy;
  DWORD dwUrlRetrievalTimeout;
  BOOL fCheckRevocationFreshnessTime;
  DWORD dwRevocationFreshnessTime;
  LPFILETIME pftCacheResync;
  const void* pStrongSignPara;
  DWORD dwStrongSignFlags;
} CERT_CHAIN_PARA, *PCERT_CHAIN_PARA;

/* Trust status: errors */
#define CERT_TRUST_NO_ERROR                         0x00000000u
#define CERT_TRUST_IS_NOT_TIME_VALID                0x00000001u
#define CERT_TRUST_IS_NOT_TIME_NESTED               0x00000002u
#define CERT_TRUST_IS_REVOKED                       0x00000004u
#define CERT_TRUST_IS_NOT_SIGNATURE_VALID           0x00000008u
#define CERT_TRUST_IS_NOT_VALID_FOR_USAGE           0x00000010u
#define CERT_TRUST_IS_UNTRUSTED_ROOT                0x00000020u
#define CERT_TRUST_REVOCATION_STATUS_UNKNOWN        0x00000040u
#define CERT_TRUST_IS_CYCLIC                        0x00000080u
#define CERT_TRUST_INVALID_EXTENSION                0x00000100u
#define CERT_TRUST_INVALID_POLICY_CONSTRAINTS       0x00000200u
#define CERT_TRUST_INVALID_BASIC_CONSTRAINTS        0x00000400u
#define CERT_TRUST_INVALID_NAME_CONSTRAINTS         0x00000800u
#define CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT 0x00001000u
#define CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT  0x00002000u
#define CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT 0x00004000u
#define CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT     0x00008000u
#define CERT_TRUST_IS_PARTIAL_CHAIN                 0x00010000u
#define CERT_TRUST_CTL_IS_NOT_TIME_VALID            0x00020000u
#define CERT_TRUST_CTL_IS_NOT_SIGNATURE_VALID       0x00040000u
#define CERT_TRUST_CTL_IS_NOT_VALID_FOR_USAGE       0x00080000u
#define CERT_TRUST_HAS_WEAK_SIGNATURE               0x00100000u
#define CERT_TRUST_IS_OFFLINE_REVOCATION            0x01000000u
#define CERT_TRUST_NO_ISSUANCE_CHAIN_POLICY         0x02000000u
#define CERT_TRUST_IS_EXPLICIT_DISTRUST             0x04000000u
#define CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT   0x08000000u

/* Trust status: information */
#define CERT_TRUST_HAS_EXACT_MATCH_ISSUER           0x00000001u
#define CERT_TRUST_HAS_KEY_MATCH_ISSUER             0x00000002u
#define CERT_TRUST_HAS_NAME_MATCH_ISSUER            0x00000004u
#define CERT_TRUST_IS_SELF_SIGNED                   0x00000008u
#define CERT_TRUST_HAS_PREFERRED_ISSUER             0x00000100u
#define CERT_TRUST_HAS_ISSUANCE_CHAIN_POLICY        0x00000200u
#define CERT_TRUST_HAS_VALID_NAME_CONSTRAINTS       0x00000400u
#define CERT_TRUST_IS_PEER_TRUSTED                  0x00000800u
#define CERT_TRUST_HAS_CRL_VALIDITY_EXTENDED        0x00001000u
#define CERT_TRUST_IS_FROM_EXCLUSIVE_TRUST_STORE    0x00002000u
#define CERT_TRUST_IS_CA_TRUSTED                    0x00004000u
#define CERT_TRUST_IS_COMPLEX_CHAIN                 0x00010000u

typedef struct _CERT_TRUST_STATUS {
  DWORD dwErrorStatus;
  DWORD dwInfoStatus;
} CERT_TRUST_STATUS, *PCERT_TRUST_STATUS;

typedef struct _CERT_REVOCATION_CRL_INFO {
  DWORD cbSize;
  PCCRL_CONTEXT pBaseCrlContext;
  PCCRL_CONTEXT pDeltaCrlContext;
  PCRL_ENTRY pCrlEntry;
  BOOL fDeltaCrlEntry;
} CERT_REVOCATION_CRL_INFO, *PCERT_REVOCATION_CRL_INFO;

typedef struct _CERT_REVOCATION_INFO {
  DWORD cbSize;
  DWORD dwRevocationResult; /* 0, CRYPT_E_REVOKED, CRYPT_E_NO_REVOCATION_CHECK or CRYPT_E_REVOCATION_OFFLINE */
  LPCSTR pszRevocationOid;
  LPVOID pvOidSpecificInfo;
  BOOL fHasFreshnessTime;
  DWORD dwFreshnessTime;
  PCERT_REVOCATION_CRL_INFO pCrlInfo;
} CERT_REVOCATION_INFO, *PCERT_REVOCATION_INFO;

typedef struct _CERT_CHAIN_ELEMENT {
  DWORD cbSize;
  PCCERT_CONTEXT pCertContext;
  CERT_TRUST_STATUS TrustStatus;
  PCERT_REVOCATION_INFO pRevocationInfo; /* NULL when revocation was not checked for the element */
  PCERT_ENHKEY_USAGE pIssuanceUsage;     /* NULL: any policy */
  PCERT_ENHKEY_USAGE pApplicationUsage;  /* NULL: any usage */
  LPCWSTR pwszExtendedErrorInfo;
} CERT_CHAIN_ELEMENT, *PCERT_CHAIN_ELEMENT;
typedef const CERT_CHAIN_ELEMENT* PCCERT_CHAIN_ELEMENT;

typedef struct _CERT_SIMPLE_CHAIN {
  DWORD cbSize;
  CERT_TRUST_STATUS TrustStatus;
  DWORD cElement;
  PCERT_CHAIN_ELEMENT* rgpElement;
  void* pTrustListInfo;
  BOOL fHasRevocationFreshnessTime;
  DWORD dwRevocationFreshnessTime;
} CERT_SIMPLE_CHAIN, *PCERT_SIMPLE_CHAIN;
typedef const CERT_SIMPLE_CHAIN* PCCERT_SIMPLE_CHAIN;

typedef struct _GUID_CHAIN_ID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
} CERT_CHAIN_ID_GUID;

typedef struct _CERT_CHAIN_CONTEXT CERT_CHAIN_CONTEXT, *PCERT_CHAIN_CONTEXT;
typedef const CERT_CHAIN_CONTEXT* PCCERT_CHAIN_CONTEXT;
struct _CERT_CHAIN_CONTEXT {
  DWORD cbSize;
  CERT_TRUST_STATUS TrustStatus;
  DWORD cChain;
  PCERT_SIMPLE_CHAIN* rgpChain;
  DWORD cLowerQualityChainContext;
  PCCERT_CHAIN_CONTEXT* rgpLowerQualityChainContext;
  BOOL fHasRevocationFreshnessTime;
  DWORD dwRevocationFreshnessTime;
  DWORD dwCreateFlags;
  CERT_CHAIN_ID_GUID ChainId;
};

/* Chain policies */
#define CERT_CHAIN_POLICY_BASE              ((LPCSTR)(ULONG_PTR)1)
#define CERT_CHAIN_POLICY_BASIC_CONSTRAINTS ((LPCSTR)(ULONG_PTR)5)

#define CERT_CHAIN_POLICY_IGNORE_NOT_TIME_VALID_FLAG            0x00000001u
#define CERT_CHAIN_POLICY_IGNORE_CTL_NOT_TIME_VALID_FLAG        0x00000002u
#define CERT_CHAIN_POLICY_IGNORE_NOT_TIME_NESTED_FLAG           0x00000004u
#define CERT_CHAIN_POLICY_IGNORE_INVALID_BASIC_CONSTRAINTS_FLAG 0x00000008u
#define CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG                 0x00000010u
#define CERT_CHAIN_POLICY_IGNORE_WRONG_USAGE_FLAG               0x00000020u
#define CERT_CHAIN_POLICY_IGNORE_INVALID_NAME_FLAG              0x00000040u
#define CERT_CHAIN_POLICY_IGNORE_INVALID_POLICY_FLAG            0x00000080u
#define CERT_CHAIN_POLICY_IGNORE_END_REV_UNKNOWN_FLAG           0x00000100u
#define CERT_CHAIN_POLICY_IGNORE_CTL_SIGNER_REV_UNKNOWN_FLAG    0x00000200u
#define CERT_CHAIN_POLICY_IGNORE_CA_REV_UNKNOWN_FLAG            0x00000400u
#define CERT_CHAIN_POLICY_IGNORE_ROOT_REV_UNKNOWN_FLAG          0x00000800u
#define CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS          0x00000F00u
#define CERT_CHAIN_POLICY_IGNORE_NOT_SUPPORTED_CRITICAL_EXT_FLAG 0x00002000u

typedef struct _CERT_CHAIN_POLICY_PARA {
  DWORD cbSize;
  DWORD dwFlags;
  void* pvExtraPolicyPara;
} CERT_CHAIN_POLICY_PARA, *PCERT_CHAIN_POLICY_PARA;

typedef struct _CERT_CHAIN_POLICY_STATUS {
  DWORD cbSize;
  DWORD dwError;
  LONG lChainIndex;
  LONG lElementIndex;
  void* pvExtraPolicyStatus;
} CERT_CHAIN_POLICY_STATUS, *PCERT_CHAIN_POLICY_STATUS;

/* The platform's chain-policy providers, registered under these identifiers.
 * Every provider first applies the base policy's judgement of the chain's trust status (time validity excepted,
 * which it judges itself at its own time), then its own checks on the end certificate:
 * - signer: the key usage, when present, allows digitalSignature or nonRepudiation; every chain certificate is
 *   time-valid at the time of TESSARIN_CHAIN_POLICY_TIME_PARA (now with TESSARIN_POLICY_USE_CURRENT_TIME_FLAG or
 *   without a record);
 * - time-stamp authority: exactly one extended key usage, critical, id-kp-timeStamping; every chain certificate is
 *   time-valid at the stamp time (with TESSARIN_POLICY_STAMP_TIME_FLAG; otherwise now);
 * - OCSP responder: id-kp-OCSPSigning, time-valid at the record's time; reports id-pkix-ocsp-nocheck and, per
 *   certificate identifier, whether the responder is authorised for it (it is the issuing CA, or was issued by it).
 * The signer and time-stamp authority providers report every finding in dwError (CERT_E_EXPIRED, CERT_E_WRONG_USAGE,
 * or the base policy's code); the OCSP responder provider reports the chain's trust status in dwError and its own
 * findings in its extra status record (dwExtraError, fNoCheck, rgdwAuthorized). */
#define TESSARIN_CHAIN_POLICY_SIGNER "{6F0E2C51-3B8A-4D27-9E15-A4C7D2B80F31}"
#define TESSARIN_CHAIN_POLICY_TSA    "{A93D7E04-52C1-4F8B-B6E2-1D095C7A3E48}"
#define TESSARIN_CHAIN_POLICY_OCSP   "{2C4B9F17-E86D-4A30-8D51-F7B3062E9AC5}"

/* Flags of the three providers */
#define TESSARIN_POLICY_TRUST_POINTS_FLAG     0x00000010u /* roots are pinned by the caller: an unknown root is accepted */
#define TESSARIN_POLICY_USE_CURRENT_TIME_FLAG 0x00010000u /* judge at the current time */
#define TESSARIN_POLICY_STAMP_TIME_FLAG       0x00020000u /* the extra record carries the stamp time */

/* Extra parameter of the signer and time-stamp authority providers */
typedef struct _TESSARIN_CHAIN_POLICY_TIME_PARA {
  DWORD cbSize; /* 16 */
  FILETIME* pTime;
} TESSARIN_CHAIN_POLICY_TIME_PARA;

typedef struct _OCSP_CERT_ID {
  CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
  CRYPT_HASH_BLOB IssuerNameHash;
  CRYPT_HASH_BLOB IssuerKeyHash;
  CRYPT_INTEGER_BLOB SerialNumber; /* for the OCSP responder provider: the DER INTEGER (tag, length, value) */
} OCSP_CERT_ID, *POCSP_CERT_ID;

/* An additional judgement of whether the responder whose chain is given may answer for the identifier; when the
 * record carries one, a responder is authorised only when both the provider's own check and this function agree. */
typedef BOOL(WINAPI* PFN_TESSARIN_IS_OCSP_AUTHORIZED)(PCCERT_CHAIN_CONTEXT pResponderChain, const OCSP_CERT_ID* pCertId);

/* Extra parameter of the OCSP responder provider */
typedef struct _TESSARIN_OCSP_POLICY_PARA {
  DWORD cbSize; /* 40 */
  FILETIME* pTime;
  DWORD cCertId;
  const OCSP_CERT_ID* rgCertId;
  PFN_TESSARIN_IS_OCSP_AUTHORIZED pfnIsOcspAuthorized; /* may be NULL */
} TESSARIN_OCSP_POLICY_PARA;

/* Extra error values of the OCSP responder provider */
#define TESSARIN_OCSP_POLICY_KEY_NOT_TIME_VALID     1u
#define TESSARIN_OCSP_POLICY_KEY_NOT_TIME_VALID_CRL 2u
#define TESSARIN_OCSP_POLICY_NO_CRITICAL_EKU        4u
#define TESSARIN_OCSP_POLICY_MORE_THAN_ONE_EKU      8u
#define TESSARIN_OCSP_POLICY_WRONG_USAGE            16u
#define TESSARIN_OCSP_POLICY_KEY_USAGE_MISSING      32u
#define TESSARIN_OCSP_POLICY_OCSP_SIGNING_MISSING   64u

/* Extra status of the OCSP responder provider */
typedef struct _TESSARIN_OCSP_POLICY_STATUS {
  DWORD cbSize; /* 32 */
  DWORD dwExtraError;
  ULONGLONG qwReserved;
  BOOL fNoCheck;
  DWORD* rgdwAuthorized; /* cCertId entries, filled by the provider: non-zero when the responder is authorised */
} TESSARIN_OCSP_POLICY_STATUS;

TESSARIN_BEGIN_DECLS

WINPLATFORMAPI BOOL WINAPI CertCreateCertificateChainEngine(PCERT_CHAIN_ENGINE_CONFIG pConfig,
                                                            HCERTCHAINENGINE* phChainEngine);
WINPLATFORMAPI void WINAPI CertFreeCertificateChainEngine(HCERTCHAINENGINE hChainEngine);
/* Builds the chain of pCertContext at pTime (NULL: now) over the engine's stores and hAdditionalStore. The context
 * owns its elements' certificate contexts and stays valid after the engine is freed. */
WINPLATFORMAPI BOOL WINAPI CertGetCertificateChain(HCERTCHAINENGINE hChainEngine, PCCERT_CONTEXT pCertContext,
                                                   LPFILETIME pTime, HCERTSTORE hAdditionalStore,
                                                   PCERT_CHAIN_PARA pChainPara, DWORD dwFlags, LPVOID pvReserved,
                                                   PCCERT_CHAIN_CONTEXT* ppChainContext);
WINPLATFORMAPI PCCERT_CHAIN_CONTEXT WINAPI CertDuplicateCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext);
WINPLATFORMAPI void WINAPI CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext);
/* Any well-formed chain context is judged, also one the caller laid out itself. FALSE (with the last error) only for
 * an unknown policy identifier or missing records; the verdict is in pPolicyStatus. */
WINPLATFORMAPI BOOL WINAPI CertVerifyCertificateChainPolicy(LPCSTR pszPolicyOID, PCCERT_CHAIN_CONTEXT pChainContext,
                                                            PCERT_CHAIN_POLICY_PARA pPolicyPara,
                                                            PCERT_CHAIN_POLICY_STATUS pPolicyStatus);

TESSARIN_END_DECLS

#endif
