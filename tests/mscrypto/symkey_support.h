// Test support for the engine's symmetric keys: key-info contexts with a key requirement, and GOST 28147-89 key
// data generated in the CSP or taken over as the key transport hands its keys over.
#ifndef TESSARIN_TESTS_MSCRYPTO_SYMKEY_SUPPORT_H
#define TESSARIN_TESTS_MSCRYPTO_SYMKEY_SUPPORT_H

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <xmlsec/keyinfo.h>
#include <xmlsec/buffer.h>
#include <xmlsec/keys.h>
#include <xmlsec/keysdata.h>

#include "mscrypto/crypto.h"

namespace tessarin::test {

using Bytes = std::vector<BYTE>;

// A key-info context whose key requirement asks for the given key types.
struct KeyInfoCtx {
  xmlSecKeyInfoCtx ctx;
  explicit KeyInfoCtx(xmlSecKeyDataType keyType, xmlSecKeyInfoMode mode = xmlSecKeyInfoModeRead) {
    EXPECT_EQ(xmlSecKeyInfoCtxInitialize(&ctx, nullptr), 0);
    ctx.mode = mode;
    ctx.keyReq.keyType = keyType;
  }
  ~KeyInfoCtx() { xmlSecKeyInfoCtxFinalize(&ctx); }
};

// The bytes of an aes, des or hmac key.
inline Bytes RawValue(xmlSecKeyPtr key) {
  xmlSecBufferPtr buffer = xmlSecKeyDataBinaryValueGetBuffer(xmlSecKeyGetValue(key));
  return Bytes(xmlSecBufferGetData(buffer), xmlSecBufferGetData(buffer) + xmlSecBufferGetSize(buffer));
}

// A GOST 28147-89 key data generated in the CSP, as a key's value.
inline xmlSecKeyPtr GenerateGostKey() {
  xmlSecKeyPtr key = xmlSecKeyGenerate(xmlSecMSCryptoKeyDataGost28147Id, 256, xmlSecKeyDataTypeSymmetric);
  EXPECT_NE(key, nullptr);
  return key;
}

// The 16-byte form the key transport hands over.
inline Bytes Transported(HCRYPTPROV hProv, HCRYPTKEY hKey) {
  Bytes out(16);
  std::memcpy(out.data(), &hProv, 8);
  std::memcpy(out.data() + 8, &hKey, 8);
  return out;
}

// What the key transport's decryption does with the session key it recovers: a key of its own and a provider
// reference, recorded as issued. Here the recovered key is a duplicate of the sender's.
inline Bytes IssueLikeTheKeyTransport(xmlSecKeyPtr sender) {
  HCRYPTKEY hKey = 0;
  HCRYPTPROV hProv = 0;
  EXPECT_EQ(xmlSecMSCryptoKeyDataGost28147GetKeyHandle(sender, TRUE, &hKey, &hProv), 0);
  EXPECT_EQ(xmlSecMSCryptoKeyDataGost28147RecordIssued(hProv, hKey), 0);
  return Transported(hProv, hKey);
}

// Reads the 16-byte form as the key requirement of the GOST 28147-89 cipher has it read.
inline int GostBinRead(xmlSecKeyPtr key, const Bytes& bytes) {
  KeyInfoCtx ctx(xmlSecKeyDataTypeSymmetric);
  return xmlSecKeyDataBinRead(xmlSecMSCryptoKeyDataGost28147Id, key, bytes.data(),
                              static_cast<xmlSecSize>(bytes.size()), &ctx.ctx);
}

}  // namespace tessarin::test

#endif
