/* CryptoAPI: Cryptographic service providers: provider contexts, keys, hashes, signatures, ciphers, the CMS OID-function mechanism. */
#ifndef TESSARIN_WINCRYPT_PROV_H
#define TESSARIN_WINCRYPT_PROV_H

#include "wincrypt_base.h"

/* Provider types */
#define PROV_RSA_FULL       1u
#define PROV_RSA_SIG        2u
#define PROV_DSS            3u
#define PROV_DSS_DH         13u
#define PROV_RSA_AES        24u
#define PROV_GOST_2001_DH   75u  /* GOST R 34.10-2001 */
#define PROV_GOST_2012_256  80u  /* GOST R 34.10-2012, 256-bit keys */
#define PROV_GOST_2012_512  81u  /* GOST R 34.10-2012, 512-bit keys */

/* Provider names */
#define MS_DEF_PROV_A            "Microsoft Base Cryptographic Provider v1.0"
#define MS_ENHANCED_PROV_A       "Microsoft Enhanced Cryptographic Provider v1.0"
#define MS_STRONG_PROV_A         "Microsoft Strong Cryptographic Provider"
#define MS_DEF_DSS_PROV_A        "Microsoft Base DSS Cryptographic Provider"
#define MS_ENH_RSA_AES_PROV_A    "Microsoft Enhanced RSA and AES Cryptographic Provider"
#define MS_ENH_RSA_AES_PROV_XP_A "Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)"
#define MS_DEF_PROV_W            u"Microsoft Base Cryptographic Provider v1.0"
#define MS_ENHANCED_PROV_W       u"Microsoft Enhanced Cryptographic Provider v1.0"
#define MS_STRONG_PROV_W         u"Microsoft Strong Cryptographic Provider"
#define MS_DEF_DSS_PROV_W        u"Microsoft Base DSS Cryptographic Provider"
#define MS_ENH_RSA_AES_PROV_W    u"Microsoft Enhanced RSA and AES Cryptographic Provider"
#define MS_ENH_RSA_AES_PROV_XP_W u"Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)"
#define TESSARIN_GOST_PROV_A     "Tessarin GOST Cryptographic Service Provider"
#define TESSARIN_GOST_PROV_W     u"Tessarin GOST Cryptographic Service Provider"

/* Algorithm identifier classes, types and sub-identifiers */
#define GET_ALG_CLASS(x) ((x) & (7u << 13))
/* An ALG_ID packs three fields: class in bits 13 to 15, type in bits 9 to 12, sub-identifier in
   bits 0 to 8. CALG_AES_256 (0x6610) splits into 0x6000 (data encryption), 0x0600 (block) and
   0x10. */
#define GET_ALG_TYPE(x)  ((x) & (15u << 9))
#define GET_ALG_SID(x)   ((x) & 511u)
#define ALG_CLASS_ANY          0u
/* Class and type constants are kept already shifted, so the result of GET_ALG_CLASS or
   GET_ALG_TYPE is compared with them directly, without a shift. */
#define ALG_CLASS_SIGNATURE    (1u << 13)
#define ALG_CLASS_MSG_ENCRYPT  (2u << 13)
#define ALG_CLASS_DATA_ENCRYPT (3u << 13)
#define ALG_CLASS_HASH         (4u << 13)
#define ALG_CLASS_KEY_EXCHANGE (5u << 13)
/* Sets all three class bits, which makes it the same value as the mask inside GET_ALG_CLASS. */
#define ALG_CLASS_ALL          (7u << 13)
#define ALG_TYPE_ANY           0u
#define ALG_TYPE_DSS           (1u << 9)
#define ALG_TYPE_RSA           (2u << 9)
#define ALG_TYPE_BLOCK         (3u << 9)
#define ALG_TYPE_STREAM        (4u << 9)
#define ALG_TYPE_DH            (5u << 9)

#define CALG_MD5            0x00008003u
#define CALG_SHA1           0x00008004u
#define CALG_SHA            CALG_SHA1
#define CALG_HMAC           0x00008009u
#define CALG_SHA_256        0x0000800Cu
#define CALG_SHA_384        0x0000800Du
#define CALG_SHA_512        0x0000800Eu
/* The two RSA identifiers differ only in class: 0x2400 is signature (0x2000) plus RSA (0x0400),
   0xA400 is key exchange (0xA000) plus the same RSA type. */
#define CALG_RSA_SIGN       0x00002400u
#define CALG_RSA_KEYX       0x0000A400u
#define CALG_DSS_SIGN       0x00002200u
#define CALG_DES            0x00006601u
#define CALG_RC2            0x00006602u
#define CALG_3DES           0x00006603u
#define CALG_3DES_112       0x00006609u
#define CALG_AES_128        0x0000660Eu
#define CALG_AES_192        0x0000660Fu
#define CALG_AES_256        0x00006610u
#define CALG_AES            0x00006611u
/* A sub-identifier is unique only within its class and type: RC4 (0x6801, stream) and DES (0x6601,
   block) both have sub-identifier 1, so compare whole ALG_IDs. */
#define CALG_RC4            0x00006801u
/* GOST algorithms of the GOST CSP */
#define CALG_GR3411                 0x0000801Eu  /* GOST R 34.11-94, parameters 1.2.643.2.2.30.1 */
/* The MAC sits in the hash class (0x8000), so class tests group it with the digests although a MAC
   needs a key; CryptCreateHash has hKey for such algorithms. */
#define CALG_G28147_MAC             0x0000801Fu
#define CALG_GR3411_2012_256        0x00008021u  /* GOST R 34.11-2012, 256 bits */
#define CALG_GR3411_2012_512        0x00008022u  /* GOST R 34.11-2012, 512 bits */
#define CALG_G28147                 0x0000661Eu  /* GOST 28147-89 session key */
/* The three signature keys have type bits 0x0E00 (7 shifted by 9), for which no ALG_TYPE constant
   is defined above; the exchange keys below use ALG_TYPE_DH (0x0A00). */
#define CALG_GR3410EL               0x00002E23u  /* GOST R 34.10-2001 signature key */
#define CALG_GR3410_12_256          0x00002E49u  /* GOST R 34.10-2012-256 signature key */
#define CALG_GR3410_12_512          0x00002E3Du  /* GOST R 34.10-2012-512 signature key */
#define CALG_DH_EL_SF               0x0000AA24u  /* GOST R 34.10-2001 exchange key */
/* Each ephemeral identifier is its exchange key's identifier plus one (0xAA24 and 0xAA25 here)
   with the same class and type, so only the sub-identifier tells them apart. */
#define CALG_DH_EL_EPHEM            0x0000AA25u
#define CALG_DH_GR3410_12_256_SF    0x0000AA46u  /* GOST R 34.10-2012-256 exchange key */
#define CALG_DH_GR3410_12_256_EPHEM 0x0000AA47u
#define CALG_DH_GR3410_12_512_SF    0x0000AA42u  /* GOST R 34.10-2012-512 exchange key */
#define CALG_DH_GR3410_12_512_EPHEM 0x0000AA43u

/* Object identifiers of the GOST algorithms and parameter sets */
#define szOID_GOST_R3411_94          "1.2.643.2.2.9"
#define szOID_GOST_R3411_12_256      "1.2.643.7.1.1.2.2"
#define szOID_GOST_R3411_12_512      "1.2.643.7.1.1.2.3"
#define szOID_GOST_R3410_2001        "1.2.643.2.2.19"
#define szOID_GOST_R3410_12_256      "1.2.643.7.1.1.1.1"
#define szOID_GOST_R3410_12_512      "1.2.643.7.1.1.1.2"
#define szOID_GOST_28147_89          "1.2.643.2.2.21"
#define szOID_GOST_28147_89_A_PARAMS "1.2.643.2.2.31.1"
#define szOID_GOST_28147_89_Z_PARAMS "1.2.643.7.1.2.5.1.1"
#define szOID_GOST_R3411_94_PARAMS   "1.2.643.2.2.30.1"

/* CryptAcquireContext flags */
#define CRYPT_VERIFYCONTEXT              0xF0000000u
/* Unlike the verify-context value, which sets the four top bits together, the flags from here on
   are single bits and can be combined with OR. */
#define CRYPT_NEWKEYSET                  0x00000008u
#define CRYPT_DELETEKEYSET               0x00000010u
#define CRYPT_MACHINE_KEYSET             0x00000020u
#define CRYPT_SILENT                     0x00000040u
#define CRYPT_DEFAULT_CONTAINER_OPTIONAL 0x00000080u

/* CryptGenKey / CryptImportKey flags (the high word of CryptGenKey's flags is the key length in bits) */
#define CRYPT_EXPORTABLE     0x00000001u
/* All flags of this group must stay in the low word, because CryptGenKey reads the high word as a
   length. An exportable 2048-bit key is (2048 << 16) | CRYPT_EXPORTABLE = 0x08000001. */
#define CRYPT_USER_PROTECTED 0x00000002u
#define CRYPT_CREATE_SALT    0x00000004u
#define CRYPT_NO_SALT        0x00000010u
#define CRYPT_IPSEC_HMAC_KEY 0x00000100u
#define CRYPT_ARCHIVABLE     0x00004000u

/* CryptEncrypt / CryptDecrypt flags */
#define CRYPT_OAEP                          0x00000040u
/* Flag values have meaning only for the call they belong to: 0x20 is also CRYPT_MACHINE_KEYSET and
   0x40 is both CRYPT_OAEP and CRYPT_SILENT. */
#define CRYPT_DECRYPT_RSA_NO_PADDING_CHECK  0x00000020u

/* CryptSignHash flags */
#define CRYPT_NOHASHOID    0x00000001u

/* Key specs */
#define AT_KEYEXCHANGE 1u
/* A key spec picks one of the two key pairs a container can hold; it is what CryptGetUserKey and
   CryptSignHash take as dwKeySpec. */
#define AT_SIGNATURE   2u

/* Key blob types */
#define SIMPLEBLOB           0x1u
#define PUBLICKEYBLOB        0x6u
#define PRIVATEKEYBLOB       0x7u
#define PLAINTEXTKEYBLOB     0x8u
#define OPAQUEKEYBLOB        0x9u
#define PUBLICKEYBLOBEX      0xAu
#define CUR_BLOB_VERSION     2u
/* Both public key layouts carry bType 6, so a parser has to look at bVersion (2 or 0x20) or the
   ALG_ID before it interprets the bytes after the header. */
#define GOST_BLOB_VERSION    0x20u  /* bVersion of the GOST CSP's PUBLICKEYBLOB */

/* The magics spell their text in little-endian memory order: 0x31415352 is stored as 52 53 41 31,
   "RSA1". In CryptoAPI blobs the digit 1 marks a public key and 2 a private one. */
#define RSA1_MAGIC 0x31415352u /* "RSA1" */
#define RSA2_MAGIC 0x32415352u /* "RSA2" */
#define DSS1_MAGIC 0x31535344u /* "DSS1" */
#define DSS2_MAGIC 0x32535344u /* "DSS2" */
#define GR3410_1_MAGIC 0x3147414Du /* "MAG1": GOST R 34.10 public key */

/* Key parameters */
#define KP_IV               1u
#define KP_SALT             2u
#define KP_PADDING          3u
#define KP_MODE             4u
#define KP_MODE_BITS        5u
#define KP_PERMISSIONS      6u
#define KP_ALGID            7u
#define KP_BLOCKLEN         8u
#define KP_KEYLEN           9u
#define KP_P                11u
#define KP_G                12u
#define KP_Q                13u
/* Concerns RC2, where the effective key length in bits is set apart from the number of key bytes. */
#define KP_EFFECTIVE_KEYLEN 19u
#define KP_CERTIFICATE      26u
#define KP_OAEP_PARAMS      36u
#define KP_CIPHEROID        104u  /* GOST 28147-89 parameter set (S-box) OID, a NUL-terminated string */

/* KP_PADDING values */
#define PKCS5_PADDING     1u
#define RANDOM_PADDING    2u
#define ZERO_PADDING      3u
/* Like ANSI X9.23, this ends the block with the count of added bytes; they differ in the filler,
   random here and zero there. Five data bytes in an 8-byte block end in 00 00 03 under X9.23. Zero
   padding stores no count, so data that ends in zero bytes cannot be told from its padding. */
#define ISO10126_PADDING  4u
#define ANSI_X923_PADDING 5u

/* KP_MODE values */
#define CRYPT_MODE_CBC        1u
#define CRYPT_MODE_ECB        2u
#define CRYPT_MODE_OFB        3u
#define CRYPT_MODE_CFB        4u
#define CRYPT_MODE_CTS        5u
/* Same value as CRYPT_MODE_CBC, just as CRYPT_MODE_CNT below equals CRYPT_MODE_OFB. The key's
   algorithm decides which meaning applies, and one switch cannot have both names of a pair as case
   labels. */
#define CRYPT_MODE_CBCSTRICT  1u   /* GOST 28147-89: CBC without key meshing */
#define CRYPT_MODE_CNT        3u
#define CRYPT_MODE_CBCRFC4357 31u

/* KP_PERMISSIONS bits */
#define CRYPT_ENCRYPT 0x0001u
#define CRYPT_DECRYPT 0x0002u
/* A permission bit of an existing key, not to be mixed up with the creation flag CRYPT_EXPORTABLE,
   which is 1; the value 4 means CRYPT_CREATE_SALT when passed to CryptGenKey. */
#define CRYPT_EXPORT  0x0004u
#define CRYPT_READ    0x0008u
#define CRYPT_WRITE   0x0010u
#define CRYPT_MAC     0x0020u

/* Provider parameters */
#define PP_ENUMALGS         1u
#define PP_ENUMCONTAINERS   2u
#define PP_IMPTYPE          3u
#define PP_NAME             4u
#define PP_VERSION          5u
#define PP_CONTAINER        6u
#define PP_PROVTYPE         16u
#define PP_KEYSTORAGE       17u
#define PP_SIG_KEYSIZE_INC  34u
#define PP_KEYX_KEYSIZE_INC 35u
/* The parameters are not listed in numeric order (35 precedes 22 here), so search the whole list
   before giving a number to a new one. */
#define PP_ENUMALGS_EX      22u
#define PP_KEYSET_TYPE      27u
#define PP_KEYEXCHANGE_PIN  32u
#define PP_SIGNATURE_PIN    33u
#define PP_UNIQUE_CONTAINER 36u
#define PP_KEYSPEC          39u
#define CRYPT_FIRST 1u
/* Enumerating parameters such as PP_ENUMALGS start with CRYPT_FIRST in dwFlags and go on with
   CRYPT_NEXT until the call fails with ERROR_NO_MORE_ITEMS. The position belongs to the provider
   context, so two loops on one handle disturb each other. */
#define CRYPT_NEXT  2u
/* A value reported for PP_IMPTYPE, not a flag to pass in; that it equals CRYPT_NEXT has no
   meaning. */
#define CRYPT_IMPL_SOFTWARE 2u
#define CRYPT_SEC_DESCR     0x00000001u
#define CRYPT_PSTORE        0x00000002u

/* Hash parameters */
#define HP_ALGID     1u
/* In CryptoAPI, reading the hash value finishes the hash, and no more data can be added
   afterwards. Setting it instead loads a digest computed elsewhere, for example to sign it. */
#define HP_HASHVAL   2u
#define HP_HASHSIZE  4u
/* Takes an HMAC_INFO and is set on a CALG_HMAC hash before any data is hashed, since it chooses
   the underlying digest. */
#define HP_HMAC_INFO 5u

/* The common start of key blobs: 1 + 1 + 2 + 4 = 8 bytes without padding, so the type-specific
   part begins at offset 8. */
typedef struct _PUBLICKEYSTRUC {
  BYTE bType;
  BYTE bVersion;
  WORD reserved;
  ALG_ID aiKeyAlg;
} BLOBHEADER, PUBLICKEYSTRUC;

/* Follows the 8-byte header in an RSA blob and takes 12 bytes, so the modulus starts at offset 20,
   little-endian and bitlen / 8 bytes long. A 2048-bit public key gives 20 + 256 = 276 bytes. */
typedef struct _RSAPUBKEY {
  DWORD magic;
  DWORD bitlen;
  DWORD pubexp;
} RSAPUBKEY;

/* One 8-byte layout shared under four names; the type name does not identify the algorithm, the
   magic and the header's ALG_ID do. */
typedef struct _PUBKEY {
  DWORD magic;
  DWORD bitlen;
} DHPUBKEY, DSSPUBKEY, KEAPUBKEY, TEKPUBKEY;

/* The seed has the size of a SHA-1 digest. In CryptoAPI DSS blobs a counter of 0xFFFFFFFF says
   that no seed is given. */
typedef struct _DSSSEED {
  DWORD counter;
  BYTE seed[20];
} DSSSEED;

/* The GOST CSP's PUBLICKEYBLOB: header (bType 6, bVersion 0x20, the key's ALG_ID), this parameter record, the DER
 * GostR3410-PublicKeyParameters (SEQUENCE { curve OID, [digest OID] }), then the public key X || Y, each
 * little-endian (64 or 128 bytes). */
typedef struct _CRYPT_PUBKEYPARAM {
  DWORD Magic;  /* GR3410_1_MAGIC */
  /* Twice the nominal key size, because both coordinates count: a 256-bit key has 512 here and 64
     key bytes, a 512-bit key 1024 and 128 bytes. */
  DWORD BitLen; /* 512 or 1024: the length of X || Y in bits */
} CRYPT_PUBKEYPARAM;

/* The fixed 16-byte front of the blob. No field holds the length of the DER parameters behind it,
   so the start of the public key follows from the DER encoding's own length. */
typedef struct _CRYPT_PUBKEY_INFO_HEADER {
  BLOBHEADER BlobHeader;
  CRYPT_PUBKEYPARAM KeyParam;
} CRYPT_PUBKEY_INFO_HEADER;

/* A fixed record of 32 bytes (three DWORDs and 20 characters), written as a whole into the
   CryptGetProvParam buffer for one algorithm per call. */
typedef struct _PROV_ENUMALGS {
  ALG_ID aiAlgid;
  DWORD dwBitLen;
  DWORD dwNameLen;
  CHAR szName[20];
} PROV_ENUMALGS;

/* The extended record takes 88 bytes: 24 before szName, 20 for it, 4 for the second length and 40
   for the long name. Lengths of keys are in bits. */
typedef struct _PROV_ENUMALGS_EX {
  ALG_ID aiAlgid;
  DWORD dwDefaultLen;
  DWORD dwMinLen;
  DWORD dwMaxLen;
  DWORD dwProtocols;
  DWORD dwNameLen;
  CHAR szName[20];
  DWORD dwLongNameLen;
  CHAR szLongName[40];
} PROV_ENUMALGS_EX;

/* Holds pointers to the caller's pad strings, not the strings. In CryptoAPI a zero length selects
   the standard HMAC pads, so callers usually clear the structure and set just HashAlgid. */
typedef struct _HMAC_Info {
  ALG_ID HashAlgid;
  BYTE* pbInnerString;
  DWORD cbInnerString;
  BYTE* pbOuterString;
  DWORD cbOuterString;
} HMAC_INFO, *PHMAC_INFO;

/* CMS key transport through OID functions */
#define CMSG_OID_GEN_CONTENT_ENCRYPT_KEY_FUNC "CryptMsgDllGenContentEncryptKey"
/* These names are the pszFuncName keys of the OID function sets. Each belongs to one PFN_CMSG type
   below, and since addresses travel as void*, the compiler cannot notice a mismatch. */
#define CMSG_OID_EXPORT_KEY_TRANS_FUNC        "CryptMsgDllExportKeyTrans"
#define CMSG_OID_IMPORT_KEY_TRANS_FUNC        "CryptMsgDllImportKeyTrans"

#define CMSG_CONTENT_ENCRYPT_PAD_ENCODED_LEN_FLAG 0x00000001u
/* The FREE flags hand over ownership: a callback sets them in the dwFlags member to say that it
   allocated the parameters or the OID string, which the caller then frees. The padding flag above
   has the same value but belongs to dwEncryptFlags. */
#define CMSG_CONTENT_ENCRYPT_FREE_PARA_FLAG       0x00000001u
#define CMSG_CONTENT_ENCRYPT_FREE_OBJID_FLAG      0x00000002u
#define CMSG_CONTENT_ENCRYPT_RELEASE_CONTEXT_FLAG 0x00008000u
#define CMSG_KEY_TRANS_ENCRYPT_FREE_PARA_FLAG     0x00000001u
#define CMSG_KEY_TRANS_ENCRYPT_FREE_OBJID_FLAG    0x00000002u

typedef void* (WINAPI* PFN_CMSG_ALLOC)(size_t cb);
/* Memory obtained through pfnAlloc has to go back through the pfnFree of the same structure, as
   the two may wrap any allocator. */
typedef void (WINAPI* PFN_CMSG_FREE)(void* pv);

/* Declared but not defined here, which is enough for the pointer rgCmsRecipients; indexing that
   array needs the full definition. */
struct _CMSG_RECIPIENT_ENCODE_INFO;

/* Carries the content key through encryption: the generate callback fills in the key and its
   provider, then the export callback reads them to wrap that key for a recipient. */
typedef struct _CMSG_CONTENT_ENCRYPT_INFO {
  DWORD cbSize;
  HCRYPTPROV_LEGACY hCryptProv;
  CRYPT_ALGORITHM_IDENTIFIER ContentEncryptionAlgorithm;
  void* pvEncryptionAuxInfo;
  DWORD cRecipients;
  struct _CMSG_RECIPIENT_ENCODE_INFO* rgCmsRecipients;
  PFN_CMSG_ALLOC pfnAlloc;
  PFN_CMSG_FREE pfnFree;
  DWORD dwEncryptFlags;
  /* fCNG tells which member is valid: FALSE means the CryptoAPI key handle, TRUE the CNG one. Read
     fCNG before using or destroying the handle. */
  union {
    HCRYPTKEY hContentEncryptKey;
    void* hCNGContentEncryptKey;
  };
  DWORD dwFlags;
  BOOL fCNG;
  BYTE* pbCNGContentEncryptKeyObject;
  BYTE* pbContentEncryptKey;
  DWORD cbContentEncryptKey;
} CMSG_CONTENT_ENCRYPT_INFO, *PCMSG_CONTENT_ENCRYPT_INFO;

typedef struct _CMSG_KEY_TRANS_RECIPIENT_ENCODE_INFO {
  DWORD cbSize;
  CRYPT_ALGORITHM_IDENTIFIER KeyEncryptionAlgorithm;
  void* pvKeyEncryptionAuxInfo;
  HCRYPTPROV_LEGACY hCryptProv;
  CRYPT_BIT_BLOB RecipientPublicKey;
  CERT_ID RecipientId;
} CMSG_KEY_TRANS_RECIPIENT_ENCODE_INFO, *PCMSG_KEY_TRANS_RECIPIENT_ENCODE_INFO;

/* The output of the export callback for one recipient: the wrapped key and the algorithm to record
   with it. dwFlags uses the CMSG_KEY_TRANS_ENCRYPT_FREE flags to pass on ownership. */
typedef struct _CMSG_KEY_TRANS_ENCRYPT_INFO {
  DWORD cbSize;
  DWORD dwRecipientIndex;
  CRYPT_ALGORITHM_IDENTIFIER KeyEncryptionAlgorithm;
  CRYPT_DATA_BLOB EncryptedKey;
  DWORD dwFlags;
} CMSG_KEY_TRANS_ENCRYPT_INFO, *PCMSG_KEY_TRANS_ENCRYPT_INFO;

typedef struct _CMSG_KEY_TRANS_RECIPIENT_INFO {
  DWORD dwVersion;
  CERT_ID RecipientId;
  CRYPT_ALGORITHM_IDENTIFIER KeyEncryptionAlgorithm;
  CRYPT_DATA_BLOB EncryptedKey;
} CMSG_KEY_TRANS_RECIPIENT_INFO, *PCMSG_KEY_TRANS_RECIPIENT_INFO;

typedef struct _CMSG_CTRL_KEY_TRANS_DECRYPT_PARA {
  DWORD cbSize;
  /* The union has no tag of its own, so the handle kind must be known from dwKeySpec;
     AT_KEYEXCHANGE and AT_SIGNATURE go with hCryptProv. */
  union {
    HCRYPTPROV hCryptProv;
    NCRYPT_KEY_HANDLE hNCryptKey;
  };
  DWORD dwKeySpec;
  PCMSG_KEY_TRANS_RECIPIENT_INFO pKeyTrans;
  DWORD dwRecipientIndex;
} CMSG_CTRL_KEY_TRANS_DECRYPT_PARA, *PCMSG_CTRL_KEY_TRANS_DECRYPT_PARA;

typedef BOOL(WINAPI* PFN_CMSG_GEN_CONTENT_ENCRYPT_KEY)(PCMSG_CONTENT_ENCRYPT_INFO pContentEncryptInfo, DWORD dwFlags,
                                                       void* pvReserved);
typedef BOOL(WINAPI* PFN_CMSG_EXPORT_KEY_TRANS)(PCMSG_CONTENT_ENCRYPT_INFO pContentEncryptInfo,
                                                PCMSG_KEY_TRANS_RECIPIENT_ENCODE_INFO pKeyTransEncodeInfo,
                                                PCMSG_KEY_TRANS_ENCRYPT_INFO pKeyTransEncryptInfo, DWORD dwFlags,
                                                void* pvReserved);
/* Reverse of the export callback: unwraps pKeyTrans->EncryptedKey with the recipient's private key
   and returns a content key handle, which the caller later destroys. */
typedef BOOL(WINAPI* PFN_CMSG_IMPORT_KEY_TRANS)(PCRYPT_ALGORITHM_IDENTIFIER pContentEncryptionAlgorithm,
                                                PCMSG_CTRL_KEY_TRANS_DECRYPT_PARA pKeyTransDecryptPara,
                                                DWORD dwFlags, void* pvReserved, HCRYPTKEY* phContentEncryptKey);

/* OID functions */
#define CRYPT_DEFAULT_OID                 "DEFAULT"
#define CRYPT_INSTALL_OID_FUNC_BEFORE_FLAG 1u
/* Equal in value to the install flag above but meant for CryptGetOIDFunctionAddress, where it
   limits the lookup to installed functions; the other puts new entries ahead of those already
   installed. */
#define CRYPT_GET_INSTALLED_OID_FUNC_FLAG  1u

/* Test pszOID against 0xFFFF before any string comparison, because a small integer entry is not a
   readable address. */
typedef struct _CRYPT_OID_FUNC_ENTRY {
  LPCSTR pszOID; /* an OID string, or a small integer (<= 0xFFFF) cast to a pointer */
  void* pvFuncAddr;
} CRYPT_OID_FUNC_ENTRY, *PCRYPT_OID_FUNC_ENTRY;

TESSARIN_BEGIN_DECLS

/* Provider contexts */
WINPLATFORMAPI BOOL WINAPI CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR szProvider,
                                                DWORD dwProvType, DWORD dwFlags);
WINPLATFORMAPI BOOL WINAPI CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider,
                                                DWORD dwProvType, DWORD dwFlags);
/* Balances one successful CryptAcquireContext or CryptContextAddRef; the context lives until its
   last reference is released. */
WINPLATFORMAPI BOOL WINAPI CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);
WINPLATFORMAPI BOOL WINAPI CryptContextAddRef(HCRYPTPROV hProv, DWORD* pdwReserved, DWORD dwFlags);
/* Follows the usual size protocol: with a null pbData the needed size comes back in pdwDataLen,
   and a buffer that is too small fails with ERROR_MORE_DATA and also reports the size. */
WINPLATFORMAPI BOOL WINAPI CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                                             DWORD dwFlags);
WINPLATFORMAPI BOOL WINAPI CryptSetProvParam(HCRYPTPROV hProv, DWORD dwParam, const BYTE* pbData, DWORD dwFlags);
WINPLATFORMAPI BOOL WINAPI CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer);
/* Called with dwIndex 0, 1, 2 and so on until it fails with ERROR_NO_MORE_ITEMS. */
WINPLATFORMAPI BOOL WINAPI CryptEnumProvidersA(DWORD dwIndex, DWORD* pdwReserved, DWORD dwFlags, DWORD* pdwProvType,
                                               LPSTR szProvName, DWORD* pcbProvName);
WINPLATFORMAPI BOOL WINAPI CryptEnumProvidersW(DWORD dwIndex, DWORD* pdwReserved, DWORD dwFlags, DWORD* pdwProvType,
                                               LPWSTR szProvName, DWORD* pcbProvName);
WINPLATFORMAPI BOOL WINAPI CryptEnumProviderTypesA(DWORD dwIndex, DWORD* pdwReserved, DWORD dwFlags,
                                                   DWORD* pdwProvType, LPSTR szTypeName, DWORD* pcbTypeName);
WINPLATFORMAPI BOOL WINAPI CryptEnumProviderTypesW(DWORD dwIndex, DWORD* pdwReserved, DWORD dwFlags,
                                                   DWORD* pdwProvType, LPWSTR szTypeName, DWORD* pcbTypeName);
WINPLATFORMAPI BOOL WINAPI CryptGetDefaultProviderA(DWORD dwProvType, DWORD* pdwReserved, DWORD dwFlags,
                                                    LPSTR pszProvName, DWORD* pcbProvName);
WINPLATFORMAPI BOOL WINAPI CryptGetDefaultProviderW(DWORD dwProvType, DWORD* pdwReserved, DWORD dwFlags,
                                                    LPWSTR pszProvName, DWORD* pcbProvName);
#define CRYPT_MACHINE_DEFAULT 0x00000001u
#define CRYPT_USER_DEFAULT    0x00000002u

/* Keys */
WINPLATFORMAPI BOOL WINAPI CryptGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey);
WINPLATFORMAPI BOOL WINAPI CryptDeriveKey(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTHASH hBaseData, DWORD dwFlags,
                                          HCRYPTKEY* phKey);
WINPLATFORMAPI BOOL WINAPI CryptDestroyKey(HCRYPTKEY hKey);
/* Copies the key together with its present state, such as the IV and chaining, so the two handles
   then advance independently. */
WINPLATFORMAPI BOOL WINAPI CryptDuplicateKey(HCRYPTKEY hKey, DWORD* pdwReserved, DWORD dwFlags, HCRYPTKEY* phKey);
WINPLATFORMAPI BOOL WINAPI CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey);
WINPLATFORMAPI BOOL WINAPI CryptExportKey(HCRYPTKEY hKey, HCRYPTKEY hExpKey, DWORD dwBlobType, DWORD dwFlags,
                                          BYTE* pbData, DWORD* pdwDataLen);
WINPLATFORMAPI BOOL WINAPI CryptImportKey(HCRYPTPROV hProv, const BYTE* pbData, DWORD dwDataLen, HCRYPTKEY hPubKey,
                                          DWORD dwFlags, HCRYPTKEY* phKey);
WINPLATFORMAPI BOOL WINAPI CryptGetKeyParam(HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                                            DWORD dwFlags);
WINPLATFORMAPI BOOL WINAPI CryptSetKeyParam(HCRYPTKEY hKey, DWORD dwParam, const BYTE* pbData, DWORD dwFlags);
/* Works in place: pdwDataLen is the data length on entry and the ciphertext length on return,
   dwBufLen the buffer's capacity. With PKCS #5 style padding, 16 bytes under AES become 32 when
   Final is TRUE. Chunks before the final one must be whole blocks. */
WINPLATFORMAPI BOOL WINAPI CryptEncrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData,
                                        DWORD* pdwDataLen, DWORD dwBufLen);
WINPLATFORMAPI BOOL WINAPI CryptDecrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData,
                                        DWORD* pdwDataLen);

/* Hashes and signatures */
WINPLATFORMAPI BOOL WINAPI CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags,
                                           HCRYPTHASH* phHash);
WINPLATFORMAPI BOOL WINAPI CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags);
WINPLATFORMAPI BOOL WINAPI CryptHashSessionKey(HCRYPTHASH hHash, HCRYPTKEY hKey, DWORD dwFlags);
WINPLATFORMAPI BOOL WINAPI CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                                             DWORD dwFlags);
WINPLATFORMAPI BOOL WINAPI CryptSetHashParam(HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData, DWORD dwFlags);
/* Allows a digest of the data so far to be read from the copy while the original goes on taking
   data. */
WINPLATFORMAPI BOOL WINAPI CryptDuplicateHash(HCRYPTHASH hHash, DWORD* pdwReserved, DWORD dwFlags,
                                              HCRYPTHASH* phHash);
WINPLATFORMAPI BOOL WINAPI CryptDestroyHash(HCRYPTHASH hHash);
WINPLATFORMAPI BOOL WINAPI CryptSignHashA(HCRYPTHASH hHash, DWORD dwKeySpec, LPCSTR szDescription, DWORD dwFlags,
                                          BYTE* pbSignature, DWORD* pdwSigLen);
WINPLATFORMAPI BOOL WINAPI CryptSignHashW(HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR szDescription, DWORD dwFlags,
                                          BYTE* pbSignature, DWORD* pdwSigLen);
WINPLATFORMAPI BOOL WINAPI CryptVerifySignatureA(HCRYPTHASH hHash, const BYTE* pbSignature, DWORD dwSigLen,
                                                 HCRYPTKEY hPubKey, LPCSTR szDescription, DWORD dwFlags);
WINPLATFORMAPI BOOL WINAPI CryptVerifySignatureW(HCRYPTHASH hHash, const BYTE* pbSignature, DWORD dwSigLen,
                                                 HCRYPTKEY hPubKey, LPCWSTR szDescription, DWORD dwFlags);

/* OID functions (the GOST CSP installs the three CMS key-transport functions at start-up) */
WINPLATFORMAPI HCRYPTOIDFUNCSET WINAPI CryptInitOIDFunctionSet(LPCSTR pszFuncName, DWORD dwFlags);
WINPLATFORMAPI BOOL WINAPI CryptInstallOIDFunctionAddress(HMODULE hModule, DWORD dwEncodingType, LPCSTR pszFuncName,
                                                          DWORD cFuncEntry, const CRYPT_OID_FUNC_ENTRY rgFuncEntry[],
                                                          DWORD dwFlags);
/* On success the caller also gets phFuncAddr, which keeps the function referenced until it is
   passed to CryptFreeOIDFunctionAddress. */
WINPLATFORMAPI BOOL WINAPI CryptGetOIDFunctionAddress(HCRYPTOIDFUNCSET hFuncSet, DWORD dwEncodingType,
                                                      LPCSTR pszOID, DWORD dwFlags, void** ppvFuncAddr,
                                                      HCRYPTOIDFUNCADDR* phFuncAddr);
WINPLATFORMAPI BOOL WINAPI CryptFreeOIDFunctionAddress(HCRYPTOIDFUNCADDR hFuncAddr, DWORD dwFlags);

TESSARIN_END_DECLS

#endif
