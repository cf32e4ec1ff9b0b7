// Triple DES key wrap (RFC 3217): the wrap and unwrap, over Triple DES CBC under a freshly imported key, SHA-1 for
// the integrity check value and the provider's random bytes for the IV.
#include "mscrypto/kw.h"

#include <algorithm>
#include <cstring>

#include "mscrypto/errors.h"

namespace {

constexpr xmlSecSize kDes3KeyLength = 24;
constexpr xmlSecSize kDes3IvLength = 8;
constexpr xmlSecSize kIcvLength = 8;
constexpr xmlSecSize kSha1Length = 20;
// RFC 3217 3.1 step 6: the IV of the second encryption.
constexpr xmlSecByte kSecondIv[kDes3IvLength] = {0x4a, 0xdd, 0xa2, 0x2c, 0x79, 0xe8, 0x21, 0x05};

// Triple DES CBC with the IV under the wrapping key; the callbacks of the wrap and unwrap below.
int BlockCipher(const char* xmlSecMSCryptoReportAs, xmlSecMSCryptoKWCtx* ctx, int encrypt, const xmlSecByte* iv,
                xmlSecSize ivSize, const xmlSecByte* in, xmlSecSize inSize, xmlSecByte* out, xmlSecSize outSize) {
  xmlSecAssert2(ctx != nullptr, -1);
  xmlSecAssert2(xmlSecBufferGetSize(&ctx->keyBuffer) >= kDes3KeyLength, -1);
  xmlSecAssert2(iv != nullptr, -1);
  xmlSecAssert2(ivSize >= kDes3IvLength, -1);
  xmlSecAssert2(in != nullptr, -1);
  xmlSecAssert2(inSize > 0, -1);
  xmlSecAssert2(out != nullptr, -1);
  xmlSecAssert2(outSize >= inSize, -1);
  return xmlSecMSCryptoKWCipher(XMLSEC_MSCRYPTO_FUNC, ctx, encrypt, iv, ivSize, in, inSize, out, outSize);
}

int xmlSecMSCryptoKWDes3BlockEncrypt(xmlSecMSCryptoKWCtx* ctx, const xmlSecByte* iv, xmlSecSize ivSize,
                                     const xmlSecByte* in, xmlSecSize inSize, xmlSecByte* out, xmlSecSize outSize) {
  return BlockCipher(XMLSEC_MSCRYPTO_FUNC, ctx, 1, iv, ivSize, in, inSize, out, outSize);
}

int xmlSecMSCryptoKWDes3BlockDecrypt(xmlSecMSCryptoKWCtx* ctx, const xmlSecByte* iv, xmlSecSize ivSize,
                                     const xmlSecByte* in, xmlSecSize inSize, xmlSecByte* out, xmlSecSize outSize) {
  return BlockCipher(XMLSEC_MSCRYPTO_FUNC, ctx, 0, iv, ivSize, in, inSize, out, outSize);
}

// SHA-1 of the input into out; the digest length, or -1.
int xmlSecMSCryptoKWDes3Sha1(xmlSecMSCryptoKWCtx* ctx, const xmlSecByte* in, xmlSecSize inSize, xmlSecByte* out,
                             xmlSecSize outSize) {
  xmlSecAssert2(ctx != nullptr, -1);
  xmlSecAssert2(ctx->sha1CryptProvider != 0, -1);
  xmlSecAssert2(ctx->sha1AlgorithmIdentifier != 0, -1);
  xmlSecAssert2(in != nullptr && inSize > 0, -1);
  xmlSecAssert2(out != nullptr && outSize > 0, -1);
  HCRYPTHASH hHash = 0;
  if (!CryptCreateHash(ctx->sha1CryptProvider, ctx->sha1AlgorithmIdentifier, 0, 0, &hHash)) {
    xmlSecMSCryptoError("CryptCreateHash", nullptr);
    return -1;
  }
  int result = -1;
  DWORD len = static_cast<DWORD>(outSize);
  if (!CryptHashData(hHash, in, static_cast<DWORD>(inSize), 0)) {
    xmlSecMSCryptoError2("CryptHashData", nullptr, "size=%d", static_cast<int>(inSize));
  } else if (!CryptGetHashParam(hHash, HP_HASHVAL, out, &len, 0)) {
    xmlSecMSCryptoError2("CryptGetHashParam(HP_HASHVAL)", nullptr, "size=%d", static_cast<int>(outSize));
  } else {
    result = static_cast<int>(len);
  }
  CryptDestroyHash(hHash);
  return result;
}

// size random bytes from the cipher provider; size, or -1.
int xmlSecMSCryptoKWDes3GenerateRandom(xmlSecMSCryptoKWCtx* ctx, xmlSecByte* out, xmlSecSize size) {
  xmlSecAssert2(ctx != nullptr, -1);
  xmlSecAssert2(ctx->cryptProvider != 0, -1);
  xmlSecAssert2(out != nullptr && size > 0, -1);
  if (!CryptGenRandom(ctx->cryptProvider, static_cast<DWORD>(size), out)) {
    xmlSecMSCryptoError2("CryptGenRandom", nullptr, "len=%d", static_cast<int>(size));
    return -1;
  }
  return static_cast<int>(size);
}

// The first 8 bytes of SHA-1 over the key: RFC 3217's integrity check value.
bool IntegrityCheckValue(xmlSecMSCryptoKWCtx* ctx, const xmlSecByte* key, xmlSecSize keySize,
                         xmlSecByte icv[kIcvLength]) {
  xmlSecByte digest[kSha1Length];
  if (xmlSecMSCryptoKWDes3Sha1(ctx, key, keySize, digest, sizeof digest) < static_cast<int>(kIcvLength)) return false;
  std::memcpy(icv, digest, kIcvLength);
  return true;
}

// RFC 3217 3.1: out = 3DES-CBC(KEK, fixed IV, reverse(IV || 3DES-CBC(KEK, IV, CEK || ICV))), IV random. Any key of
// whole 64-bit blocks is wrapped so (an AES content key as well as a Triple DES one); its bytes are wrapped as
// given, parity bits included.
int xmlSecKWDes3Encode(xmlSecMSCryptoKWCtx* ctx, const xmlSecByte* in, xmlSecSize inSize, xmlSecByte* out,
                       xmlSecSize outSize) {
  xmlSecAssert2(in != nullptr, -1);
  xmlSecAssert2(out != nullptr, -1);
  xmlSecAssert2(inSize > 0 && inSize % kDes3IvLength == 0, -1);
  const xmlSecSize total = kDes3IvLength + inSize + kIcvLength;
  xmlSecAssert2(outSize >= total, -1);
  xmlSecByte* cekIcv = out + kDes3IvLength;
  std::memmove(cekIcv, in, inSize);
  if (!IntegrityCheckValue(ctx, cekIcv, inSize, cekIcv + inSize)) return -1;
  if (xmlSecMSCryptoKWDes3GenerateRandom(ctx, out, kDes3IvLength) < 0) return -1;
  if (xmlSecMSCryptoKWDes3BlockEncrypt(ctx, out, kDes3IvLength, cekIcv, inSize + kIcvLength, cekIcv,
                                       inSize + kIcvLength) < 0) {
    return -1;
  }
  std::reverse(out, out + total);
  if (xmlSecMSCryptoKWDes3BlockEncrypt(ctx, kSecondIv, kDes3IvLength, out, total, out, total) < 0) return -1;
  return static_cast<int>(total);
}

// RFC 3217 3.2: the steps of the wrap undone, then the integrity check value compared.
int xmlSecKWDes3Decode(xmlSecMSCryptoKWCtx* ctx, const xmlSecByte* in, xmlSecSize inSize, xmlSecByte* out,
                       xmlSecSize outSize) {
  xmlSecAssert2(in != nullptr, -1);
  xmlSecAssert2(out != nullptr, -1);
  xmlSecAssert2(outSize >= inSize, -1);
  constexpr xmlSecSize kShortest = kDes3IvLength + kDes3IvLength + kIcvLength;
  if (inSize < kShortest || inSize % kDes3IvLength != 0) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_SIZE, nullptr, nullptr,
                             "invalid size for '%s': actual=%lu is less than expected=%lu", "Input data",
                             static_cast<unsigned long>(inSize), static_cast<unsigned long>(kShortest));
    return -1;
  }
  if (xmlSecMSCryptoKWDes3BlockDecrypt(ctx, kSecondIv, kDes3IvLength, in, inSize, out, outSize) < 0) return -1;
  std::reverse(out, out + inSize);
  xmlSecByte* cekIcv = out + kDes3IvLength;
  const xmlSecSize cekIcvSize = inSize - kDes3IvLength;
  if (xmlSecMSCryptoKWDes3BlockDecrypt(ctx, out, kDes3IvLength, cekIcv, cekIcvSize, cekIcv, cekIcvSize) < 0) {
    return -1;
  }
  const xmlSecSize keySize = cekIcvSize - kIcvLength;
  xmlSecByte icv[kIcvLength];
  if (!IntegrityCheckValue(ctx, cekIcv, keySize, icv)) return -1;
  xmlSecByte differs = 0;
  for (xmlSecSize k = 0; k < kIcvLength; ++k) differs |= icv[k] ^ cekIcv[keySize + k];
  if (differs != 0) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_DATA, nullptr, nullptr, "bad integrity check value");
    return -1;
  }
  std::memmove(out, cekIcv, keySize);
  return static_cast<int>(keySize);
}

}  // namespace

const xmlSecMSCryptoKWFamily xmlSecMSCryptoKWDes3Family = {
    .encode = xmlSecKWDes3Encode,
    .decode = xmlSecKWDes3Decode,
    .encodeName = "xmlSecKWDes3Encode",
    .decodeName = "xmlSecKWDes3Decode",
    .encodeRoom = 24,
    .decodeRoom = 8,
    .exactKeySize = 1,
};
