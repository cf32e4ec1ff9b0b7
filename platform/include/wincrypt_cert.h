/* CryptoAPI: Certificates, CRLs, stores, properties, names, encoding and decoding, OID information, PFX import.
 * Layouts are those of Windows x64. */
#ifndef TESSARIN_WINCRYPT_CERT_H
#define TESSARIN_WINCRYPT_CERT_H

#include "wincrypt_base.h"

/* ---- Key provider information (CERT_KEY_PROV_INFO_PROP_ID) and key context (CERT_KEY_CONTEXT_PROP_ID) ---- */
typedef struct _CRYPT_KEY_PROV_PARAM {
  /* Here pbData comes before the length, the reverse of the blob structs, so a parameter cannot be
     cast to a blob. */
  DWORD dwParam;
  BYTE* pbData;
  DWORD cbData;
  DWORD dwFlags;
} CRYPT_KEY_PROV_PARAM, *PCRYPT_KEY_PROV_PARAM;

/* Tells where a private key is kept and contains no key material. When read as a property, the
   strings and parameters follow the struct in the same buffer and its pointers refer into that
   buffer. Size the buffer from the call rather than from sizeof, and do not copy the struct alone
   to keep it. */
typedef struct _CRYPT_KEY_PROV_INFO {
  LPWSTR pwszContainerName;
  LPWSTR pwszProvName;
  DWORD dwProvType;
  DWORD dwFlags; /* CRYPT_MACHINE_KEYSET, CERT_SET_KEY_CONTEXT_PROP_ID */
  DWORD cProvParam;
  PCRYPT_KEY_PROV_PARAM rgProvParam;
  DWORD dwKeySpec;
} CRYPT_KEY_PROV_INFO, *PCRYPT_KEY_PROV_INFO;

/* Shares its value with the next name. Both are for CRYPT_KEY_PROV_INFO.dwFlags. */
#define CERT_SET_KEY_PROV_HANDLE_PROP_ID 0x00000001u
#define CERT_SET_KEY_CONTEXT_PROP_ID     0x00000001u

/* Both union members have pointer width, so nothing in the handle shows which kind it is.
   dwKeySpec has to be read first, because the two kinds are used and released by different
   function families. Set cbSize to the struct's size before passing it in. */
typedef struct _CERT_KEY_CONTEXT {
  DWORD cbSize;
  union {
    HCRYPTPROV hCryptProv;
    NCRYPT_KEY_HANDLE hNCryptKey;
  };
  DWORD dwKeySpec;
} CERT_KEY_CONTEXT, *PCERT_KEY_CONTEXT;

/* ---- Names ---- */
typedef struct _CERT_RDN_ATTR {
  LPSTR pszObjId;
  /* One of the CERT_RDN_* string types below. It governs how Value is read: cbData counts bytes,
     so a BMP string of three characters has cbData 6. */
  DWORD dwValueType;
  CERT_RDN_VALUE_BLOB Value;
} CERT_RDN_ATTR, *PCERT_RDN_ATTR;

/* One level of a name, which may carry several attributes at once. Code that reads just
   rgRDNAttr[0] misses the rest of a multi-valued level. */
typedef struct _CERT_RDN {
  DWORD cRDNAttr;
  PCERT_RDN_ATTR rgRDNAttr;
} CERT_RDN, *PCERT_RDN;

/* Levels appear in encoded order. For a name encoded as C=x, then O=y+CN=z, cRDN is 2, the first
   level has one attribute and the second has two. */
typedef struct _CERT_NAME_INFO {
  DWORD cRDN;
  PCERT_RDN rgRDN;
} CERT_NAME_INFO, *PCERT_NAME_INFO;

#define CERT_RDN_ANY_TYPE         0u
#define CERT_RDN_ENCODED_BLOB     1u
#define CERT_RDN_OCTET_STRING     2u
#define CERT_RDN_NUMERIC_STRING   3u
#define CERT_RDN_PRINTABLE_STRING 4u
#define CERT_RDN_TELETEX_STRING   5u
/* Same value as CERT_RDN_TELETEX_STRING, so a switch can have a case for just one of the two
   names. */
#define CERT_RDN_T61_STRING       5u
#define CERT_RDN_VIDEOTEX_STRING  6u
#define CERT_RDN_IA5_STRING       7u
#define CERT_RDN_GRAPHIC_STRING   8u
#define CERT_RDN_VISIBLE_STRING   9u
#define CERT_RDN_GENERAL_STRING   10u
#define CERT_RDN_UNIVERSAL_STRING 11u
#define CERT_RDN_BMP_STRING       12u
#define CERT_RDN_UTF8_STRING      13u

/* CertNameToStr / CertStrToName string types and flags */
#define CERT_SIMPLE_NAME_STR 1u
/* String types are numbers in the low bits, with the flags ORed in from 0x00010000 upwards. Type 3
   is not type 1 plus type 2, so mask the flags off and compare for equality. X.500 form in reverse
   order is 0x02000003. */
#define CERT_OID_NAME_STR    2u
#define CERT_X500_NAME_STR   3u
#define CERT_XML_NAME_STR    4u
#define CERT_NAME_STR_SEMICOLON_FLAG         0x40000000u
#define CERT_NAME_STR_NO_PLUS_FLAG           0x20000000u
#define CERT_NAME_STR_NO_QUOTING_FLAG        0x10000000u
#define CERT_NAME_STR_CRLF_FLAG              0x08000000u
#define CERT_NAME_STR_COMMA_FLAG             0x04000000u
/* Turns round the order of the levels. A name encoded as C, O, CN is then written with CN first. A
   string made with this flag has to be parsed with it as well, or the encoded name comes out
   reversed and no longer matches the original bytes. */
#define CERT_NAME_STR_REVERSE_FLAG           0x02000000u
#define CERT_NAME_STR_FORWARD_FLAG           0x01000000u
#define CERT_NAME_STR_DISABLE_IE4_UTF8_FLAG  0x00010000u
#define CERT_NAME_STR_ENABLE_T61_UNICODE_FLAG 0x00020000u
#define CERT_NAME_STR_ENABLE_UTF8_UNICODE_FLAG 0x00040000u
#define CERT_NAME_STR_FORCE_UTF8_DIR_STR_FLAG 0x00080000u

/* CertGetNameString types and flags */
#define CERT_NAME_EMAIL_TYPE            1u
#define CERT_NAME_RDN_TYPE              2u
#define CERT_NAME_ATTR_TYPE             3u
#define CERT_NAME_SIMPLE_DISPLAY_TYPE   4u
#define CERT_NAME_FRIENDLY_DISPLAY_TYPE 5u
#define CERT_NAME_DNS_TYPE              6u
#define CERT_NAME_URL_TYPE              7u
#define CERT_NAME_UPN_TYPE              8u
/* Goes into dwFlags, not dwType, so sharing the value 1 with CERT_NAME_EMAIL_TYPE does no harm. It
   switches the lookup from the subject's name to the issuer's. */
#define CERT_NAME_ISSUER_FLAG           0x00000001u
/* The same bit as CERT_NAME_STR_DISABLE_IE4_UTF8_FLAG, so the two must stay equal if either is
   changed. */
#define CERT_NAME_DISABLE_IE4_UTF8_FLAG 0x00010000u

/* ---- Attributes ---- */
typedef struct _CRYPT_ATTRIBUTE {
  LPSTR pszObjId;
  /* An attribute may hold several values under one identifier. Each rgValue entry is a separately
     encoded value that still needs decoding according to pszObjId. */
  DWORD cValue;
  PCRYPT_ATTR_BLOB rgValue;
} CRYPT_ATTRIBUTE, *PCRYPT_ATTRIBUTE;

typedef struct _CRYPT_ATTRIBUTES {
  DWORD cAttr;
  PCRYPT_ATTRIBUTE rgAttr;
} CRYPT_ATTRIBUTES, *PCRYPT_ATTRIBUTES;

/* An array of pointers to OID strings, not one joined string. A decoded list arrives as one block
   holding the struct, the array and the strings, so a single free of the block releases
   everything. */
typedef struct _CTL_USAGE {
  DWORD cUsageIdentifier;
  LPSTR* rgpszUsageIdentifier;
} CTL_USAGE, *PCTL_USAGE, CERT_ENHKEY_USAGE, *PCERT_ENHKEY_USAGE;

typedef struct _CERT_EXTENSIONS {
  DWORD cExtension;
  PCERT_EXTENSION rgExtension;
} CERT_EXTENSIONS, *PCERT_EXTENSIONS;

typedef struct _CRYPT_SEQUENCE_OF_ANY {
  DWORD cValue;
  /* Each entry is a complete encoded element with its tag and length, left undecoded because the
     element types are not known in advance. */
  PCRYPT_DER_BLOB rgValue;
} CRYPT_SEQUENCE_OF_ANY, *PCRYPT_SEQUENCE_OF_ANY;

/* ---- OID information ---- */
typedef struct _CRYPT_OID_INFO {
  DWORD cbSize;
  LPCSTR pszOID;
  LPCWSTR pwszName;
  DWORD dwGroupId;
  /* dwGroupId decides which name applies. The algorithm groups use Algid, while the RDN attribute
     group uses dwLength. All three share the same four bytes, so reading the wrong name returns a
     number without any error. */
  union {
    DWORD dwValue;
    ALG_ID Algid;
    DWORD dwLength;
  };
  /* In the signature group this is an array of DWORDs: the public-key ALG_ID at byte 0 and the
     CRYPT_OID_* flags at byte 4. Check that cbData is at least 8 before reading the flags. */
  CRYPT_DATA_BLOB ExtraInfo;
  LPCWSTR pwszCNGAlgid;
  LPCWSTR pwszCNGExtraAlgid;
} CRYPT_OID_INFO, *PCRYPT_OID_INFO;
/* Lookups hand out pointers of this type to shared table entries. The caller neither changes nor
   frees them. */
typedef const CRYPT_OID_INFO CCRYPT_OID_INFO, *PCCRYPT_OID_INFO;

/* Returning FALSE ends the enumeration early. pvArg is passed through from CryptEnumOIDInfo, which
   lets the callback collect results without globals. */
typedef BOOL(WINAPI* PFN_CRYPT_ENUM_OID_INFO)(PCCRYPT_OID_INFO pInfo, void* pvArg);

#define CRYPT_HASH_ALG_OID_GROUP_ID      1u
#define CRYPT_ENCRYPT_ALG_OID_GROUP_ID   2u
#define CRYPT_PUBKEY_ALG_OID_GROUP_ID    3u
#define CRYPT_SIGN_ALG_OID_GROUP_ID      4u
#define CRYPT_RDN_ATTR_OID_GROUP_ID      5u
#define CRYPT_EXT_OR_ATTR_OID_GROUP_ID   6u
#define CRYPT_ENHKEY_USAGE_OID_GROUP_ID  7u
#define CRYPT_POLICY_OID_GROUP_ID        8u
#define CRYPT_TEMPLATE_OID_GROUP_ID      9u
#define CRYPT_KDF_OID_GROUP_ID           10u
/* Equals the highest group number above and has to move with it when a group is added. Group 0 is
   left free because a lookup uses it to mean all groups. */
#define CRYPT_LAST_OID_GROUP_ID          10u

/* The key type determines what pvKey points to: a narrow string for an OID, a wide string for a
   name or CNG identifier, an ALG_ID for ALGID_KEY, and a pair (hash first, then public key) for
   the two sign keys. pvKey is void*, so a mismatch compiles and is misread at run time. */
#define CRYPT_OID_INFO_OID_KEY           1u
#define CRYPT_OID_INFO_NAME_KEY          2u
#define CRYPT_OID_INFO_ALGID_KEY         3u
#define CRYPT_OID_INFO_SIGN_KEY          4u
#define CRYPT_OID_INFO_CNG_ALGID_KEY     5u
#define CRYPT_OID_INFO_CNG_SIGN_KEY      6u
#define CRYPT_OID_INFO_OID_KEY_FLAGS_MASK 0xFFFF0000u
/* This flag and the next are ORed into dwGroupId, not into the key type. Group numbers end at 10,
   so the high bits are free: the hash group without a directory search is 0x80000001. */
#define CRYPT_OID_PREFER_CNG_ALGID_FLAG  0x40000000u
#define CRYPT_OID_DISABLE_SEARCH_DS_FLAG 0x80000000u

/* Sign-group ExtraInfo flags (after the public-key ALG_ID) */
#define CRYPT_OID_INHIBIT_SIGNATURE_FORMAT_FLAG 0x1u
#define CRYPT_OID_USE_PUBKEY_PARA_FOR_PKCS7_FLAG 0x2u
#define CRYPT_OID_NO_NULL_ALGORITHM_PARA_FLAG   0x4u

/* ---- Encoding and decoding ----
 * X509_NAME (7), X509_EXTENSIONS (5) and PKCS7_SIGNER_INFO (500) are not defined as macros: those names are
 * OpenSSL types, which the platform's sources use alongside. Pass the numbers, or szOID strings, instead. */
#define X509_CERT                    ((LPCSTR)1)
/* These structure types are small integers in pointer clothing, and they share their parameter
   with real OID strings. Code receiving one must check that the value is at most 0xFFFF before
   treating it as text, because dereferencing (LPCSTR)14 would crash. */
#define X509_CERT_TO_BE_SIGNED       ((LPCSTR)2)
#define X509_CERT_CRL_TO_BE_SIGNED   ((LPCSTR)3)
#define X509_PUBLIC_KEY_INFO         ((LPCSTR)8)
#define X509_KEY_USAGE               ((LPCSTR)14)
#define PKCS_UTC_TIME                ((LPCSTR)17)
/* Differs from the plain name type in the attribute values: they decode to wide strings, so
   Value.pbData points to WCHARs and not to the encoded characters. */
#define X509_UNICODE_NAME            ((LPCSTR)20)
#define PKCS_ATTRIBUTE               ((LPCSTR)22)
#define X509_OCTET_STRING            ((LPCSTR)25)
#define X509_BITS                    ((LPCSTR)26)
/* Converts to a single int, so it cannot hold a typical certificate serial number. Use
   X509_MULTI_BYTE_INTEGER for those. */
#define X509_INTEGER                 ((LPCSTR)27)
#define X509_MULTI_BYTE_INTEGER      ((LPCSTR)28)
#define X509_ENUMERATED              ((LPCSTR)29)
#define X509_CRL_REASON_CODE         X509_ENUMERATED
/* Works with a FILETIME and picks the encoding by year: two-digit UTC time from 1950 to 2049,
   generalized time outside that span. PKCS_UTC_TIME covers just the first form. */
#define X509_CHOICE_OF_TIME          ((LPCSTR)30)
#define X509_SEQUENCE_OF_ANY         ((LPCSTR)34)
#define X509_ENHANCED_KEY_USAGE      ((LPCSTR)36)
/* The unsigned companion of X509_MULTI_BYTE_INTEGER. An encoded value of 00 80 decodes to the
   single byte 80, because the zero that keeps the number positive is not part of its magnitude. */
#define X509_MULTI_BYTE_UINT         ((LPCSTR)38)
#define PKCS_ATTRIBUTES              ((LPCSTR)48)
/* Its signer is identified by a CERT_ID, which allows a key identifier as well as issuer and
   serial number. Check dwIdChoice before reading either. */
#define CMS_SIGNER_INFO              ((LPCSTR)501)

#define szOID_KEY_USAGE               "2.5.29.15"
#define szOID_SUBJECT_KEY_IDENTIFIER  "2.5.29.14"
#define szOID_SUBJECT_ALT_NAME2       "2.5.29.17"
#define szOID_BASIC_CONSTRAINTS2      "2.5.29.19"
#define szOID_CRL_NUMBER              "2.5.29.20"
#define szOID_CRL_REASON_CODE         "2.5.29.21"
#define szOID_DELTA_CRL_INDICATOR     "2.5.29.27"
#define szOID_ISSUING_DIST_POINT      "2.5.29.28"
#define szOID_CRL_DIST_POINTS         "2.5.29.31"
#define szOID_AUTHORITY_KEY_IDENTIFIER2 "2.5.29.35"
#define szOID_ENHANCED_KEY_USAGE      "2.5.29.37"
#define szOID_AUTHORITY_INFO_ACCESS   "1.3.6.1.5.5.7.1.1"
#define szOID_PKIX_KP_TIMESTAMP_SIGNING "1.3.6.1.5.5.7.3.8"
#define szOID_PKIX_KP_OCSP_SIGNING    "1.3.6.1.5.5.7.3.9"
#define szOID_PKIX_OCSP_NOCHECK       "1.3.6.1.5.5.7.48.1.5"
#define szOID_COMMON_NAME             "2.5.4.3"
#define szOID_RSA_RSA                 "1.2.840.113549.1.1.1"
/* This OID and the next name a hash and a signature algorithm together. The plain digests further
   down have OIDs of their own, so a signature OID cannot be passed where a digest OID is expected. */
#define szOID_RSA_SHA1RSA             "1.2.840.113549.1.1.5"
#define szOID_RSA_SHA256RSA           "1.2.840.113549.1.1.11"
#define szOID_RSA_emailAddr           "1.2.840.113549.1.9.1"
#define szOID_X957_DSA                "1.2.840.10040.4.1"
#define szOID_OIWSEC_sha1             "1.3.14.3.2.26"
#define szOID_NIST_sha256             "2.16.840.1.101.3.4.2.1"
#define szOID_GOST_R3411_94_R3410_2001  "1.2.643.2.2.3"
#define szOID_GOST_R3411_12_256_R3410   "1.2.643.7.1.1.3.2"
#define szOID_GOST_R3411_12_512_R3410   "1.2.643.7.1.1.3.3"

#define CRYPT_ENCODE_NO_SIGNATURE_BYTE_REVERSAL_FLAG 0x8u
/* Changes the meaning of the output argument: pvEncoded becomes the address of a pointer that
   receives a new block. Free that block with LocalFree unless the encode parameters supply an
   allocator. */
#define CRYPT_ENCODE_ALLOC_FLAG                      0x8000u
/* Lets decoded pointers refer straight into pbEncoded instead of copying. The encoded buffer must
   then stay unchanged and allocated for as long as the decoded struct is in use. */
#define CRYPT_DECODE_NOCOPY_FLAG                     0x1u
#define CRYPT_DECODE_TO_BE_SIGNED_FLAG               0x2u
#define CRYPT_DECODE_SHARE_OID_STRING_FLAG           0x4u
#define CRYPT_DECODE_NO_SIGNATURE_BYTE_REVERSAL_FLAG 0x8u
/* Has the value of CRYPT_ENCODE_ALLOC_FLAG and the same effect on pvStructInfo: pass the address
   of a pointer, not a buffer. */
#define CRYPT_DECODE_ALLOC_FLAG                      0x8000u

typedef void*(WINAPI* PFN_CRYPT_ALLOC)(size_t cbSize);
typedef void(WINAPI* PFN_CRYPT_FREE)(void* pv);
/* Matters together with the ALLOC flag. A block obtained through pfnAlloc must be released by its
   matching function and not by LocalFree. The decode struct below has the same layout but is a
   separate type. */
typedef struct _CRYPT_ENCODE_PARA {
  DWORD cbSize;
  PFN_CRYPT_ALLOC pfnAlloc;
  PFN_CRYPT_FREE pfnFree;
} CRYPT_ENCODE_PARA, *PCRYPT_ENCODE_PARA;
typedef struct _CRYPT_DECODE_PARA {
  DWORD cbSize;
  PFN_CRYPT_ALLOC pfnAlloc;
  PFN_CRYPT_FREE pfnFree;
} CRYPT_DECODE_PARA, *PCRYPT_DECODE_PARA;

/* ---- Stores ---- */
#define CERT_STORE_PROV_MSG         ((LPCSTR)1)
/* Provider identifiers use the small-integer-as-pointer scheme of the structure types, with the
   sz_ strings below as textual equivalents for some of them. */
#define CERT_STORE_PROV_MEMORY      ((LPCSTR)2)
#define CERT_STORE_PROV_SYSTEM_A    ((LPCSTR)9)
#define CERT_STORE_PROV_SYSTEM_W    ((LPCSTR)10)
/* The unsuffixed name means the wide form, so pvPara must be a wide store name. pvPara is const
   void*, so a narrow string compiles and is then misread. */
#define CERT_STORE_PROV_SYSTEM      CERT_STORE_PROV_SYSTEM_W
#define CERT_STORE_PROV_COLLECTION  ((LPCSTR)11)
#define sz_CERT_STORE_PROV_MEMORY     "Memory"
#define sz_CERT_STORE_PROV_SYSTEM     "System"
#define sz_CERT_STORE_PROV_COLLECTION "Collection"

#define CERT_STORE_NO_CRYPT_RELEASE_FLAG            0x00000001u
#define CERT_STORE_SET_LOCALIZED_NAME_FLAG          0x00000002u
/* Keeps the store alive after CertCloseStore until the last context taken from it is freed. */
#define CERT_STORE_DEFER_CLOSE_UNTIL_LAST_FREE_FLAG 0x00000004u
#define CERT_STORE_DELETE_FLAG                      0x00000010u
#define CERT_STORE_SHARE_STORE_FLAG                 0x00000040u
#define CERT_STORE_SHARE_CONTEXT_FLAG               0x00000080u
#define CERT_STORE_MANIFOLD_FLAG                    0x00000100u
#define CERT_STORE_ENUM_ARCHIVED_FLAG               0x00000200u
#define CERT_STORE_UPDATE_KEYID_FLAG                0x00000400u
#define CERT_STORE_MAXIMUM_ALLOWED_FLAG             0x00001000u
/* Demands that the store not exist yet, while the next flag demands that it does. With neither, a
   missing store is created on opening, so a mistyped name can pass unnoticed. */
#define CERT_STORE_CREATE_NEW_FLAG                  0x00002000u
#define CERT_STORE_OPEN_EXISTING_FLAG               0x00004000u
#define CERT_STORE_READONLY_FLAG                    0x00008000u

/* The location is a number inside this field, not a set of bits: (0x00020000 & mask) >> 16 is 2.
   Compare the masked value for equality, because a bit test would confuse locations whose numbers
   share bits. */
#define CERT_SYSTEM_STORE_LOCATION_MASK  0x00FF0000u
#define CERT_SYSTEM_STORE_LOCATION_SHIFT 16
#define CERT_SYSTEM_STORE_CURRENT_USER   0x00010000u
#define CERT_SYSTEM_STORE_LOCAL_MACHINE  0x00020000u

/* Frees the store's memory even while contexts from it are still held, which leaves those pointers
   dangling. CHECK instead reports through the result that contexts were outstanding. */
#define CERT_CLOSE_STORE_FORCE_FLAG 0x1u
#define CERT_CLOSE_STORE_CHECK_FLAG 0x2u

/* The dispositions are alternatives, not flags. They differ when the store already holds a match:
   NEW fails, USE_EXISTING keeps the old item, REPLACE_EXISTING drops it and its properties, and
   ALWAYS adds a duplicate. */
#define CERT_STORE_ADD_NEW                                 1u
#define CERT_STORE_ADD_USE_EXISTING                        2u
#define CERT_STORE_ADD_REPLACE_EXISTING                    3u
#define CERT_STORE_ADD_ALWAYS                              4u
#define CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES 5u
/* Replaces a match when the incoming item is more recent, and otherwise fails. The next value also
   carries the old item's properties over, such as its link to a private key. */
#define CERT_STORE_ADD_NEWER                               6u
#define CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES            7u

#define CERT_PHYSICAL_STORE_ADD_ENABLE_FLAG 0x1u

/* CertVerifySubjectCertificateContext flags */
#define CERT_STORE_SIGNATURE_FLAG     0x00000001u
#define CERT_STORE_TIME_VALIDITY_FLAG 0x00000002u
#define CERT_STORE_REVOCATION_FLAG    0x00000004u
#define CERT_STORE_NO_CRL_FLAG        0x00010000u
#define CERT_STORE_NO_ISSUER_FLAG     0x00020000u

/* ---- Find types ---- */
#define CERT_COMPARE_SHIFT          16
/* Comparison codes sit in the upper 16 bits of a find type. The lower 16 can say which certificate
   field is compared. */
#define CERT_COMPARE_ANY            0u
#define CERT_COMPARE_SHA1_HASH      1u
#define CERT_COMPARE_NAME           2u
#define CERT_COMPARE_MD5_HASH       4u
#define CERT_COMPARE_PROPERTY       5u
#define CERT_COMPARE_PUBLIC_KEY     6u
#define CERT_COMPARE_NAME_STR_A     7u
#define CERT_COMPARE_NAME_STR_W     8u
#define CERT_COMPARE_KEY_SPEC       9u
#define CERT_COMPARE_SUBJECT_CERT   11u
#define CERT_COMPARE_ISSUER_OF      12u
#define CERT_COMPARE_EXISTING       13u
#define CERT_COMPARE_KEY_IDENTIFIER 15u
#define CERT_COMPARE_CERT_ID        16u
/* The field's position in CERT_INFO counted from 1: Issuer is the fourth member and Subject the
   seventh. These are numbers, not bits, and 7 & 4 is non-zero, so a bit test for the issuer would
   also accept the subject. */
#define CERT_INFO_ISSUER_FLAG       4u
#define CERT_INFO_SUBJECT_FLAG      7u

#define CERT_FIND_ANY            (CERT_COMPARE_ANY << CERT_COMPARE_SHIFT)
#define CERT_FIND_SHA1_HASH      (CERT_COMPARE_SHA1_HASH << CERT_COMPARE_SHIFT)
#define CERT_FIND_HASH           CERT_FIND_SHA1_HASH
#define CERT_FIND_MD5_HASH       (CERT_COMPARE_MD5_HASH << CERT_COMPARE_SHIFT)
#define CERT_FIND_PROPERTY       (CERT_COMPARE_PROPERTY << CERT_COMPARE_SHIFT)
#define CERT_FIND_PUBLIC_KEY     (CERT_COMPARE_PUBLIC_KEY << CERT_COMPARE_SHIFT)
/* The shift binds before the OR, giving 2 << 16 | 7 = 0x00020007. The issuer form differs in the
   low half alone, 0x00020004. */
#define CERT_FIND_SUBJECT_NAME   (CERT_COMPARE_NAME << CERT_COMPARE_SHIFT | CERT_INFO_SUBJECT_FLAG)
#define CERT_FIND_ISSUER_NAME    (CERT_COMPARE_NAME << CERT_COMPARE_SHIFT | CERT_INFO_ISSUER_FLAG)
#define CERT_FIND_SUBJECT_STR_A  (CERT_COMPARE_NAME_STR_A << CERT_COMPARE_SHIFT | CERT_INFO_SUBJECT_FLAG)
#define CERT_FIND_SUBJECT_STR_W  (CERT_COMPARE_NAME_STR_W << CERT_COMPARE_SHIFT | CERT_INFO_SUBJECT_FLAG)
/* Resolves to the wide form, so pvFindPara must be a wide string. A narrow one needs the _A name
   spelled out. */
#define CERT_FIND_SUBJECT_STR    CERT_FIND_SUBJECT_STR_W
#define CERT_FIND_ISSUER_STR_A   (CERT_COMPARE_NAME_STR_A << CERT_COMPARE_SHIFT | CERT_INFO_ISSUER_FLAG)
#define CERT_FIND_ISSUER_STR_W   (CERT_COMPARE_NAME_STR_W << CERT_COMPARE_SHIFT | CERT_INFO_ISSUER_FLAG)
#define CERT_FIND_ISSUER_STR     CERT_FIND_ISSUER_STR_W
#define CERT_FIND_KEY_SPEC       (CERT_COMPARE_KEY_SPEC << CERT_COMPARE_SHIFT)
#define CERT_FIND_SUBJECT_CERT   (CERT_COMPARE_SUBJECT_CERT << CERT_COMPARE_SHIFT)
#define CERT_FIND_ISSUER_OF      (CERT_COMPARE_ISSUER_OF << CERT_COMPARE_SHIFT)
#define CERT_FIND_EXISTING       (CERT_COMPARE_EXISTING << CERT_COMPARE_SHIFT)
#define CERT_FIND_KEY_IDENTIFIER (CERT_COMPARE_KEY_IDENTIFIER << CERT_COMPARE_SHIFT)
#define CERT_FIND_CERT_ID        (CERT_COMPARE_CERT_ID << CERT_COMPARE_SHIFT)

#define CRL_FIND_ANY        0u
#define CRL_FIND_ISSUED_BY  1u
#define CRL_FIND_EXISTING   2u
#define CRL_FIND_ISSUED_FOR 3u
/* These are real bits for dwFindFlags and narrow a CRL_FIND_ISSUED_BY search. The CRL find types
   above are plain numbers and are not shifted as the certificate ones are. */
#define CRL_FIND_ISSUED_BY_AKI_FLAG       0x1u
#define CRL_FIND_ISSUED_BY_SIGNATURE_FLAG 0x2u
#define CRL_FIND_ISSUED_BY_DELTA_FLAG     0x4u
#define CRL_FIND_ISSUED_BY_BASE_FLAG      0x8u

/* ---- Context properties ---- */
#define CERT_KEY_PROV_HANDLE_PROP_ID          1u
#define CERT_KEY_PROV_INFO_PROP_ID            2u
#define CERT_SHA1_HASH_PROP_ID                3u
#define CERT_MD5_HASH_PROP_ID                 4u
/* An alias, so a request for "the hash" yields the 20-byte SHA-1 value. */
#define CERT_HASH_PROP_ID                     CERT_SHA1_HASH_PROP_ID
#define CERT_KEY_CONTEXT_PROP_ID              5u
#define CERT_KEY_SPEC_PROP_ID                 6u
#define CERT_ENHKEY_USAGE_PROP_ID             9u
#define CERT_FRIENDLY_NAME_PROP_ID            11u
#define CERT_DESCRIPTION_PROP_ID              13u
#define CERT_ACCESS_STATE_PROP_ID             14u
#define CERT_SIGNATURE_HASH_PROP_ID           15u
#define CERT_ARCHIVED_PROP_ID                 19u
#define CERT_KEY_IDENTIFIER_PROP_ID           20u
#define CERT_ISSUER_PUBLIC_KEY_MD5_HASH_PROP_ID 24u
#define CERT_SUBJECT_PUBLIC_KEY_MD5_HASH_PROP_ID 25u
#define CERT_DATE_STAMP_PROP_ID               27u
#define CERT_OCSP_RESPONSE_PROP_ID            70u
/* Identifiers from 0x8000 to 0xFFFF, both included, are for applications: 32768 values that stay
   clear of the predefined ones. */
#define CERT_FIRST_USER_PROP_ID               0x00008000u
#define CERT_LAST_USER_PROP_ID                0x0000FFFFu

#define CERT_SET_PROPERTY_INHIBIT_PERSIST_FLAG      0x40000000u
#define CERT_SET_PROPERTY_IGNORE_PERSIST_ERROR_FLAG 0x80000000u

/* CERT_ACCESS_STATE_PROP_ID bits */
#define CERT_ACCESS_STATE_WRITE_PERSIST_FLAG 0x1u
/* These are bits and can occur together. A local-machine system store that can be written to
   reports 0x7. */
#define CERT_ACCESS_STATE_SYSTEM_STORE_FLAG  0x2u
#define CERT_ACCESS_STATE_LM_SYSTEM_STORE_FLAG 0x4u

/* ---- Private keys ---- */
#define CRYPT_ACQUIRE_CACHE_FLAG         0x00000001u
/* The flags combine, for example 0x41 for cached and silent. With caching the handle belongs to
   the certificate, so the caller must consult *pfCallerFreeProvOrNCryptKey and not release the
   handle when it is FALSE. */
#define CRYPT_ACQUIRE_USE_PROV_INFO_FLAG 0x00000002u
#define CRYPT_ACQUIRE_COMPARE_KEY_FLAG   0x00000004u
#define CRYPT_ACQUIRE_NO_HEALING         0x00000008u
#define CRYPT_ACQUIRE_SILENT_FLAG        0x00000040u

/* ---- PFX ---- */
#define CRYPT_USER_KEYSET       0x00001000u
/* Keeps imported keys in memory with the certificates instead of writing them to a key container,
   so they do not outlive the import's objects. */
#define PKCS12_NO_PERSIST_KEY   0x00008000u
#define PKCS12_INCLUDE_EXTENDED_PROPERTIES 0x00000010u

/* ---- Certificate versions ---- */
#define CERT_V1 0u
/* Versions are stored one below their usual names, matching dwVersion in CERT_INFO and CRL_INFO.
   Extensions require CERT_V3 in a certificate and CRL_V2 in a CRL. */
#define CERT_V2 1u
#define CERT_V3 2u
#define CRL_V1  0u
#define CRL_V2  1u

TESSARIN_BEGIN_DECLS

/* Contexts */
WINPLATFORMAPI PCCERT_CONTEXT WINAPI CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                                                  DWORD cbCertEncoded);
/* Adds a reference rather than copying the certificate. Each duplicate needs its own
   CertFreeCertificateContext, and a missing one keeps the memory alive. */
WINPLATFORMAPI PCCERT_CONTEXT WINAPI CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext);
WINPLATFORMAPI BOOL WINAPI CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);
WINPLATFORMAPI PCCRL_CONTEXT WINAPI CertCreateCRLContext(DWORD dwCertEncodingType, const BYTE* pbCrlEncoded,
                                                         DWORD cbCrlEncoded);
WINPLATFORMAPI PCCRL_CONTEXT WINAPI CertDuplicateCRLContext(PCCRL_CONTEXT pCrlContext);
WINPLATFORMAPI BOOL WINAPI CertFreeCRLContext(PCCRL_CONTEXT pCrlContext);

/* Properties */
WINPLATFORMAPI BOOL WINAPI CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId,
                                                             void* pvData, DWORD* pcbData);
/* What pvData points to depends on the property. Byte-valued ones such as hashes and the friendly
   name take a CRYPT_DATA_BLOB, while key provider information and key context take their struct
   directly. Passing NULL deletes the property. */
WINPLATFORMAPI BOOL WINAPI CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId,
                                                             DWORD dwFlags, const void* pvData);
/* Start with 0, pass back the identifier just returned, and stop when 0 comes back. Zero can serve
   as both start and end because it is not a property identifier. */
WINPLATFORMAPI DWORD WINAPI CertEnumCertificateContextProperties(PCCERT_CONTEXT pCertContext, DWORD dwPropId);
WINPLATFORMAPI BOOL WINAPI CertGetCRLContextProperty(PCCRL_CONTEXT pCrlContext, DWORD dwPropId, void* pvData,
                                                     DWORD* pcbData);
WINPLATFORMAPI BOOL WINAPI CertSetCRLContextProperty(PCCRL_CONTEXT pCrlContext, DWORD dwPropId, DWORD dwFlags,
                                                     const void* pvData);

/* Stores */
WINPLATFORMAPI HCERTSTORE WINAPI CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType,
                                               HCRYPTPROV_LEGACY hCryptProv, DWORD dwFlags, const void* pvPara);
WINPLATFORMAPI HCERTSTORE WINAPI CertOpenSystemStoreW(HCRYPTPROV_LEGACY hProv, LPCWSTR szSubsystemProtocol);
WINPLATFORMAPI HCERTSTORE WINAPI CertOpenSystemStoreA(HCRYPTPROV_LEGACY hProv, LPCSTR szSubsystemProtocol);
WINPLATFORMAPI HCERTSTORE WINAPI CertDuplicateStore(HCERTSTORE hCertStore);
WINPLATFORMAPI BOOL WINAPI CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);
/* Siblings are searched in order of priority, higher numbers first. Without
   CERT_PHYSICAL_STORE_ADD_ENABLE_FLAG, items added to the collection are not stored in this
   sibling. */
WINPLATFORMAPI BOOL WINAPI CertAddStoreToCollection(HCERTSTORE hCollectionStore, HCERTSTORE hSiblingStore,
                                                    DWORD dwUpdateFlags, DWORD dwPriority);
WINPLATFORMAPI void WINAPI CertRemoveStoreFromCollection(HCERTSTORE hCollectionStore, HCERTSTORE hSiblingStore);
/* The store takes its own context, so the caller still owns pCertContext and must free it. A
   context returned through ppStoreContext is a further reference to free; pass NULL when it is not
   needed. */
WINPLATFORMAPI BOOL WINAPI CertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext,
                                                            DWORD dwAddDisposition, PCCERT_CONTEXT* ppStoreContext);
WINPLATFORMAPI BOOL WINAPI CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                                            const BYTE* pbCertEncoded, DWORD cbCertEncoded,
                                                            DWORD dwAddDisposition, PCCERT_CONTEXT* ppCertContext);
WINPLATFORMAPI BOOL WINAPI CertAddCRLContextToStore(HCERTSTORE hCertStore, PCCRL_CONTEXT pCrlContext,
                                                    DWORD dwAddDisposition, PCCRL_CONTEXT* ppStoreContext);
WINPLATFORMAPI BOOL WINAPI CertAddEncodedCRLToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                                    const BYTE* pbCrlEncoded, DWORD cbCrlEncoded,
                                                    DWORD dwAddDisposition, PCCRL_CONTEXT* ppCrlContext);
/* Frees pPrevCertContext on each call, so a loop that runs to NULL frees nothing itself. Leaving
   the loop early requires freeing the current context, and keeping one beyond its turn requires
   duplicating it first. */
WINPLATFORMAPI PCCERT_CONTEXT WINAPI CertEnumCertificatesInStore(HCERTSTORE hCertStore,
                                                                 PCCERT_CONTEXT pPrevCertContext);
WINPLATFORMAPI PCCRL_CONTEXT WINAPI CertEnumCRLsInStore(HCERTSTORE hCertStore, PCCRL_CONTEXT pPrevCrlContext);
/* Follows the same ownership rule as the enumeration: the previous context is consumed even when
   no further match is found. Reusing it after the call is a use after free. */
WINPLATFORMAPI PCCERT_CONTEXT WINAPI CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                                                DWORD dwFindFlags, DWORD dwFindType,
                                                                const void* pvFindPara,
                                                                PCCERT_CONTEXT pPrevCertContext);
WINPLATFORMAPI PCCRL_CONTEXT WINAPI CertFindCRLInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                                       DWORD dwFindFlags, DWORD dwFindType, const void* pvFindPara,
                                                       PCCRL_CONTEXT pPrevCrlContext);
/* Consumes the reference passed in, including on failure. To delete inside an enumeration,
   duplicate the context and delete the duplicate, so that the loop's own reference remains valid
   for the next step. */
WINPLATFORMAPI BOOL WINAPI CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext);
WINPLATFORMAPI BOOL WINAPI CertDeleteCRLFromStore(PCCRL_CONTEXT pCrlContext);

/* Comparison, validity, extensions, CRL membership, signatures */
WINPLATFORMAPI BOOL WINAPI CertCompareCertificate(DWORD dwCertEncodingType, PCERT_INFO pCertId1, PCERT_INFO pCertId2);
/* Compares the encoded bytes. The same text encoded once as a printable string and once as UTF-8
   therefore counts as two different names. */
WINPLATFORMAPI BOOL WINAPI CertCompareCertificateName(DWORD dwCertEncodingType, PCERT_NAME_BLOB pCertName1,
                                                      PCERT_NAME_BLOB pCertName2);
/* Ignores padding at the most significant end, which is the end of the array in this byte order:
   05 and 05 00 compare equal. A plain memcmp of the blobs would miss that. */
WINPLATFORMAPI BOOL WINAPI CertCompareIntegerBlob(PCRYPT_INTEGER_BLOB pInt1, PCRYPT_INTEGER_BLOB pInt2);
WINPLATFORMAPI BOOL WINAPI CertComparePublicKeyInfo(DWORD dwCertEncodingType, PCERT_PUBLIC_KEY_INFO pPublicKey1,
                                                    PCERT_PUBLIC_KEY_INFO pPublicKey2);
/* Returns -1 before the period, 0 within it and 1 after it. Zero means valid, so testing the
   result as a BOOL inverts the meaning. A NULL time stands for the current time. */
WINPLATFORMAPI LONG WINAPI CertVerifyTimeValidity(LPFILETIME pTimeToVerify, PCERT_INFO pCertInfo);
WINPLATFORMAPI LONG WINAPI CertVerifyCRLTimeValidity(LPFILETIME pTimeToVerify, PCRL_INFO pCrlInfo);
/* The result points into rgExtensions and lives as long as that array, so it is not freed. NULL
   means that the extension is absent. */
WINPLATFORMAPI PCERT_EXTENSION WINAPI CertFindExtension(LPCSTR pszObjId, DWORD cExtensions,
                                                        CERT_EXTENSION rgExtensions[]);
WINPLATFORMAPI DWORD WINAPI CertGetPublicKeyLength(DWORD dwCertEncodingType, PCERT_PUBLIC_KEY_INFO pPublicKey);
/* TRUE reports that the search worked, not that the certificate is revoked. Look at *ppCrlEntry:
   NULL means not listed, otherwise it points to an entry inside the CRL context and must not
   outlive it. */
WINPLATFORMAPI BOOL WINAPI CertFindCertificateInCRL(PCCERT_CONTEXT pCert, PCCRL_CONTEXT pCrlContext, DWORD dwFlags,
                                                    void* pvReserved, PCRL_ENTRY* ppCrlEntry);
WINPLATFORMAPI BOOL WINAPI CertIsValidCRLForCertificate(PCCERT_CONTEXT pCert, PCCRL_CONTEXT pCrl, DWORD dwFlags,
                                                        void* pvReserved);
/* pbEncoded is the whole signed item, including its signature, and not just the part that was
   signed. */
WINPLATFORMAPI BOOL WINAPI CryptVerifyCertificateSignature(HCRYPTPROV_LEGACY hCryptProv, DWORD dwCertEncodingType,
                                                           const BYTE* pbEncoded, DWORD cbEncoded,
                                                           PCERT_PUBLIC_KEY_INFO pPublicKey);
/* *pdwFlags goes in as the checks wanted and comes back with the failed ones still set. Asking for
   signature and time (0x3) on an expired but correctly signed certificate returns TRUE with 0x2
   left. Acceptance therefore needs both TRUE and a remaining value of 0. */
WINPLATFORMAPI BOOL WINAPI CertVerifySubjectCertificateContext(PCCERT_CONTEXT pSubject, PCCERT_CONTEXT pIssuer,
                                                               DWORD* pdwFlags);

/* Hashing */
WINPLATFORMAPI BOOL WINAPI CryptHashCertificate(HCRYPTPROV_LEGACY hCryptProv, ALG_ID Algid, DWORD dwFlags,
                                                const BYTE* pbEncoded, DWORD cbEncoded, BYTE* pbComputedHash,
                                                DWORD* pcbComputedHash);
WINPLATFORMAPI BOOL WINAPI CryptHashCertificate2(LPCWSTR pwszCNGHashAlgid, DWORD dwFlags, void* pvReserved,
                                                 const BYTE* pbEncoded, DWORD cbEncoded, BYTE* pbComputedHash,
                                                 DWORD* pcbComputedHash);

/* Names */
WINPLATFORMAPI DWORD WINAPI CertNameToStrW(DWORD dwCertEncodingType, PCERT_NAME_BLOB pName, DWORD dwStrType,
                                           LPWSTR psz, DWORD csz);
/* The returned count includes the terminator, so an empty result is 1 and not 0. Calling with no
   buffer and csz 0 gives the size to allocate. */
WINPLATFORMAPI DWORD WINAPI CertNameToStrA(DWORD dwCertEncodingType, PCERT_NAME_BLOB pName, DWORD dwStrType,
                                           LPSTR psz, DWORD csz);
WINPLATFORMAPI BOOL WINAPI CertStrToNameW(DWORD dwCertEncodingType, LPCWSTR pszX500, DWORD dwStrType,
                                          void* pvReserved, BYTE* pbEncoded, DWORD* pcbEncoded, LPCWSTR* ppszError);
/* On a syntax error *ppszError points into pszX500 at the offending place, so it is usable just
   while that string exists. */
WINPLATFORMAPI BOOL WINAPI CertStrToNameA(DWORD dwCertEncodingType, LPCSTR pszX500, DWORD dwStrType,
                                          void* pvReserved, BYTE* pbEncoded, DWORD* pcbEncoded, LPCSTR* ppszError);
WINPLATFORMAPI DWORD WINAPI CertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags,
                                               void* pvTypePara, LPWSTR pszNameString, DWORD cchNameString);
WINPLATFORMAPI DWORD WINAPI CertGetNameStringA(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags,
                                               void* pvTypePara, LPSTR pszNameString, DWORD cchNameString);

/* Encoding and decoding */
WINPLATFORMAPI BOOL WINAPI CryptEncodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const void* pvStructInfo,
                                             BYTE* pbEncoded, DWORD* pcbEncoded);
WINPLATFORMAPI BOOL WINAPI CryptEncodeObjectEx(DWORD dwCertEncodingType, LPCSTR lpszStructType,
                                               const void* pvStructInfo, DWORD dwFlags,
                                               PCRYPT_ENCODE_PARA pEncodePara, void* pvEncoded, DWORD* pcbEncoded);
/* The size includes the data that the struct's pointers refer to, placed after the struct itself.
   A buffer of sizeof the struct is generally too small, so ask for the size first. */
WINPLATFORMAPI BOOL WINAPI CryptDecodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE* pbEncoded,
                                             DWORD cbEncoded, DWORD dwFlags, void* pvStructInfo, DWORD* pcbStructInfo);
/* With the ALLOC flag the result is one block, and a single free releases the struct with
   everything inside it. Freeing an inner pointer would corrupt the heap. */
WINPLATFORMAPI BOOL WINAPI CryptDecodeObjectEx(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE* pbEncoded,
                                               DWORD cbEncoded, DWORD dwFlags, PCRYPT_DECODE_PARA pDecodePara,
                                               void* pvStructInfo, DWORD* pcbStructInfo);

/* OID information */
WINPLATFORMAPI PCCRYPT_OID_INFO WINAPI CryptFindOIDInfo(DWORD dwKeyType, void* pvKey, DWORD dwGroupId);
WINPLATFORMAPI BOOL WINAPI CryptEnumOIDInfo(DWORD dwGroupId, DWORD dwFlags, void* pvArg,
                                            PFN_CRYPT_ENUM_OID_INFO pfnEnumOIDInfo);
WINPLATFORMAPI LPCSTR WINAPI CertAlgIdToOID(DWORD dwAlgId);
/* Returns 0 for an OID without an ALG_ID. Check for that before using the result, since 0 names no
   algorithm. */
WINPLATFORMAPI DWORD WINAPI CertOIDToAlgId(LPCSTR pszObjId);

/* Private and public keys */
WINPLATFORMAPI BOOL WINAPI CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
                                                             HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey,
                                                             DWORD* pdwKeySpec, BOOL* pfCallerFreeProvOrNCryptKey);
/* The imported key belongs to hCryptProv. Destroy it with CryptDestroyKey before releasing that
   provider. */
WINPLATFORMAPI BOOL WINAPI CryptImportPublicKeyInfo(HCRYPTPROV hCryptProv, DWORD dwCertEncodingType,
                                                    PCERT_PUBLIC_KEY_INFO pInfo, HCRYPTKEY* phKey);
WINPLATFORMAPI BOOL WINAPI CryptImportPublicKeyInfoEx(HCRYPTPROV hCryptProv, DWORD dwCertEncodingType,
                                                      PCERT_PUBLIC_KEY_INFO pInfo, ALG_ID aiKeyAlg, DWORD dwFlags,
                                                      void* pvAuxInfo, HCRYPTKEY* phKey);

/* PFX */
WINPLATFORMAPI BOOL WINAPI PFXIsPFXBlob(CRYPT_DATA_BLOB* pPFX);
WINPLATFORMAPI BOOL WINAPI PFXVerifyPassword(CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword, DWORD dwFlags);
/* The caller owns the returned store and must close it. A NULL password and an empty one are
   different inputs that derive different keys, so a file made with one may fail with the other. */
WINPLATFORMAPI HCERTSTORE WINAPI PFXImportCertStore(CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword, DWORD dwFlags);

TESSARIN_END_DECLS

#endif
