// AES key wrap (RFC 3394) with 128, 192 and 256-bit wrapping keys: the wrap and unwrap, over one AES block at a
// time under a freshly imported key.
#include "mscrypto/kw.h"

#include <cstdint>
#include <cstring>

#include "mscrypto/errors.h"

namespace {

constexpr xmlSecSize kAesBlock = 16;
constexpr xmlSecSize kHalfBlock = 8;
// RFC 3394 2.2.3.1: the default initial value, checked again after unwrapping.
constexpr xmlSecByte kInitialValue[kHalfBlock] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};

// One AES block operation under the wrapping key; the callbacks of the wrap and unwrap below.
int BlockCipher(const char* xmlSecMSCryptoReportAs, xmlSecMSCryptoKWCtx* ctx, int encrypt, const xmlSecByte* in,
                xmlSecSize inSize, xmlSecByte* out, xmlSecSize outSize) {
  xmlSecAssert2(ctx != nullptr, -1);
  xmlSecAssert2(inSize >= kAesBlock, -1);
  xmlSecAssert2(outSize >= inSize, -1);
  xmlSecAssert2(ctx->pubPrivKey != 0, -1);
  xmlSecAssert2(xmlSecBufferGetSize(&ctx->keyBuffer) == ctx->keySize, -1);
  return xmlSecMSCryptoKWCipher(XMLSEC_MSCRYPTO_FUNC, ctx, encrypt, nullptr, 0, in, inSize, out, outSize);
}

int xmlSecMSCryptoKWAesBlockEncrypt(const xmlSecByte* in, xmlSecSize inSize, xmlSecByte* out, xmlSecSize outSize,
                                    xmlSecMSCryptoKWCtx* ctx) {
  return BlockCipher(XMLSEC_MSCRYPTO_FUNC, ctx, 1, in, inSize, out, outSize);
}

int xmlSecMSCryptoKWAesBlockDecrypt(const xmlSecByte* in, xmlSecSize inSize, xmlSecByte* out, xmlSecSize outSize,
                                    xmlSecMSCryptoKWCtx* ctx) {
  return BlockCipher(XMLSEC_MSCRYPTO_FUNC, ctx, 0, in, inSize, out, outSize);
}

// The step counter t of RFC 3394, exclusive-ored into the last bytes of A (big-endian).
void XorCounter(xmlSecByte* a, uint64_t t) {
  for (int k = static_cast<int>(kHalfBlock) - 1; k >= 0 && t != 0; --k, t >>= 8) a[k] ^= static_cast<xmlSecByte>(t);
}

// RFC 3394 2.2.1: out = A || R[1..n], the key data as n 64-bit blocks behind the initial value. A single 64-bit
// block (n = 1) is wrapped by one AES encryption of A || P.
int xmlSecKWAesEncode(xmlSecMSCryptoKWCtx* ctx, const xmlSecByte* in, xmlSecSize inSize, xmlSecByte* out,
                      xmlSecSize outSize) {
  xmlSecAssert2(in != nullptr, -1);
  xmlSecAssert2(out != nullptr, -1);
  xmlSecAssert2(inSize > 0 && inSize % kHalfBlock == 0, -1);
  xmlSecAssert2(outSize >= inSize + kHalfBlock, -1);
  std::memmove(out + kHalfBlock, in, inSize);
  std::memcpy(out, kInitialValue, kHalfBlock);
  const xmlSecSize n = inSize / kHalfBlock;
  if (n == 1) {
    return xmlSecMSCryptoKWAesBlockEncrypt(out, kAesBlock, out, kAesBlock, ctx) < 0 ? -1
                                                                                    : static_cast<int>(kAesBlock);
  }
  xmlSecByte block[kAesBlock];
  for (uint64_t j = 0; j <= 5; ++j) {
    for (xmlSecSize i = 1; i <= n; ++i) {
      xmlSecByte* r = out + i * kHalfBlock;
      std::memcpy(block, out, kHalfBlock);
      std::memcpy(block + kHalfBlock, r, kHalfBlock);
      if (xmlSecMSCryptoKWAesBlockEncrypt(block, kAesBlock, block, kAesBlock, ctx) < 0) return -1;
      std::memcpy(out, block, kHalfBlock);
      XorCounter(out, n * j + i);
      std::memcpy(r, block + kHalfBlock, kHalfBlock);
    }
  }
  return static_cast<int>(inSize + kHalfBlock);
}

// RFC 3394 2.2.2, then the integrity check 2.2.3: a wrong key or altered wrapped data leaves another initial value.
int xmlSecKWAesDecode(xmlSecMSCryptoKWCtx* ctx, const xmlSecByte* in, xmlSecSize inSize, xmlSecByte* out,
                      xmlSecSize outSize) {
  xmlSecAssert2(in != nullptr, -1);
  xmlSecAssert2(out != nullptr, -1);
  xmlSecAssert2(outSize >= inSize, -1);
  if (inSize < kAesBlock || inSize % kHalfBlock != 0) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_SIZE, nullptr, nullptr,
                             "invalid size for '%s': actual=%lu is less than expected=%lu", "Input data",
                             static_cast<unsigned long>(inSize), static_cast<unsigned long>(kAesBlock));
    return -1;
  }
  std::memmove(out, in, inSize);
  const xmlSecSize n = inSize / kHalfBlock - 1;
  if (n == 1) {
    if (xmlSecMSCryptoKWAesBlockDecrypt(out, kAesBlock, out, kAesBlock, ctx) < 0) return -1;
  } else {
    xmlSecByte block[kAesBlock];
    for (uint64_t j = 6; j-- > 0;) {
      for (xmlSecSize i = n; i >= 1; --i) {
        xmlSecByte* r = out + i * kHalfBlock;
        XorCounter(out, n * j + i);
        std::memcpy(block, out, kHalfBlock);
        std::memcpy(block + kHalfBlock, r, kHalfBlock);
        if (xmlSecMSCryptoKWAesBlockDecrypt(block, kAesBlock, block, kAesBlock, ctx) < 0) return -1;
        std::memcpy(out, block, kHalfBlock);
        std::memcpy(r, block + kHalfBlock, kHalfBlock);
      }
    }
  }
  xmlSecByte differs = 0;
  for (xmlSecSize k = 0; k < kHalfBlock; ++k) differs |= out[k] ^ kInitialValue[k];
  if (differs != 0) {
    xmlSecMSCryptoOtherError(XMLSEC_ERRORS_R_INVALID_DATA, nullptr, nullptr, "bad integrity check value");
    return -1;
  }
  std::memmove(out, out + kHalfBlock, inSize - kHalfBlock);
  return static_cast<int>(inSize - kHalfBlock);
}

}  // namespace

const xmlSecMSCryptoKWFamily xmlSecMSCryptoKWAesFamily = {
    .encode = xmlSecKWAesEncode,
    .decode = xmlSecKWAesDecode,
    .encodeName = "xmlSecKWAesEncode",
    .decodeName = "xmlSecKWAesDecode",
    .encodeRoom = 24,
    .decodeRoom = 16,
    .exactKeySize = 0,
};
