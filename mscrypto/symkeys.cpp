// Symmetric keys: the aes, des and hmac key data (raw bytes, through xmlsec's binary-value helpers), the import of
// raw bytes as a CryptoAPI session key through an exponent-one RSA key, and the GOST 28147-89 session key data,
// which never holds raw bytes: its key lives in the GOST CSP, generated there or issued by the key transport.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <xmlsec/buffer.h>
#include <xmlsec/keys.h>
#include <xmlsec/keysdata.h>
#include <xmlsec/strings.h>

#include "mscrypto/crypto.h"
#include "mscrypto/errors.h"

// xmlsec's helpers for key data that hold raw bytes (an xmlsec buffer after the key data record): exported by
// libxmlsec1 but declared only in its private headers.
extern "C" {
// These prototypes are kept by hand. C linkage carries no parameter types, so a signature that
// differs from the library's would still link and go wrong only at run time.
int xmlSecKeyDataBinaryValueInitialize(xmlSecKeyDataPtr data);
int xmlSecKeyDataBinaryValueDuplicate(xmlSecKeyDataPtr dst, xmlSecKeyDataPtr src);
void xmlSecKeyDataBinaryValueFinalize(xmlSecKeyDataPtr data);
int xmlSecKeyDataBinaryValueXmlRead(xmlSecKeyDataId id, xmlSecKeyPtr key, xmlNodePtr node,
                                    xmlSecKeyInfoCtxPtr keyInfoCtx);
int xmlSecKeyDataBinaryValueXmlWrite(xmlSecKeyDataId id, xmlSecKeyPtr key, xmlNodePtr node,
                                     xmlSecKeyInfoCtxPtr keyInfoCtx);
int xmlSecKeyDataBinaryValueBinRead(xmlSecKeyDataId id, xmlSecKeyPtr key, const xmlSecByte* buf, xmlSecSize bufSize,
                                    xmlSecKeyInfoCtxPtr keyInfoCtx);
int xmlSecKeyDataBinaryValueBinWrite(xmlSecKeyDataId id, xmlSecKeyPtr key, xmlSecByte** buf, xmlSecSize* bufSize,
                                     xmlSecKeyInfoCtxPtr keyInfoCtx);
void xmlSecKeyDataBinaryValueDebugDump(xmlSecKeyDataPtr data, FILE* output);
void xmlSecKeyDataBinaryValueDebugXmlDump(xmlSecKeyDataPtr data, FILE* output);
}

namespace {

// xmlsec allocates a key data as one block of objSize bytes, and the binary-value helpers expect
// their buffer right behind the record. The klasses' objSize and the size check on each key data
// both use this sum, so they must change together.
constexpr xmlSecSize kBinaryValueSize = sizeof(xmlSecKeyData) + sizeof(xmlSecBuffer);

constexpr xmlSecKeyDataUsage kKeyValueUsage =
    xmlSecKeyDataUsageKeyValueNodeRead | xmlSecKeyDataUsageKeyValueNodeWrite | xmlSecKeyDataUsageRetrievalMethodNodeXml;

}  // namespace

/* ---- aes, des, hmac ---- */

extern "C" {

// An id is the address of a static klass, so comparing pointers is enough. The GOST id must stay
// out of this list: a session context follows its record, not an xmlSecBuffer, and the
// binary-value helpers would read it as one.
int xmlSecMSCryptoSymKeyDataKlassCheck(xmlSecKeyDataId id) {
  return id == xmlSecMSCryptoKeyDataAesId || id == xmlSecMSCryptoKeyDataDesId || id == xmlSecMSCryptoKeyDataHmacId;
}

int xmlSecMSCryptoSymKeyDataCheckId(xmlSecKeyDataPtr data) {
  // The order matters: the validity test covers a null pointer, and the later terms read through
  // data.
  return xmlSecKeyDataIsValid(data) && xmlSecKeyDataCheckSize(data, kBinaryValueSize) &&
         xmlSecMSCryptoSymKeyDataKlassCheck(data->id);
}

int xmlSecMSCryptoSymKeyDataInitialize(xmlSecKeyDataPtr data) {
  // A failed assertion is reported and makes the function return the second argument, so these
  // checks also hold in release builds.
  xmlSecAssert2(xmlSecMSCryptoSymKeyDataCheckId(data), -1);
  return xmlSecKeyDataBinaryValueInitialize(data);
}

int xmlSecMSCryptoSymKeyDataDuplicate(xmlSecKeyDataPtr dst, xmlSecKeyDataPtr src) {
  xmlSecAssert2(xmlSecMSCryptoSymKeyDataCheckId(dst), -1);
  xmlSecAssert2(xmlSecMSCryptoSymKeyDataCheckId(src), -1);
  // Both may pass the klass check and still differ, for example aes and hmac. The helper copies
  // bytes only, so without this test they could end up under another algorithm's id.
  xmlSecAssert2(dst->id == src->id, -1);
  return xmlSecKeyDataBinaryValueDuplicate(dst, src);
}

// xmlsec's finalisation wipes the bytes before it frees them.
void xmlSecMSCryptoSymKeyDataFinalize(xmlSecKeyDataPtr data) {
  xmlSecAssert(xmlSecMSCryptoSymKeyDataCheckId(data));
  xmlSecKeyDataBinaryValueFinalize(data);
}

int xmlSecMSCryptoSymKeyDataGenerate(xmlSecKeyDataPtr data, xmlSecSize sizeBits, xmlSecKeyDataType) {
  xmlSecAssert2(xmlSecMSCryptoSymKeyDataCheckId(data), -1);
  xmlSecAssert2(sizeBits > 0, -1);
  xmlSecBufferPtr buffer = xmlSecKeyDataBinaryValueGetBuffer(data);
  xmlSecAssert2(buffer != nullptr, -1);
  // Rounds up to whole bytes: 256 bits give (256 + 7) / 8 = 32 bytes, and 57 bits give 8. The key
  // data type argument plays no part.
  return xmlSecMSCryptoGenerateRandom(buffer, (sizeBits + 7) / 8);
}

xmlSecKeyDataType xmlSecMSCryptoSymKeyDataGetType(xmlSecKeyDataPtr data) {
  xmlSecAssert2(xmlSecMSCryptoSymKeyDataCheckId(data), xmlSecKeyDataTypeUnknown);
  xmlSecBufferPtr buffer = xmlSecKeyDataBinaryValueGetBuffer(data);
  xmlSecAssert2(buffer != nullptr, xmlSecKeyDataTypeUnknown);
  // A key data that was created but neither read nor generated has an empty buffer. It reports an
  // unknown type, so it does not pass for a usable symmetric key.
  return xmlSecBufferGetSize(buffer) > 0 ? xmlSecKeyDataTypeSymmetric : xmlSecKeyDataTypeUnknown;
}

xmlSecSize xmlSecMSCryptoSymKeyDataGetSize(xmlSecKeyDataPtr data) {
  xmlSecAssert2(xmlSecMSCryptoSymKeyDataCheckId(data), 0);
  // The result is in bits, as xmlsec expects of getSize: a 32-byte buffer gives 256.
  return xmlSecKeyDataBinaryValueGetSize(data);
}

int xmlSecMSCryptoSymKeyDataXmlRead(xmlSecKeyDataId id, xmlSecKeyPtr key, xmlNodePtr node,
                                    xmlSecKeyInfoCtxPtr keyInfoCtx) {
  // Reading and writing are handed an id and a key rather than a key data, so the klass is what
  // can be checked at this point. The helper deals with the key's value.
  xmlSecAssert2(xmlSecMSCryptoSymKeyDataKlassCheck(id), -1);
  return xmlSecKeyDataBinaryValueXmlRead(id, key, node, keyInfoCtx);
}

int xmlSecMSCryptoSymKeyDataXmlWrite(xmlSecKeyDataId id, xmlSecKeyPtr key, xmlNodePtr node,
                                     xmlSecKeyInfoCtxPtr keyInfoCtx) {
  xmlSecAssert2(xmlSecMSCryptoSymKeyDataKlassCheck(id), -1);
  return xmlSecKeyDataBinaryValueXmlWrite(id, key, node, keyInfoCtx);
}

int xmlSecMSCryptoSymKeyDataBinRead(xmlSecKeyDataId id, xmlSecKeyPtr key, const xmlSecByte* buf, xmlSecSize bufSize,
                                    xmlSecKeyInfoCtxPtr keyInfoCtx) {
  xmlSecAssert2(xmlSecMSCryptoSymKeyDataKlassCheck(id), -1);
  return xmlSecKeyDataBinaryValueBinRead(id, key, buf, bufSize, keyInfoCtx);
}

// Written only when the key requirement admits symmetric keys (xmlsec's helper checks it); the buffer comes from
// libxml2's allocator, as xmlsec frees it.
int xmlSecMSCryptoSymKeyDataBinWrite(xmlSecKeyDataId id, xmlSecKeyPtr key, xmlSecByte** buf, xmlSecSize* bufSize,
                                     xmlSecKeyInfoCtxPtr keyInfoCtx) {
  xmlSecAssert2(xmlSecMSCryptoSymKeyDataKlassCheck(id), -1);
  return xmlSecKeyDataBinaryValueBinWrite(id, key, buf, bufSize, keyInfoCtx);
}

void xmlSecMSCryptoSymKeyDataDebugDump(xmlSecKeyDataPtr data, FILE* output) {
  xmlSecAssert(xmlSecMSCryptoSymKeyDataCheckId(data));
  xmlSecKeyDataBinaryValueDebugDump(data, output);
}

void xmlSecMSCryptoSymKeyDataDebugXmlDump(xmlSecKeyDataPtr data, FILE* output) {
  xmlSecAssert(xmlSecMSCryptoSymKeyDataCheckId(data));
  xmlSecKeyDataBinaryValueDebugXmlDump(data, output);
}

}  // extern "C"

namespace {

// The three binary-value klasses differ only in name, href and node.
constexpr xmlSecKeyDataKlass SymKlass(const xmlChar* name, const xmlChar* href, const xmlChar* node) {
  // objSize makes xmlsec reserve room for the buffer along with the record. Entries left null are
  // operations the klass does not offer. Designated initialisers must keep the order of the
  // struct's declaration.
  return {
      .klassSize = sizeof(xmlSecKeyDataKlass),
      .objSize = kBinaryValueSize,
      .name = name,
      .usage = kKeyValueUsage,
      .href = href,
      .dataNodeName = node,
      .dataNodeNs = xmlSecNs,
      .initialize = xmlSecMSCryptoSymKeyDataInitialize,
      .duplicate = xmlSecMSCryptoSymKeyDataDuplicate,
      .finalize = xmlSecMSCryptoSymKeyDataFinalize,
      .generate = xmlSecMSCryptoSymKeyDataGenerate,
      .getType = xmlSecMSCryptoSymKeyDataGetType,
      .getSize = xmlSecMSCryptoSymKeyDataGetSize,
      .getIdentifier = nullptr,
      .xmlRead = xmlSecMSCryptoSymKeyDataXmlRead,
      .xmlWrite = xmlSecMSCryptoSymKeyDataXmlWrite,
      .binRead = xmlSecMSCryptoSymKeyDataBinRead,
      .binWrite = xmlSecMSCryptoSymKeyDataBinWrite,
      .debugDump = xmlSecMSCryptoSymKeyDataDebugDump,
      .debugXmlDump = xmlSecMSCryptoSymKeyDataDebugXmlDump,
      .reserved0 = nullptr,
      .reserved1 = nullptr,
  };
}

// Each klass exists once for the life of the program, and its address is the id that key data
// records point to. A copy of a klass would not compare equal to it.
xmlSecKeyDataKlass g_aesKlass = SymKlass(xmlSecNameAESKeyValue, xmlSecHrefAESKeyValue, xmlSecNodeAESKeyValue);
xmlSecKeyDataKlass g_desKlass = SymKlass(xmlSecNameDESKeyValue, xmlSecHrefDESKeyValue, xmlSecNodeDESKeyValue);
xmlSecKeyDataKlass g_hmacKlass = SymKlass(xmlSecNameHMACKeyValue, xmlSecHrefHMACKeyValue, xmlSecNodeHMACKeyValue);

/* ---- Raw bytes as a CryptoAPI session key ---- */

// PRIVATEKEYBLOB layout after the 8-byte blob header: magic, bit length, public exponent, then the numbers.
constexpr DWORD kBlobHeaderSize = 8;
// Three DWORDs: the magic is at blob offset 8, the bit length at 12 and the public exponent at 16,
// so the numbers start at 20.
constexpr DWORD kRsaPubKeySize = 12;
constexpr DWORD kRsa2Magic = 0x32415352u;  // "RSA2"

// Bytes that hold key material (a private-key blob, a simple-key blob in plain), wiped when they go.
class WipedBytes {
 public:
  // Zero-filling is part of the contract: the session blob gets its separator and leading zero
  // bytes by leaving them unwritten.
  explicit WipedBytes(size_t size) : bytes_(size, 0) {}
  ~WipedBytes() {
    // Writing through a volatile pointer keeps the compiler from dropping the loop as stores to
    // memory that is about to be freed. The vector keeps the size it was made with, so no
    // reallocation leaves an unwiped copy behind.
    volatile BYTE* p = bytes_.data();
    for (size_t i = 0; i < bytes_.size(); ++i) p[i] = 0;
  }
  // Copying is disabled so that the key material stays in one place, with one destructor to wipe
  // it.
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  BYTE* data() { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  // The index is not checked; callers compare the blob's length with the layout first.
  BYTE& operator[](size_t i) { return bytes_[i]; }

 private:
  std::vector<BYTE> bytes_;
};

DWORD GetLE(const BYTE* p) {
  // Copying avoids an unaligned read. The bytes are taken in host order, which is little-endian on
  // the platforms CryptoAPI runs on.
  DWORD v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The integer 1 over a little-endian field of size bytes.
void SetOne(BYTE* field, DWORD size) {
  // The size must be at least 1, as the lowest byte is written in any case.
  std::memset(field, 0, size);
  field[0] = 1;
}

bool ProviderListsAlgorithm(const char* xmlSecMSCryptoReportAs, HCRYPTPROV hProv, ALG_ID algId) {
  PROV_ENUMALGS_EX entry;
  // The first call needs CRYPT_FIRST to start the enumeration; the calls after it pass 0 to move
  // on. Leaving the flag set would return the first entry again and again.
  DWORD flags = CRYPT_FIRST;
  for (;;) {
    // Set anew on each round, because the call overwrites it with the size of the entry it
    // returned.
    DWORD len = sizeof entry;
    // A failed call ends the loop, whether the list is exhausted or the provider had an error.
    // Both lead to the "not supported" report.
    if (!CryptGetProvParam(hProv, PP_ENUMALGS_EX, reinterpret_cast<BYTE*>(&entry), &len, flags)) break;
    if (entry.aiAlgid == algId) return true;
    flags = 0;
  }
  xmlSecMSCryptoError2("CryptGetProvParam", nullptr, "algId=%ld is not supported", static_cast<long>(algId));
  return false;
}

// KP_KEYLEN (bits) of a temporary key of the ALG_ID, or 0 after a report.
DWORD ProviderKeyLength(const char* xmlSecMSCryptoReportAs, HCRYPTPROV hProv, ALG_ID algId) {
  HCRYPTKEY hKey = 0;
  // With no length in the upper half of the flags, the provider picks its default length for the
  // algorithm, and that is the figure the caller compares with.
  if (!CryptGenKey(hProv, algId, 0, &hKey)) {
    xmlSecMSCryptoError2("CryptGenKey", nullptr, "algId=%ld", static_cast<long>(algId));
    return 0;
  }
  DWORD bits = 0;
  DWORD len = sizeof bits;
  const BOOL ok = CryptGetKeyParam(hKey, KP_KEYLEN, reinterpret_cast<BYTE*>(&bits), &len, 0);
  if (!ok) xmlSecMSCryptoError2("CryptGetKeyParam(KP_KEYLEN)", nullptr, "algId=%ld", static_cast<long>(algId));
  // Reached whether or not the query worked, so the temporary key does not outlive the call.
  CryptDestroyKey(hKey);
  return ok ? bits : 0;
}

}  // namespace

extern "C" {

xmlSecKeyDataId xmlSecMSCryptoKeyDataAesGetKlass(void) { return &g_aesKlass; }
xmlSecKeyDataId xmlSecMSCryptoKeyDataDesGetKlass(void) { return &g_desKlass; }
xmlSecKeyDataId xmlSecMSCryptoKeyDataHmacGetKlass(void) { return &g_hmacKlass; }

BOOL xmlSecMSCryptoCreatePrivateExponentOneKey(HCRYPTPROV hProv, HCRYPTKEY* hPrivateKey) {
  // A length of 0 leaves the modulus size to the provider's default.
  return xmlSecMSCryptoCreatePrivateExponentOneKeyOfLength(hProv, 0, hPrivateKey);
}

// With all its exponents equal to 1, an RSA operation returns its input unchanged. A session key
// "encrypted" under such a key is therefore just the padded plain block, which is how raw bytes
// get into a CSP that imports only wrapped keys. A real key pair is generated first so that the
// modulus, primes and coefficient are genuine; then only the exponents are replaced. On success
// the caller owns the handle and must destroy it.
BOOL xmlSecMSCryptoCreatePrivateExponentOneKeyOfLength(HCRYPTPROV hProv, DWORD bits, HCRYPTKEY* hPrivateKey) {
  xmlSecAssert2(hProv != 0, FALSE);
  xmlSecAssert2(hPrivateKey != nullptr, FALSE);
  // CryptGenKey takes the length in the upper 16 bits of its flags, so a larger value would lose
  // bits in the shift. For 2048 the flags hold 2048 << 16 = 0x08000000.
  xmlSecAssert2(bits <= 0xFFFF, FALSE);
  *hPrivateKey = 0;

  HCRYPTKEY hKey = 0;
  // It has to be a key-exchange key, as the result is used to import session keys, and exportable,
  // as its private blob is taken out and edited below.
  if (!CryptGenKey(hProv, AT_KEYEXCHANGE, (bits << 16) | CRYPT_EXPORTABLE, &hKey)) {
    xmlSecMSCryptoError("CryptGenKey", nullptr);
    return FALSE;
  }
  DWORD len = 0;
  // The first export, with a null buffer, only asks for the size; the second fills the blob.
  if (!CryptExportKey(hKey, 0, PRIVATEKEYBLOB, 0, nullptr, &len)) {
    xmlSecMSCryptoError("CryptExportKey", nullptr);
    CryptDestroyKey(hKey);
    return FALSE;
  }
  WipedBytes blob(len);
  const BOOL exported = CryptExportKey(hKey, 0, PRIVATEKEYBLOB, 0, blob.data(), &len);
  // Reported before the key is destroyed, while the last-error code is still that of the export.
  if (!exported) xmlSecMSCryptoError("CryptExportKey", nullptr);
  CryptDestroyKey(hKey);
  if (!exported) return FALSE;

  // Covers the fixed part of 20 bytes, so the reads at offsets 0, 1, 8, 12 and 16 stay inside the
  // blob. The variable part is checked once the bit length is known.
  if (len < kBlobHeaderSize + kRsaPubKeySize) {
    xmlSecMSCryptoError2("CryptExportKey", nullptr, "len=%u", len);
    return FALSE;
  }
  if (blob[1] != CUR_BLOB_VERSION) {
    xmlSecMSCryptoError2("CryptExportKey", nullptr, "pubKeyStruc->bVersion=%ld", static_cast<long>(blob[1]));
    return FALSE;
  }
  if (blob[0] != PRIVATEKEYBLOB) {
    xmlSecMSCryptoError2("CryptExportKey", nullptr, "pubKeyStruc->bType=%ld", static_cast<long>(blob[0]));
    return FALSE;
  }
  // This magic marks a private key. A public-key blob has another one and lacks the fields edited
  // below.
  if (GetLE(&blob[8]) != kRsa2Magic) {
    xmlSecMSCryptoError2("CryptExportKey", nullptr, "rsaPubKey->magic=0x%08x", GetLE(&blob[8]));
    return FALSE;
  }
  const DWORD bitlen = GetLE(&blob[12]);
  const DWORD n = bitlen / 8;
  const DWORD half = bitlen / 16;
  // After the modulus of n bytes come five half-size numbers (two primes, two exponents, the
  // coefficient) and the private exponent of n bytes. For 2048 bits n is 256 and half is 128, so
  // the blob needs 20 + 256 + 640 + 256 = 1172 bytes.
  if (len < kBlobHeaderSize + kRsaPubKeySize + n + 5 * half + n) {
    xmlSecMSCryptoError2("CryptExportKey", nullptr, "len=%u", len);
    return FALSE;
  }
  BYTE* numbers = &blob[kBlobHeaderSize + kRsaPubKeySize];
  // All four exponents must change together: a CSP may compute with the private exponent or with
  // the two CRT exponents, and either way must give the identity. For 2048 bits the writes into
  // the numbers land at 512, 640 and 896; the coefficient at 768 stays as it is.
  SetOne(&blob[16], 4);                  // public exponent
  SetOne(numbers + n + 2 * half, half);  // exponent1
  SetOne(numbers + n + 3 * half, half);  // exponent2
  SetOne(numbers + n + 5 * half, n);     // private exponent
  // The blob is not encrypted, so no decryption key is passed. Flags of 0 leave the imported
  // private key non-exportable.
  if (!CryptImportKey(hProv, blob.data(), len, 0, 0, hPrivateKey)) {
    xmlSecMSCryptoError("CryptImportKey", nullptr);
    *hPrivateKey = 0;
    return FALSE;
  }
  return TRUE;
}

// Builds by hand the blob that a sender would make by wrapping a session key, and has the CSP
// unwrap it. It works only if hPrivateKey is an exponent-one key, since nothing here encrypts the
// block. The output handle is 0 on each failure after the argument checks; on success the caller
// owns it.
BOOL xmlSecMSCryptoImportPlainSessionBlob(HCRYPTPROV hProv, HCRYPTKEY hPrivateKey, ALG_ID dwAlgId,
                                          const BYTE* pbKeyMaterial, DWORD dwKeyMaterial, BOOL bCheckKeyLength,
                                          HCRYPTKEY* hSessionKey) {
  xmlSecAssert2(hProv != 0, FALSE);
  xmlSecAssert2(hPrivateKey != 0, FALSE);
  xmlSecAssert2(pbKeyMaterial != nullptr, FALSE);
  xmlSecAssert2(dwKeyMaterial > 0, FALSE);
  xmlSecAssert2(hSessionKey != nullptr, FALSE);
  *hSessionKey = 0;

  if (!ProviderListsAlgorithm(XMLSEC_MSCRYPTO_FUNC, hProv, dwAlgId)) return FALSE;
  // The test sets an upper limit only, so shorter keys pass. Against an expected 256 bits, 32
  // bytes (256) are accepted and 33 bytes (264) are refused.
  if (bCheckKeyLength) {
    const DWORD expected = ProviderKeyLength(XMLSEC_MSCRYPTO_FUNC, hProv, dwAlgId);
    if (expected == 0) return FALSE;
    if (static_cast<unsigned long>(dwKeyMaterial) * 8 > expected) {
      // Reported as "not implemented" (9): the provider has no key of that length for the algorithm.
      xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_NOT_IMPLEMENTED, nullptr, nullptr,
                               "invalid size for '%s': actual=%lu is more than expected=%lu", "Key value (bits)",
                               static_cast<unsigned long>(dwKeyMaterial) * 8, static_cast<unsigned long>(expected));
      return FALSE;
    }
  }

  // The blob must name the algorithm of the key that wraps it, and the padded block must be as
  // long as that key's modulus, so both are read from the handle rather than assumed.
  ALG_ID importAlg = 0;
  DWORD importBits = 0;
  DWORD len = sizeof importAlg;
  if (!CryptGetKeyParam(hPrivateKey, KP_ALGID, reinterpret_cast<BYTE*>(&importAlg), &len, 0)) {
    xmlSecMSCryptoError("CryptGetKeyParam(KP_ALGID)", nullptr);
    return FALSE;
  }
  len = sizeof importBits;
  if (!CryptGetKeyParam(hPrivateKey, KP_KEYLEN, reinterpret_cast<BYTE*>(&importBits), &len, 0)) {
    xmlSecMSCryptoError("CryptGetKeyParam(KP_KEYLEN)", nullptr);
    return FALSE;
  }
  const DWORD n = importBits / 8;
  // Three bytes of the block are fixed: the zero after the key, the 2 and the leading zero. A
  // 2048-bit import key has n = 256, so it carries at most 253 bytes of key.
  if (n < dwKeyMaterial + 3) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_SIZE, nullptr, nullptr,
                             "invalid size for '%s': actual=%lu is less than expected=%lu", "Key value",
                             static_cast<unsigned long>(n), static_cast<unsigned long>(dwKeyMaterial) + 3);
    return FALSE;
  }

  // SIMPLEBLOB: header, the import key's ALG_ID, then the PKCS#1 v1.5 type-2 block least significant byte first:
  // the key reversed, a zero, non-zero random filler, 2, and the leading zero.
  const DWORD header = sizeof(BLOBHEADER) + sizeof(ALG_ID);
  // Header of 8 + 4 bytes, then the block. With n = 128 and a 32-byte key, the reversed key takes
  // block[0] to block[31], block[32] is zero, the filler takes block[33] to block[125], block[126]
  // is 2 and block[127] is zero. The two zeros come from the buffer's initial fill.
  WipedBytes blob(header + n);
  // The header names the session key's algorithm; the import key's own follows as a separate
  // field.
  const BLOBHEADER bh{SIMPLEBLOB, CUR_BLOB_VERSION, 0, dwAlgId};
  std::memcpy(blob.data(), &bh, sizeof bh);
  std::memcpy(blob.data() + sizeof bh, &importAlg, sizeof importAlg);
  BYTE* block = blob.data() + header;
  for (DWORD i = 0; i < dwKeyMaterial; ++i) block[i] = pbKeyMaterial[dwKeyMaterial - 1 - i];
  // Does not go below zero thanks to the size check above. At 0 there is no filler to ask for, and
  // the generator is not called.
  const DWORD rndBlobSize = n - (dwKeyMaterial + 3);
  BYTE* filler = block + dwKeyMaterial + 1;
  BOOL ok = TRUE;
  if (rndBlobSize > 0 && !CryptGenRandom(hProv, rndBlobSize, filler)) {
    xmlSecMSCryptoError2("CryptGenRandom", nullptr, "rndBlobSize=%u", rndBlobSize);
    ok = FALSE;
  }
  if (ok) {
    for (DWORD i = 0; i < rndBlobSize; ++i) {
      // Whoever unpads the block reads down from the 2 and takes the first zero as the end of the
      // filler. A zero inside it would make random bytes part of the key.
      if (filler[i] == 0) filler[i] = 1;
    }
    block[n - 2] = 2;
    // The engine's RC2 keys only ever carry HMAC key material, which may be longer than any RC2 key.
    const DWORD flags = CRYPT_EXPORTABLE | (dwAlgId == CALG_RC2 ? CRYPT_IPSEC_HMAC_KEY : 0);
    // The CSP applies the private key, gets the same block back, strips the padding and keeps the
    // bytes as a session key of dwAlgId.
    if (!CryptImportKey(hProv, blob.data(), static_cast<DWORD>(blob.size()), hPrivateKey, flags, hSessionKey)) {
      xmlSecMSCryptoError2("CryptImportKey", nullptr, "algId=%ld", static_cast<long>(dwAlgId));
      *hSessionKey = 0;
      ok = FALSE;
    }
  }
  return ok;
}

}  // extern "C"

/* ---- GOST 28147-89 session key data ---- */

namespace {

constexpr DWORD kGostProvType = PROV_GOST_2012_256;  // 80, the type the generation asks for
constexpr DWORD kGostPadding = ISO10126_PADDING;
constexpr DWORD kGostMode = CRYPT_MODE_CBC;
constexpr size_t kTransportedSize = sizeof(HCRYPTPROV) + sizeof(HCRYPTKEY);
// Pins the 64-bit layout: two 8-byte handles make 16. Both records travel through xmlsec as plain
// bytes, so a build with other sizes must stop here rather than misread them.
static_assert(kGostProvType == 80 && kTransportedSize == 16 && sizeof(CMSG_CONTENT_ENCRYPT_INFO) == 128);

// Follows the key data record. Exactly one key is present in a usable key data: the generated content key
// (encryption side) or the transported one (decryption side).
struct Gost28147Ctx {
  // Owned here. The content-encryption record below carries the same handle without a reference of
  // its own.
  HCRYPTPROV hContentEncryptProv;
  DWORD dwProvType;
  // This pair comes from the key transport through the binary read, and belongs to this context
  // from then on.
  HCRYPTPROV hImportedProv;
  HCRYPTKEY hImportedKey;
  DWORD dwPadding;
  DWORD dwMode;
  // Filled partly by the generation below and partly by the CSP. The content key in it is owned by
  // this context.
  CMSG_CONTENT_ENCRYPT_INFO contentEncryptInfo;
};

constexpr xmlSecSize kGost28147Size = sizeof(xmlSecKeyData) + sizeof(Gost28147Ctx);

Gost28147Ctx* GostCtx(xmlSecKeyDataPtr data) {
  // Plain address arithmetic with no check, so callers must have verified the key data's id first.
  return reinterpret_cast<Gost28147Ctx*>(reinterpret_cast<xmlSecByte*>(data) + sizeof(xmlSecKeyData));
}

const char* GostName() { return reinterpret_cast<const char*>(xmlSecKeyDataKlassGetName(xmlSecMSCryptoKeyDataGost28147Id)); }

// Memory the CSP allocates for the content key (algorithm parameters) is freed by the engine with pfnFree, and
// what it hands to xmlsec is freed there with xmlFree: both sides use libxml2's allocator.
void* WINAPI XmlAllocForCsp(size_t cb) { return xmlMalloc(cb); }
void WINAPI XmlFreeForCsp(void* pv) { xmlFree(pv); }

void InitGostCtx(Gost28147Ctx* ctx) {
  // Zero means "no handle" throughout, and the release tests for it. cbSize tells the CSP which
  // record it is given, and is also the number of bytes the binary write copies.
  std::memset(ctx, 0, sizeof *ctx);
  ctx->dwProvType = kGostProvType;
  ctx->dwPadding = kGostPadding;
  ctx->dwMode = kGostMode;
  ctx->contentEncryptInfo.cbSize = sizeof(CMSG_CONTENT_ENCRYPT_INFO);
}

// Keys go before the providers they live in; then what the generation function left for its caller.
void ReleaseGostCtx(Gost28147Ctx* ctx) {
  CMSG_CONTENT_ENCRYPT_INFO& info = ctx->contentEncryptInfo;
  // A key handle is no longer valid once its provider context is gone, so reversing these steps
  // would destroy a dead handle.
  if (ctx->hImportedKey != 0) CryptDestroyKey(ctx->hImportedKey);
  if (ctx->hImportedProv != 0) CryptReleaseContext(ctx->hImportedProv, 0);
  if (info.hContentEncryptKey != 0) CryptDestroyKey(info.hContentEncryptKey);
  if (ctx->hContentEncryptProv != 0) CryptReleaseContext(ctx->hContentEncryptProv, 0);
  // The CSP sets this flag when the caller has to release hCryptProv. Without it the field holds
  // the handle already released just above, which must not be released again.
  if ((info.dwFlags & CMSG_CONTENT_ENCRYPT_RELEASE_CONTEXT_FLAG) != 0 && info.hCryptProv != 0) {
    CryptReleaseContext(info.hCryptProv, 0);
  }
  // The algorithm parameters were allocated through pfnAlloc, so only the matching pfnFree may
  // free them, and only if the CSP left that to the caller.
  if ((info.dwFlags & CMSG_CONTENT_ENCRYPT_FREE_PARA_FLAG) != 0 && info.pfnFree != nullptr &&
      info.ContentEncryptionAlgorithm.Parameters.pbData != nullptr) {
    info.pfnFree(info.ContentEncryptionAlgorithm.Parameters.pbData);
  }
  // Clears every handle, so a finalisation after a failed generation finds nothing left to
  // release.
  InitGostCtx(ctx);
}

// The CSP's content-key generation for GOST 28147-89 over the context's provider.
bool GenerateContentKey(const char* xmlSecMSCryptoReportAs, CMSG_CONTENT_ENCRYPT_INFO* info) {
  // CryptoAPI looks up the function that an installed provider registered for this OID, so the
  // code needs no link to the CSP's own library.
  HCRYPTOIDFUNCSET set = CryptInitOIDFunctionSet(CMSG_OID_GEN_CONTENT_ENCRYPT_KEY_FUNC, 0);
  void* address = nullptr;
  HCRYPTOIDFUNCADDR hAddress = nullptr;
  if (set == nullptr ||
      !CryptGetOIDFunctionAddress(set, X509_ASN_ENCODING, szOID_GOST_28147_89, 0, &address, &hAddress)) {
    xmlSecMSCryptoInternalError("CryptInitOIDFunctionSet", GostName());
    return false;
  }
  const auto generate = reinterpret_cast<PFN_CMSG_GEN_CONTENT_ENCRYPT_KEY>(address);
  const bool generated = generate(info, 0, nullptr) != FALSE;
  if (!generated) xmlSecMSCryptoInternalError("RNetMsgDllGenContentEncryptKey", GostName());
  // The address is given back even when the generation failed. A failure here counts as failure of
  // the whole call although a key may exist; the caller then releases the record, key included.
  if (!CryptFreeOIDFunctionAddress(hAddress, 0)) {
    xmlSecMSCryptoInternalError("CryptFreeOIDFunctionAddress", GostName());
    return false;
  }
  return generated;
}

// KP_MODE and KP_PADDING on a session key; the report subjects name the parameter.
bool SetCipherParams(const char* xmlSecMSCryptoReportAs, const Gost28147Ctx* ctx, HCRYPTKEY hKey, bool cryptoReport) {
  const struct {
    DWORD param;
    const DWORD* value;
    const char* subject;
  } params[] = {{KP_MODE, &ctx->dwMode, "CryptSetKeyParam KP_MODE"},
                {KP_PADDING, &ctx->dwPadding, "CryptSetKeyParam KP_PADDING"}};
  for (const auto& p : params) {
    // CryptSetKeyParam reads a DWORD through the pointer, which is why the table holds addresses
    // of the context's fields. The first parameter that fails ends the loop.
    if (CryptSetKeyParam(hKey, p.param, reinterpret_cast<const BYTE*>(p.value), 0)) continue;
    if (cryptoReport) {
      xmlSecMSCryptoError(p.subject, GostName());
    } else {
      xmlSecMSCryptoInternalError(p.subject, GostName());
    }
    return false;
  }
  return true;
}

// Provider and key pairs the key transport issued on this thread and no binary read has taken yet. A pair is
// taken once; values a document might carry are never looked up anywhere else.
struct IssuedPair {
  HCRYPTPROV hProv;
  HCRYPTKEY hKey;
};
// Until it is taken, a pair belongs to this list. As the list is per thread, the issue, the binary
// read and the release of leftovers must run on the same thread.
thread_local std::vector<IssuedPair> t_issued;

bool TakeIssued(HCRYPTPROV hProv, HCRYPTKEY hKey) {
  for (auto it = t_issued.begin(); it != t_issued.end(); ++it) {
    // Both handles must match one entry; a known provider with another key is refused. Removing
    // the entry means the same bytes cannot be presented twice.
    if (it->hProv == hProv && it->hKey == hKey) {
      t_issued.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" {

int xmlSecMSCryptoGost28147KeyDataInitialize(xmlSecKeyDataPtr data) {
  xmlSecAssert2(xmlSecKeyDataCheckId(data, xmlSecMSCryptoKeyDataGost28147Id), -1);
  xmlSecAssert2(xmlSecKeyDataCheckSize(data, kGost28147Size), -1);
  // Runs as xmlsec creates the key data, so the other functions find zero handles and the default
  // mode and padding.
  InitGostCtx(GostCtx(data));
  return 0;
}

void xmlSecMSCryptoGost28147KeyDataFinalize(xmlSecKeyDataPtr data) {
  xmlSecAssert(xmlSecKeyDataCheckId(data, xmlSecMSCryptoKeyDataGost28147Id));
  xmlSecAssert(xmlSecKeyDataCheckSize(data, kGost28147Size));
  ReleaseGostCtx(GostCtx(data));
}

// The requested size and type are ignored: the CSP decides the key.
int xmlSecMSCryptoGost28147KeyDataGenerate(xmlSecKeyDataPtr data, xmlSecSize, xmlSecKeyDataType) {
  xmlSecAssert2(xmlSecKeyDataCheckId(data, xmlSecMSCryptoKeyDataGost28147Id), -1);
  xmlSecAssert2(xmlSecKeyDataCheckSize(data, kGost28147Size), -1);
  Gost28147Ctx* ctx = GostCtx(data);
  // A key data takes one key in its life. Generating over a present key would overwrite its
  // handles and leak them.
  xmlSecAssert2(ctx->hImportedKey == 0, -1);
  xmlSecAssert2(ctx->contentEncryptInfo.hContentEncryptKey == 0, -1);
  xmlSecAssert2(ctx->hContentEncryptProv == 0, -1);

  // A verify context has no stored key container: the generated key exists only in the session.
  // With no provider name given, the default provider of the type is used.
  if (!CryptAcquireContextW(&ctx->hContentEncryptProv, nullptr, nullptr, ctx->dwProvType, CRYPT_VERIFYCONTEXT)) {
    xmlSecMSCryptoError("CryptAcquireContext", GostName());
    ctx->hContentEncryptProv = 0;
    return -1;
  }
  xmlSecAssert2(ctx->hContentEncryptProv != 0, -1);

  CMSG_CONTENT_ENCRYPT_INFO& info = ctx->contentEncryptInfo;
  info.hCryptProv = ctx->hContentEncryptProv;
  // The field is not const, but the string is a literal. It is neither changed nor freed here.
  info.ContentEncryptionAlgorithm.pszObjId = const_cast<LPSTR>(szOID_GOST_28147_89);
  info.pfnAlloc = XmlAllocForCsp;
  info.pfnFree = XmlFreeForCsp;
  // On this and the later failures the release also closes the provider context and restores the
  // initial state, so no half-made key stays behind.
  if (!GenerateContentKey(XMLSEC_MSCRYPTO_FUNC, &info)) {
    ReleaseGostCtx(ctx);
    return -1;
  }
  // A function that reports success without delivering a key is treated as a failure.
  if (info.hContentEncryptKey == 0) {
    xmlSecMSCryptoError(" Empty Key", GostName());
    ReleaseGostCtx(ctx);
    return -1;
  }
  if (!SetCipherParams(XMLSEC_MSCRYPTO_FUNC, ctx, info.hContentEncryptKey, true)) {
    ReleaseGostCtx(ctx);
    return -1;
  }
  return 0;
}

xmlSecKeyDataType xmlSecMSCryptoGost28147KeyDataGetType(xmlSecKeyDataPtr data) {
  xmlSecAssert2(xmlSecKeyDataCheckId(data, xmlSecMSCryptoKeyDataGost28147Id), xmlSecKeyDataTypeUnknown);
  const Gost28147Ctx* ctx = GostCtx(data);
  // Either side's key is enough, so a key data is usable after generation as well as after a
  // binary read.
  return ctx->contentEncryptInfo.hContentEncryptKey != 0 || ctx->hImportedKey != 0 ? xmlSecKeyDataTypeSymmetric
                                                                                    : xmlSecKeyDataTypeUnknown;
}

xmlSecSize xmlSecMSCryptoGost28147KeyDataGetSize(xmlSecKeyDataPtr data) {
  xmlSecAssert2(xmlSecKeyDataCheckId(data, xmlSecMSCryptoKeyDataGost28147Id), 0);
  const Gost28147Ctx* ctx = GostCtx(data);
  // At most one of the two is expected to be set. With neither, the assertion below reports it and
  // the size is 0.
  const HCRYPTKEY hKey =
      ctx->contentEncryptInfo.hContentEncryptKey != 0 ? ctx->contentEncryptInfo.hContentEncryptKey : ctx->hImportedKey;
  xmlSecAssert2(hKey != 0, 0);
  DWORD bits = 0;
  DWORD len = sizeof bits;
  if (!CryptGetKeyParam(hKey, KP_KEYLEN, reinterpret_cast<BYTE*>(&bits), &len, 0)) {
    xmlSecMSCryptoError("CryptGetKeyParam", GostName());
    return 0;
  }
  return bits;
}

// The key transport's input: a copy of the content-encryption record, only when symmetric keys are asked for.
int xmlSecMSCryptoGost28147KeyDataBinWrite(xmlSecKeyDataId id, xmlSecKeyPtr key, xmlSecByte** buf, xmlSecSize* bufSize,
                                           xmlSecKeyInfoCtxPtr keyInfoCtx) {
  xmlSecAssert2(id == xmlSecMSCryptoKeyDataGost28147Id, -1);
  xmlSecAssert2(key != nullptr, -1);
  xmlSecAssert2(buf != nullptr, -1);
  xmlSecAssert2(bufSize != nullptr, -1);
  xmlSecAssert2(keyInfoCtx != nullptr, -1);
  *buf = nullptr;
  *bufSize = 0;
  // Not an error: the caller gets success with a null buffer and size 0.
  if ((keyInfoCtx->keyReq.keyType & xmlSecKeyDataTypeSymmetric) == 0) return 0;
  xmlSecKeyDataPtr value = xmlSecKeyGetValue(key);
  xmlSecAssert2(xmlSecKeyDataCheckId(value, xmlSecMSCryptoKeyDataGost28147Id), -1);
  const Gost28147Ctx* ctx = GostCtx(value);
  xmlSecAssert2(ctx->contentEncryptInfo.cbSize != 0, -1);
  // Only a generated key can be written out. A transported one sits in other fields and does not
  // pass this check.
  xmlSecAssert2(ctx->contentEncryptInfo.hContentEncryptKey != 0, -1);
  const DWORD size = ctx->contentEncryptInfo.cbSize;
  auto* out = static_cast<xmlSecByte*>(xmlMalloc(size));
  if (out == nullptr) {
    xmlSecMSCryptoMallocError(size, GostName());
    return -1;
  }
  // A shallow copy of 128 bytes: the handles and pointers in it still belong to the key data. The
  // receiver must not release them, and the key must outlive the use of the buffer. The buffer
  // itself is the caller's to free.
  std::memcpy(out, &ctx->contentEncryptInfo, size);
  *buf = out;
  *bufSize = size;
  return 0;
}

// The key transport's output: the provider and key it issued, which become the key's new value.
int xmlSecMSCryptoGost28147KeyDataBinRead(xmlSecKeyDataId id, xmlSecKeyPtr key, const xmlSecByte* buf,
                                          xmlSecSize bufSize, xmlSecKeyInfoCtxPtr keyInfoCtx) {
  xmlSecAssert2(id == xmlSecMSCryptoKeyDataGost28147Id, -1);
  xmlSecAssert2(key != nullptr, -1);
  xmlSecAssert2(buf != nullptr, -1);
  xmlSecAssert2(bufSize != 0, -1);
  xmlSecAssert2(keyInfoCtx != nullptr, -1);
  if (bufSize != kTransportedSize) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_SIZE, GostName(), nullptr,
                             "invalid size for '%s': actual=%lu is less than expected=%lu", "Input data",
                             static_cast<unsigned long>(bufSize), static_cast<unsigned long>(kTransportedSize));
    return -1;
  }
  HCRYPTPROV hProv = 0;
  HCRYPTKEY hKey = 0;
  // The provider comes first, at offset 0, and the key at offset 8. They are copied out because
  // the buffer need not be aligned for handles.
  std::memcpy(&hProv, buf, sizeof hProv);
  std::memcpy(&hKey, buf + sizeof hProv, sizeof hKey);
  // So far the two values are only numbers from a buffer. They are matched against the issued list
  // before any CryptoAPI call uses them, and on a mismatch nothing is destroyed, as the handles
  // are not this function's.
  if (!TakeIssued(hProv, hKey)) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_DATA, GostName(), "Input data",
                             "provider and key handles not issued by this thread's key transport");
    return -1;
  }

  // From here the pair is this function's: the new key data owns it, or it is released.
  xmlSecKeyDataPtr data = xmlSecKeyDataCreate(id);
  // No key data exists to own the pair yet, so this is the one failure that releases it by hand.
  if (data == nullptr) {
    xmlSecMSCryptoInternalError("xmlSecKeyDataCreate", GostName());
    CryptDestroyKey(hKey);
    CryptReleaseContext(hProv, 0);
    return -1;
  }
  Gost28147Ctx* ctx = GostCtx(data);
  // Once both fields are set, destroying the key data runs its finalisation, which releases key
  // and provider. Releasing them by hand as well on the failures below would do it twice.
  ctx->hImportedProv = hProv;
  ctx->hImportedKey = hKey;
  if (!SetCipherParams(XMLSEC_MSCRYPTO_FUNC, ctx, hKey, false)) {
    xmlSecKeyDataDestroy(data);
    return -1;
  }
  // On success the key owns the data; on failure it is still this function's to destroy.
  if (xmlSecKeySetValue(key, data) < 0) {
    xmlSecMSCryptoInternalError("xmlSecKeySetValue", GostName());
    xmlSecKeyDataDestroy(data);
    return -1;
  }
  return 0;
}

void xmlSecMSCryptoGost28147KeyDataDebugDump(xmlSecKeyDataPtr data, FILE* output) {
  xmlSecAssert(xmlSecKeyDataCheckId(data, xmlSecMSCryptoKeyDataGost28147Id));
  xmlSecAssert(output != nullptr);
  // The size in bits comes through the klass, so a key data without a key prints 0 after the
  // assertion report. No key material is printed.
  std::fprintf(output, "=== %s: size=%d\n", GostName(), static_cast<int>(xmlSecKeyDataGetSize(data)));
}

void xmlSecMSCryptoGost28147KeyDataDebugXmlDump(xmlSecKeyDataPtr data, FILE* output) {
  xmlSecAssert(xmlSecKeyDataCheckId(data, xmlSecMSCryptoKeyDataGost28147Id));
  xmlSecAssert(output != nullptr);
  std::fprintf(output, "<%s size=\"%d\" />\n", reinterpret_cast<const char*>(data->id->dataNodeName),
               static_cast<int>(xmlSecKeyDataGetSize(data)));
}

// Hands out a duplicate of the key and an added reference to its provider. The caller owns both
// and must release them, key first. The duplicate has a cipher state of its own, so a running
// operation does not disturb the stored key or other users of it.
int xmlSecMSCryptoKeyDataGost28147GetKeyHandle(xmlSecKeyPtr key, BOOL bEncrypt, HCRYPTKEY* phKey, HCRYPTPROV* phProv) {
  xmlSecAssert2(key != nullptr, -1);
  xmlSecAssert2(phKey != nullptr, -1);
  xmlSecAssert2(phProv != nullptr, -1);
  xmlSecAssert2(xmlSecKeyDataCheckId(key->value, xmlSecMSCryptoKeyDataGost28147Id), -1);
  const Gost28147Ctx* ctx = GostCtx(key->value);
  // Encryption uses the generated key and decryption the transported one. If the side asked for
  // has no key, the handle is 0 and the duplication fails.
  const HCRYPTKEY hSource = bEncrypt ? ctx->contentEncryptInfo.hContentEncryptKey : ctx->hImportedKey;
  const HCRYPTPROV hProv = bEncrypt ? ctx->hContentEncryptProv : ctx->hImportedProv;
  *phKey = 0;
  *phProv = 0;
  if (!CryptDuplicateKey(hSource, nullptr, 0, phKey)) {
    xmlSecMSCryptoError("CryptDuplicateKey", GostName());
    *phKey = 0;
    return -1;
  }
  // Without its own reference the caller's key would depend on the key data staying alive. If none
  // can be had, the duplicate is destroyed again so that nothing is handed out.
  if (!CryptContextAddRef(hProv, nullptr, 0)) {
    xmlSecMSCryptoError("CryptContextAddRef", GostName());
    CryptDestroyKey(*phKey);
    *phKey = 0;
    return -1;
  }
  *phProv = hProv;
  return 0;
}

// After a return of 0 the list owns the pair, until a binary read takes it or the leftovers are
// released. After -1 nothing was recorded and the pair stays with the caller.
int xmlSecMSCryptoKeyDataGost28147RecordIssued(HCRYPTPROV hProv, HCRYPTKEY hKey) {
  xmlSecAssert2(hProv != 0, -1);
  xmlSecAssert2(hKey != 0, -1);
  // Growing the list may throw, and an exception must not leave a function with C linkage that C
  // code may call.
  try {
    t_issued.push_back({hProv, hKey});
  } catch (const std::bad_alloc&) {
    xmlSecMSCryptoMallocError(sizeof(IssuedPair), GostName());
    return -1;
  }
  return 0;
}

// Releases the pairs that no binary read claimed, for example when an operation stopped between
// the key transport and the read. It sees only the calling thread's list.
void xmlSecMSCryptoKeyDataGost28147ReleaseUntaken(void) {
  for (const IssuedPair& pair : t_issued) {
    CryptDestroyKey(pair.hKey);
    CryptReleaseContext(pair.hProv, 0);
  }
  // Emptying the list keeps a second call from releasing the same handles again, and a late binary
  // read from matching a dead pair.
  t_issued.clear();
}

}  // extern "C"

namespace {

// There is no duplicate function: a bytewise copy would hold the same handles and release them a
// second time. The XML functions are null because there are no raw bytes to put in a node; the key
// moves through the binary read and write.
xmlSecKeyDataKlass g_gost28147Klass = {
    .klassSize = sizeof(xmlSecKeyDataKlass),
    .objSize = kGost28147Size,
    .name = BAD_CAST "key-value",
    .usage = kKeyValueUsage,
    .href = BAD_CAST "key-value",
    .dataNodeName = xmlSecNodeKeyValue,
    .dataNodeNs = xmlSecNs,
    .initialize = xmlSecMSCryptoGost28147KeyDataInitialize,
    .duplicate = nullptr,
    .finalize = xmlSecMSCryptoGost28147KeyDataFinalize,
    .generate = xmlSecMSCryptoGost28147KeyDataGenerate,
    .getType = xmlSecMSCryptoGost28147KeyDataGetType,
    .getSize = xmlSecMSCryptoGost28147KeyDataGetSize,
    .getIdentifier = nullptr,
    .xmlRead = nullptr,
    .xmlWrite = nullptr,
    .binRead = xmlSecMSCryptoGost28147KeyDataBinRead,
    .binWrite = xmlSecMSCryptoGost28147KeyDataBinWrite,
    .debugDump = xmlSecMSCryptoGost28147KeyDataDebugDump,
    .debugXmlDump = xmlSecMSCryptoGost28147KeyDataDebugXmlDump,
    .reserved0 = nullptr,
    .reserved1 = nullptr,
};

}  // namespace

// Returns the same address each time, which the id checks above rely on.
extern "C" xmlSecKeyDataId xmlSecMSCryptoKeyDataGost28147GetKlass(void) { return &g_gost28147Klass; }
