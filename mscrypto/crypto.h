/* The crypto engine that xmlsec calls: its klasses, its application layer and the helpers the rest of the system
 * uses. Every function follows xmlsec's conventions: results 0 or -1 (or a pointer or NULL), failures reported
 * through xmlsec's error reporter, memory from libxml2's allocator. */
#ifndef TESSARIN_MSCRYPTO_CRYPTO_H
#define TESSARIN_MSCRYPTO_CRYPTO_H

#include <xmlsec/xmlsec.h>
#include <xmlsec/keys.h>
#include <xmlsec/keysdata.h>
#include <xmlsec/keysmngr.h>
#include <xmlsec/keyinfo.h>
#include <xmlsec/transforms.h>
#include <xmlsec/xmldsig.h>

#include "wincrypt.h"

TESSARIN_BEGIN_DECLS

/* ---- Functions table, start-up and registration ---- */

typedef xmlSecKeyDataId (*xmlSecMSCryptoKeyDataGetKlassMethod)(void);
typedef xmlSecKeyDataStoreId (*xmlSecMSCryptoKeyDataStoreGetKlassMethod)(void);
typedef xmlSecTransformId (*xmlSecMSCryptoTransformGetKlassMethod)(void);

#define XMLSEC_MSCRYPTO_KEY_DATA_ENTRIES  11
#define XMLSEC_MSCRYPTO_TRANSFORM_ENTRIES 54

/* The slots of the table's key data getters; the slots without a name stay empty. */
enum {
  XMLSEC_MSCRYPTO_KEY_DATA_AES = 0,
  XMLSEC_MSCRYPTO_KEY_DATA_DES = 1,
  XMLSEC_MSCRYPTO_KEY_DATA_DSA = 2,
  XMLSEC_MSCRYPTO_KEY_DATA_GOST2001 = 4,
  XMLSEC_MSCRYPTO_KEY_DATA_HMAC = 7,
  XMLSEC_MSCRYPTO_KEY_DATA_RSA = 8,
  XMLSEC_MSCRYPTO_KEY_DATA_X509 = 9,
  XMLSEC_MSCRYPTO_KEY_DATA_RAW_X509_CERT = 10
};

/* The slots of the table's transform getters; the slots without a name stay empty. */
enum {
  XMLSEC_MSCRYPTO_TRANSFORM_AES128_CBC = 0,
  XMLSEC_MSCRYPTO_TRANSFORM_AES192_CBC = 1,
  XMLSEC_MSCRYPTO_TRANSFORM_AES256_CBC = 2,
  XMLSEC_MSCRYPTO_TRANSFORM_KW_AES128 = 3,
  XMLSEC_MSCRYPTO_TRANSFORM_KW_AES192 = 4,
  XMLSEC_MSCRYPTO_TRANSFORM_KW_AES256 = 5,
  XMLSEC_MSCRYPTO_TRANSFORM_DES3_CBC = 6,
  XMLSEC_MSCRYPTO_TRANSFORM_KW_DES3 = 7,
  XMLSEC_MSCRYPTO_TRANSFORM_DSA_SHA1 = 8,
  XMLSEC_MSCRYPTO_TRANSFORM_GOST28147 = 15,
  XMLSEC_MSCRYPTO_TRANSFORM_KT_GOST2001 = 16,
  XMLSEC_MSCRYPTO_TRANSFORM_KT_GOST2012_256 = 17,
  XMLSEC_MSCRYPTO_TRANSFORM_KT_GOST2012_512 = 18,
  XMLSEC_MSCRYPTO_TRANSFORM_GOST2001_GOSTR3411_94 = 19,
  XMLSEC_MSCRYPTO_TRANSFORM_GOST2001_GOSTR3411_94_URN = 20,
  XMLSEC_MSCRYPTO_TRANSFORM_GOSTR3410_2012_GOSTR3411_2012_256 = 21,
  XMLSEC_MSCRYPTO_TRANSFORM_GOSTR3410_2012_GOSTR3411_2012_512 = 22,
  XMLSEC_MSCRYPTO_TRANSFORM_HMAC_MD5 = 25,
  XMLSEC_MSCRYPTO_TRANSFORM_HMAC_SHA1 = 27,
  XMLSEC_MSCRYPTO_TRANSFORM_HMAC_SHA256 = 29,
  XMLSEC_MSCRYPTO_TRANSFORM_HMAC_SHA384 = 30,
  XMLSEC_MSCRYPTO_TRANSFORM_HMAC_SHA512 = 31,
  XMLSEC_MSCRYPTO_TRANSFORM_MD5 = 32,
  XMLSEC_MSCRYPTO_TRANSFORM_RSA_MD5 = 34,
  XMLSEC_MSCRYPTO_TRANSFORM_RSA_SHA1 = 36,
  XMLSEC_MSCRYPTO_TRANSFORM_RSA_SHA256 = 38,
  XMLSEC_MSCRYPTO_TRANSFORM_RSA_SHA384 = 39,
  XMLSEC_MSCRYPTO_TRANSFORM_RSA_SHA512 = 40,
  XMLSEC_MSCRYPTO_TRANSFORM_RSA_PKCS1 = 41,
  XMLSEC_MSCRYPTO_TRANSFORM_RSA_OAEP = 42,
  XMLSEC_MSCRYPTO_TRANSFORM_GOSTR3411_94 = 43,
  XMLSEC_MSCRYPTO_TRANSFORM_GOSTR3411_94_URN = 44,
  XMLSEC_MSCRYPTO_TRANSFORM_GOSTR3411_2012_256 = 45,
  XMLSEC_MSCRYPTO_TRANSFORM_GOSTR3411_2012_512 = 46,
  XMLSEC_MSCRYPTO_TRANSFORM_SHA1 = 49,
  XMLSEC_MSCRYPTO_TRANSFORM_SHA256 = 51,
  XMLSEC_MSCRYPTO_TRANSFORM_SHA384 = 52,
  XMLSEC_MSCRYPTO_TRANSFORM_SHA512 = 53
};

/* The engine's functions table: 84 entries in the fixed order of the algorithm table. Empty entries are NULL. */
typedef struct _xmlSecMSCryptoDLFunctions {
  int (*cryptoInit)(void);
  int (*cryptoShutdown)(void);
  int (*cryptoKeysMngrInit)(xmlSecKeysMngrPtr mngr);
  xmlSecMSCryptoKeyDataGetKlassMethod keyData[XMLSEC_MSCRYPTO_KEY_DATA_ENTRIES];
  xmlSecMSCryptoKeyDataStoreGetKlassMethod x509StoreGetKlass;
  xmlSecMSCryptoTransformGetKlassMethod transforms[XMLSEC_MSCRYPTO_TRANSFORM_ENTRIES];
  int (*cryptoAppInit)(const char* config);
  int (*cryptoAppShutdown)(void);
  int (*cryptoAppDefaultKeysMngrInit)(xmlSecKeysMngrPtr mngr);
  int (*cryptoAppDefaultKeysMngrAdoptKey)(xmlSecKeysMngrPtr mngr, xmlSecKeyPtr key);
  int (*cryptoAppDefaultKeysMngrLoad)(xmlSecKeysMngrPtr mngr, const char* uri);
  int (*cryptoAppDefaultKeysMngrSave)(xmlSecKeysMngrPtr mngr, const char* filename, xmlSecKeyDataType type);
  int (*cryptoAppKeysMngrCertLoad)(xmlSecKeysMngrPtr mngr, const char* filename, xmlSecKeyDataFormat format,
                                   xmlSecKeyDataType type);
  int (*cryptoAppKeysMngrCertLoadMemory)(xmlSecKeysMngrPtr mngr, const xmlSecByte* data, xmlSecSize dataSize,
                                         xmlSecKeyDataFormat format, xmlSecKeyDataType type);
  xmlSecKeyPtr (*cryptoAppKeyLoad)(const char* filename, xmlSecKeyDataFormat format, const char* pwd,
                                   void* pwdCallback, void* pwdCallbackCtx);
  xmlSecKeyPtr (*cryptoAppKeyLoadMemory)(const xmlSecByte* data, xmlSecSize dataSize, xmlSecKeyDataFormat format,
                                         const char* pwd, void* pwdCallback, void* pwdCallbackCtx);
  xmlSecKeyPtr (*cryptoAppPkcs12Load)(const char* filename, const char* pwd, void* pwdCallback, void* pwdCallbackCtx);
  xmlSecKeyPtr (*cryptoAppPkcs12LoadMemory)(const xmlSecByte* data, xmlSecSize dataSize, const char* pwd,
                                            void* pwdCallback, void* pwdCallbackCtx);
  int (*cryptoAppKeyCertLoad)(xmlSecKeyPtr key, const char* filename, xmlSecKeyDataFormat format);
  int (*cryptoAppKeyCertLoadMemory)(xmlSecKeyPtr key, const xmlSecByte* data, xmlSecSize dataSize,
                                    xmlSecKeyDataFormat format);
  void* last;
} xmlSecMSCryptoDLFunctions, *xmlSecMSCryptoDLFunctionsPtr;

/* The table, filled at the first call and unchanged afterwards. */
xmlSecMSCryptoDLFunctionsPtr xmlSecCryptoGetFunctions_mscrypto(void);
/* Registers the table's key data and transforms in xmlsec's registries (xmlsec's own routine of that purpose takes
 * a table of another shape and cannot register the GOST additions). */
int xmlSecMSCryptoDLFunctionsRegisterKeyDataAndTransforms(xmlSecMSCryptoDLFunctionsPtr functions);

int xmlSecMSCryptoInit(void);
int xmlSecMSCryptoShutdown(void);
int xmlSecMSCryptoKeysMngrInit(xmlSecKeysMngrPtr mngr);

/* ---- Shared utilities ---- */

/* One entry of a provider list: name (an empty name asks for the default provider of the type) and type. */
typedef struct _xmlSecMSCryptoProviderInfo {
  LPCWSTR providerName;
  DWORD providerType;
} xmlSecMSCryptoProviderInfo;

extern const xmlSecMSCryptoProviderInfo xmlSecMSCryptoProviderInfo_A[];
extern const xmlSecMSCryptoProviderInfo xmlSecMSCryptoProviderInfo_D[];
extern const xmlSecMSCryptoProviderInfo xmlSecMSCryptoProviderInfo_M[];
extern const xmlSecMSCryptoProviderInfo xmlSecMSCryptoProviderInfo_R[];
extern const xmlSecMSCryptoProviderInfo xmlSecMSCryptoProviderInfo_S[];
extern const xmlSecMSCryptoProviderInfo xmlSecMSCryptoProviderInfo_G[];

/* A verify-context provider from the first usable entry of the list, or 0; the caller releases it. */
HCRYPTPROV xmlSecMSCryptoFindProvider(const xmlSecMSCryptoProviderInfo* providers, BOOL bUseXmlSecContainer);
int xmlSecMSCryptoGenerateRandom(xmlSecBufferPtr buffer, xmlSecSize size);
/* The system's text for a Windows error code, UTF-8, into a buffer of XMLSEC_MSCRYPTO_ERROR_MSG_BUFFER_SIZE bytes. */
#define XMLSEC_MSCRYPTO_ERROR_MSG_BUFFER_SIZE 4096
void xmlSecMSCryptoGetErrorMessage(DWORD dwError, xmlChar* out);
/* New strings from libxml2's allocator, freed with xmlFree. */
LPWSTR xmlSecMSCryptoConvertUtf8ToUnicode(const xmlChar* str);
LPWSTR xmlSecMSCryptoConvertLocaleToUnicode(const char* str);
xmlChar* xmlSecMSCryptoConvertUnicodeToUtf8(LPCWSTR str);
/* Writes size bytes of src into dst in reverse order. */
int ConvertEndian(const xmlSecByte* src, xmlSecByte* dst, xmlSecSize size);

/* ---- Key data of public-key algorithms ---- */

#define xmlSecMSCryptoKeyDataRsaId xmlSecMSCryptoKeyDataRsaGetKlass()
#define xmlSecMSCryptoKeyDataDsaId xmlSecMSCryptoKeyDataDsaGetKlass()
#define xmlSecMSCryptoKeyDataGost2001Id xmlSecMSCryptoKeyDataGost2001GetKlass()
xmlSecKeyDataId xmlSecMSCryptoKeyDataRsaGetKlass(void);
xmlSecKeyDataId xmlSecMSCryptoKeyDataDsaGetKlass(void);
xmlSecKeyDataId xmlSecMSCryptoKeyDataGost2001GetKlass(void);

/* The one way a certificate becomes a key: key data of the klass its public-key algorithm names, holding the
 * certificate's key (type public, or private to acquire its private key). Owns pCert on success. */
xmlSecKeyDataPtr xmlSecMSCryptoCertAdopt(PCCERT_CONTEXT pCert, xmlSecKeyDataType type);
int xmlSecMSCryptoKeyDataAdoptCert(xmlSecKeyDataPtr data, PCCERT_CONTEXT pCert, xmlSecKeyDataType type);
/* Fills key data with a key the engine made or imported itself; the key data takes over provider and key. */
int xmlSecMSCryptoKeyDataAdoptKey(xmlSecKeyDataPtr data, HCRYPTPROV hProv, HCRYPTKEY hKey, DWORD dwKeySpec,
                                  xmlSecKeyDataType type);

/* Accessors; handles and certificates stay the key data's unless stated. */
HCRYPTKEY xmlSecMSCryptoKeyDataGetKey(xmlSecKeyDataPtr data);
HCRYPTKEY xmlSecMSCryptoKeyDataGetDecryptKey(xmlSecKeyDataPtr data); /* a new handle; the caller destroys it */
PCCERT_CONTEXT xmlSecMSCryptoKeyDataGetCert(xmlSecKeyDataPtr data);
HCRYPTPROV xmlSecMSCryptoKeyDataGetMSCryptoProvider(xmlSecKeyDataPtr data);
DWORD xmlSecMSCryptoKeyDataGetMSCryptoKeySpec(xmlSecKeyDataPtr data);
/* A copy of the certificate's CERT_KEY_PROV_INFO_PROP_ID, freed by the caller with xmlFree; NULL when absent. */
PCRYPT_KEY_PROV_INFO xmlSecMSCryptoKeyDataGetMSCryptoProviderInfo(xmlSecKeyDataPtr data);

/* ---- Symmetric keys ---- */

/* Raw key bytes of AES, Triple DES and HMAC keys (registered); KeyValue children in the xmlsec namespace. */
#define xmlSecMSCryptoKeyDataAesId xmlSecMSCryptoKeyDataAesGetKlass()
#define xmlSecMSCryptoKeyDataDesId xmlSecMSCryptoKeyDataDesGetKlass()
#define xmlSecMSCryptoKeyDataHmacId xmlSecMSCryptoKeyDataHmacGetKlass()
xmlSecKeyDataId xmlSecMSCryptoKeyDataAesGetKlass(void);
xmlSecKeyDataId xmlSecMSCryptoKeyDataDesGetKlass(void);
xmlSecKeyDataId xmlSecMSCryptoKeyDataHmacGetKlass(void);

/* An RSA key-exchange key in the provider whose exponents are all 1: the private operation is the identity, so a
 * SIMPLEBLOB "encrypted" under it carries its session key in plain. The caller destroys the key. */
BOOL xmlSecMSCryptoCreatePrivateExponentOneKey(HCRYPTPROV hProv, HCRYPTKEY* hPrivateKey);
/* The same with a modulus of the given length in bits (0: the provider's default), for key material too long to
 * travel under the default one. */
BOOL xmlSecMSCryptoCreatePrivateExponentOneKeyOfLength(HCRYPTPROV hProv, DWORD bits, HCRYPTKEY* hPrivateKey);
/* Imports raw key bytes as a session key of the ALG_ID through the exponent-one key; with bCheckKeyLength, keys
 * longer than the provider's keys of that ALG_ID are refused. The caller owns the session key. */
BOOL xmlSecMSCryptoImportPlainSessionBlob(HCRYPTPROV hProv, HCRYPTKEY hPrivateKey, ALG_ID dwAlgId,
                                          const BYTE* pbKeyMaterial, DWORD dwKeyMaterial, BOOL bCheckKeyLength,
                                          HCRYPTKEY* hSessionKey);

/* The GOST 28147-89 session key (not registered): generated in the GOST CSP for encryption, or taken over from the
 * GOST key transport's decryption. Its binary forms are in-process only: written, a copy of the key's
 * CMSG_CONTENT_ENCRYPT_INFO; read, 16 bytes holding the HCRYPTPROV and HCRYPTKEY that the key transport issued. */
#define xmlSecMSCryptoKeyDataGost28147Id xmlSecMSCryptoKeyDataGost28147GetKlass()
xmlSecKeyDataId xmlSecMSCryptoKeyDataGost28147GetKlass(void);
/* A duplicate of the generated key (bEncrypt) or of the transported one, and one more reference to its provider;
 * the caller destroys the key and releases the provider. 0 or -1. */
int xmlSecMSCryptoKeyDataGost28147GetKeyHandle(xmlSecKeyPtr key, BOOL bEncrypt, HCRYPTKEY* phKey, HCRYPTPROV* phProv);
/* The GOST key transport's decryption records each provider and key pair it issues, on the calling thread, before
 * it hands the pair to xmlsec; the binary read accepts only a recorded pair (and takes it, once) and refuses any
 * other value without using it, so that a document cannot name handles of its own. */
int xmlSecMSCryptoKeyDataGost28147RecordIssued(HCRYPTPROV hProv, HCRYPTKEY hKey);
/* Destroys the keys and releases the providers of the pairs recorded on this thread that no binary read took
 * (a decryption that failed after the key transport); called at the end of each decryption. */
void xmlSecMSCryptoKeyDataGost28147ReleaseUntaken(void);

/* ---- X.509 key data and the certificate store ---- */

#define xmlSecMSCryptoKeyDataX509Id xmlSecMSCryptoKeyDataX509GetKlass()
#define xmlSecMSCryptoKeyDataRawX509CertId xmlSecMSCryptoKeyDataRawX509CertGetKlass()
xmlSecKeyDataId xmlSecMSCryptoKeyDataX509GetKlass(void);
xmlSecKeyDataId xmlSecMSCryptoKeyDataRawX509CertGetKlass(void);

PCCERT_CONTEXT xmlSecMSCryptoKeyDataX509GetKeyCert(xmlSecKeyDataPtr data);
int xmlSecMSCryptoKeyDataX509AdoptKeyCert(xmlSecKeyDataPtr data, PCCERT_CONTEXT cert);
int xmlSecMSCryptoKeyDataX509AdoptCert(xmlSecKeyDataPtr data, PCCERT_CONTEXT cert);
int xmlSecMSCryptoKeyDataX509AdoptCrl(xmlSecKeyDataPtr data, PCCRL_CONTEXT crl);
PCCERT_CONTEXT xmlSecMSCryptoKeyDataX509GetCert(xmlSecKeyDataPtr data, xmlSecSize pos); /* caller frees */
xmlSecSize xmlSecMSCryptoKeyDataX509GetCertsSize(xmlSecKeyDataPtr data);
PCCRL_CONTEXT xmlSecMSCryptoKeyDataX509GetCrl(xmlSecKeyDataPtr data, xmlSecSize pos); /* caller frees */
xmlSecSize xmlSecMSCryptoKeyDataX509GetCrlsSize(xmlSecKeyDataPtr data);

#define xmlSecMSCryptoX509StoreId xmlSecMSCryptoX509StoreGetKlass()
xmlSecKeyDataStoreId xmlSecMSCryptoX509StoreGetKlass(void);
PCCERT_CONTEXT xmlSecMSCryptoX509StoreFindCert(xmlSecKeyDataStorePtr store, xmlChar* subjectName,
                                               xmlChar* issuerName, xmlChar* issuerSerial, xmlChar* ski,
                                               xmlSecKeyInfoCtx* keyInfoCtx);
PCCERT_CONTEXT xmlSecMSCryptoX509StoreVerify(xmlSecKeyDataStorePtr store, HCERTSTORE certs,
                                             xmlSecKeyInfoCtx* keyInfoCtx);
int xmlSecMSCryptoX509StoreAdoptCert(xmlSecKeyDataStorePtr store, PCCERT_CONTEXT cert, xmlSecKeyDataType type);
int xmlSecMSCryptoX509StoreAdoptKeyStore(xmlSecKeyDataStorePtr store, HCERTSTORE keyStore);
PCCERT_CONTEXT xmlSecMSCryptoX509FindCertBySubject(HCERTSTORE store, LPCWSTR wcSubject, DWORD dwCertEncodingType);
/* The certificate's subject as new UTF-8 text (xmlFree). */
xmlChar* xmlSecMSCryptoX509GetNameString(PCCERT_CONTEXT pCertContext, DWORD dwFlags);

/* ---- Keys store ---- */

#define xmlSecMSCryptoKeysStoreId xmlSecMSCryptoKeysStoreGetKlass()
xmlSecKeyStoreId xmlSecMSCryptoKeysStoreGetKlass(void);
int xmlSecMSCryptoKeysStoreAdoptKey(xmlSecKeyStorePtr store, xmlSecKeyPtr key);
int xmlSecMSCryptoKeysStoreLoad(xmlSecKeyStorePtr store, const char* uri, xmlSecKeysMngrPtr keysMngr);
int xmlSecMSCryptoKeysStoreSave(xmlSecKeyStorePtr store, const char* filename, xmlSecKeyDataType type);

/* ---- Application layer ---- */

int xmlSecMSCryptoAppInit(const char* config);
int xmlSecMSCryptoAppShutdown(void);
/* The configured system store name, or NULL for "MY". */
LPCWSTR xmlSecMSCryptoAppGetCertStoreName(void);
int xmlSecMSCryptoAppDefaultKeysMngrInit(xmlSecKeysMngrPtr mngr);
int xmlSecMSCryptoAppDefaultKeysMngrAdoptKey(xmlSecKeysMngrPtr mngr, xmlSecKeyPtr key);
int xmlSecMSCryptoAppDefaultKeysMngrLoad(xmlSecKeysMngrPtr mngr, const char* uri);
int xmlSecMSCryptoAppDefaultKeysMngrSave(xmlSecKeysMngrPtr mngr, const char* filename, xmlSecKeyDataType type);
int xmlSecMSCryptoAppKeysMngrCertLoad(xmlSecKeysMngrPtr mngr, const char* filename, xmlSecKeyDataFormat format,
                                      xmlSecKeyDataType type);
int xmlSecMSCryptoAppKeysMngrCertLoadMemory(xmlSecKeysMngrPtr mngr, const xmlSecByte* data, xmlSecSize dataSize,
                                            xmlSecKeyDataFormat format, xmlSecKeyDataType type);
xmlSecKeyPtr xmlSecMSCryptoAppKeyLoad(const char* filename, xmlSecKeyDataFormat format, const char* pwd,
                                      void* pwdCallback, void* pwdCallbackCtx);
xmlSecKeyPtr xmlSecMSCryptoAppKeyLoadMemory(const xmlSecByte* data, xmlSecSize dataSize, xmlSecKeyDataFormat format,
                                            const char* pwd, void* pwdCallback, void* pwdCallbackCtx);
xmlSecKeyPtr xmlSecMSCryptoAppPkcs12Load(const char* filename, const char* pwd, void* pwdCallback,
                                         void* pwdCallbackCtx);
xmlSecKeyPtr xmlSecMSCryptoAppPkcs12LoadMemory(const xmlSecByte* data, xmlSecSize dataSize, const char* pwd,
                                               void* pwdCallback, void* pwdCallbackCtx);
int xmlSecMSCryptoAppKeyCertLoad(xmlSecKeyPtr key, const char* filename, xmlSecKeyDataFormat format);
int xmlSecMSCryptoAppKeyCertLoadMemory(xmlSecKeyPtr key, const xmlSecByte* data, xmlSecSize dataSize,
                                       xmlSecKeyDataFormat format);

/* ---- Transforms ---- */

/* Block ciphers in CBC mode; the output is the IV block followed by the cipher text. */
xmlSecTransformId xmlSecMSCryptoTransformAes128CbcGetKlass(void);
xmlSecTransformId xmlSecMSCryptoTransformAes192CbcGetKlass(void);
xmlSecTransformId xmlSecMSCryptoTransformAes256CbcGetKlass(void);
xmlSecTransformId xmlSecMSCryptoTransformDes3CbcGetKlass(void);
xmlSecTransformId xmlSecMSCryptoTransformGost28147GetKlass(void);

/* Symmetric key wraps: AES (RFC 3394) and Triple DES (RFC 3217). */
xmlSecTransformId xmlSecMSCryptoTransformKWAes128GetKlass(void);
xmlSecTransformId xmlSecMSCryptoTransformKWAes192GetKlass(void);
xmlSecTransformId xmlSecMSCryptoTransformKWAes256GetKlass(void);
xmlSecTransformId xmlSecMSCryptoTransformKWDes3GetKlass(void);

/* GOST key transport of a GOST 28147-89 session key to a GOST R 34.10-2001 or 2012 recipient certificate. */
xmlSecTransformId xmlSecMSCryptoTransformKtGost2001GetKlass(void);
xmlSecTransformId xmlSecMSCryptoTransformKtGost2012_256GetKlass(void);
xmlSecTransformId xmlSecMSCryptoTransformKtGost2012_512GetKlass(void);

xmlSecTransformId xmlSecMSCryptoTransformMd5GetKlass(void);
xmlSecTransformId xmlSecMSCryptoTransformSha1GetKlass(void);
xmlSecTransformId xmlSecMSCryptoTransformSha256GetKlass(void);
xmlSecTransformId xmlSecMSCryptoTransformSha384GetKlass(void);
xmlSecTransformId xmlSecMSCryptoTransformSha512GetKlass(void);
xmlSecTransformId xmlSecMSCryptoTransformGostR3411_94GetKlass(void);
xmlSecTransformId xmlSecMSCryptoTransformGostR3411_94UrnGetKlass(void);
xmlSecTransformId xmlSecMSCryptoTransformGostR3411_2012_256GetKlass(void);
xmlSecTransformId xmlSecMSCryptoTransformGostR3411_2012_512GetKlass(void);

xmlSecTransformId xmlSecMSCryptoTransformDsaSha1GetKlass(void);
xmlSecTransformId xmlSecMSCryptoTransformRsaMd5GetKlass(void);
xmlSecTransformId xmlSecMSCryptoTransformRsaSha1GetKlass(void);
xmlSecTransformId xmlSecMSCryptoTransformRsaSha256GetKlass(void);
xmlSecTransformId xmlSecMSCryptoTransformRsaSha384GetKlass(void);
xmlSecTransformId xmlSecMSCryptoTransformRsaSha512GetKlass(void);
xmlSecTransformId xmlSecMSCryptoTransformGost2001GostR3411_94GetKlass(void);
xmlSecTransformId xmlSecMSCryptoTransformGost2001GostR3411_94UrnGetKlass(void);
xmlSecTransformId xmlSecMSCryptoTransformGostR3410_2012GostR3411_2012_256GetKlass(void);
xmlSecTransformId xmlSecMSCryptoTransformGostR3410_2012GostR3411_2012_512GetKlass(void);

/* HMAC over the digest; HMACOutputLength truncates the value to a number of bits (80 at least). */
xmlSecTransformId xmlSecMSCryptoTransformHmacMd5GetKlass(void);
xmlSecTransformId xmlSecMSCryptoTransformHmacSha1GetKlass(void);
xmlSecTransformId xmlSecMSCryptoTransformHmacSha256GetKlass(void);
xmlSecTransformId xmlSecMSCryptoTransformHmacSha384GetKlass(void);
xmlSecTransformId xmlSecMSCryptoTransformHmacSha512GetKlass(void);

/* RSA key transport: PKCS#1 v1.5, and OAEP with MGF1 and SHA-1 (OAEPparams as its label). */
xmlSecTransformId xmlSecMSCryptoTransformRsaPkcs1GetKlass(void);
xmlSecTransformId xmlSecMSCryptoTransformRsaOaepGetKlass(void);

/* ---- Same-document references by Id ---- */

/* Signature-context flag: resolve bare-name references ("#name") by Id, id or ID attributes without ID declarations. */
#define XMLSEC_DSIG_FLAGS_MSCRYPTO_ID_REFERENCES 0x00000020
/* Transform-context flag carried by each reference of such a signature context. */
#define XMLSEC_TRANSFORMCTX_FLAGS_MSCRYPTO_ID_REFERENCES 0x00000010
/* Sets the flag on the signature context and installs the resolution as its reference pre-execute callback. */
void xmlSecMSCryptoDSigCtxEnableIdReferences(xmlSecDSigCtxPtr dsigCtx);
/* The pre-execute callback itself: the enveloped reference and the bounded canonicalisation below for every context,
 * the Id resolution only when the signature context carries the flag. */
int xmlSecMSCryptoReferencePreExecuteCallback(xmlSecTransformCtxPtr transformCtx);

/* ---- The enveloped reference ---- */

/* Installs the pre-execute callback, so that each enveloped reference of the context (no URI or URI="", the
 * enveloped-signature transform, then one canonicalisation method without parameters) is canonicalised by libxml2
 * over the document with the Signature element detached, instead of through xmlsec's node sets: the same bytes. */
void xmlSecMSCryptoDSigCtxUseEngineReferences(xmlSecDSigCtxPtr dsigCtx);
/* Replaces the enveloped and canonicalisation transforms of such a reference by one that does both; leaves any other
 * transform chain as it is. 0 on success (replaced or left), -1 on error. */
int xmlSecMSCryptoReplaceEnvelopedC14N(xmlSecTransformCtxPtr transformCtx);
/* Places before the chain's canonicalisation (first, or after node-set transforms) a transform that, when one element's
 * subtree bounds the node set, leaves only that subtree and its ancestors in the tree while xmlsec canonicalises it:
 * the same bytes, from a walk of the subtree instead of the document. The callback does so for each reference and
 * for SignedInfo. 0 on success (placed or not), -1 on error. */
int xmlSecMSCryptoBoundC14N(xmlSecTransformCtxPtr transformCtx);

TESSARIN_END_DECLS

#endif
