// The structures callers read field by field, at their Windows x64 offsets.
#include <cstddef>

#include "wincrypt.h"

// A mismatch stops the build, where otherwise callers would read the wrong fields. The pointer
// pbData needs 8-byte alignment, so it sits at 8 and cbData follows at 16.
static_assert(sizeof(CRYPT_KEY_PROV_PARAM) == 24 && offsetof(CRYPT_KEY_PROV_PARAM, cbData) == 16);
// Two pointers fill 0 to 15 and three DWORDs end at 28; padding then moves rgProvParam to 32. Four
// more bytes after dwKeySpec round the size to 48.
static_assert(sizeof(CRYPT_KEY_PROV_INFO) == 48 && offsetof(CRYPT_KEY_PROV_INFO, dwProvType) == 16 &&
              offsetof(CRYPT_KEY_PROV_INFO, dwFlags) == 20 && offsetof(CRYPT_KEY_PROV_INFO, cProvParam) == 24 &&
              offsetof(CRYPT_KEY_PROV_INFO, rgProvParam) == 32 && offsetof(CRYPT_KEY_PROV_INFO, dwKeySpec) == 40);
static_assert(sizeof(CERT_KEY_CONTEXT) == 24 && offsetof(CERT_KEY_CONTEXT, hCryptProv) == 8 &&
              offsetof(CERT_KEY_CONTEXT, dwKeySpec) == 16);
// ExtraInfo is a 16-byte blob, a length, padding and a pointer, so the next field starts at 48.
static_assert(sizeof(CRYPT_OID_INFO) == 64 && offsetof(CRYPT_OID_INFO, pszOID) == 8 &&
              offsetof(CRYPT_OID_INFO, pwszName) == 16 && offsetof(CRYPT_OID_INFO, dwGroupId) == 24 &&
              offsetof(CRYPT_OID_INFO, Algid) == 28 && offsetof(CRYPT_OID_INFO, ExtraInfo) == 32 &&
              offsetof(CRYPT_OID_INFO, pwszCNGAlgid) == 48 && offsetof(CRYPT_OID_INFO, pwszCNGExtraAlgid) == 56);
static_assert(sizeof(CERT_RDN_ATTR) == 32 && offsetof(CERT_RDN_ATTR, dwValueType) == 8 &&
              offsetof(CERT_RDN_ATTR, Value) == 16);
// Each is a DWORD count, four bytes of padding and an array pointer.
static_assert(sizeof(CERT_RDN) == 16 && sizeof(CERT_NAME_INFO) == 16);
static_assert(sizeof(CRYPT_ATTRIBUTE) == 24 && offsetof(CRYPT_ATTRIBUTE, rgValue) == 16);
static_assert(sizeof(CRYPT_ATTRIBUTES) == 16 && sizeof(CERT_ENHKEY_USAGE) == 16 && sizeof(CRYPT_SEQUENCE_OF_ANY) == 16);
// The algorithm identifier at 24 takes 24 bytes, which puts Issuer at 48. The public key info
// takes 48 from 96, and two 24-byte unique ids lead to 192.
static_assert(sizeof(CERT_INFO) == 208 && offsetof(CERT_INFO, SerialNumber) == 8 &&
              offsetof(CERT_INFO, Issuer) == 48 && offsetof(CERT_INFO, NotBefore) == 64 &&
              offsetof(CERT_INFO, Subject) == 80 && offsetof(CERT_INFO, SubjectPublicKeyInfo) == 96 &&
              offsetof(CERT_INFO, cExtension) == 192 && offsetof(CERT_INFO, rgExtension) == 200);
static_assert(sizeof(CRL_INFO) == 96 && offsetof(CRL_INFO, Issuer) == 32 && offsetof(CRL_INFO, ThisUpdate) == 48 &&
              offsetof(CRL_INFO, NextUpdate) == 56 && offsetof(CRL_INFO, rgCRLEntry) == 72);
static_assert(sizeof(CERT_CONTEXT) == 40 && offsetof(CERT_CONTEXT, pCertInfo) == 24 &&
              offsetof(CERT_CONTEXT, hCertStore) == 32);
