// Test support for encryption-method transforms: one transform run over bytes under a key, symmetric keys from
// raw bytes, and byte files and hexadecimal text for the openssl and xmlsec1 command lines.
#ifndef TESSARIN_TESTS_MSCRYPTO_CIPHER_SUPPORT_H
#define TESSARIN_TESTS_MSCRYPTO_CIPHER_SUPPORT_H

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <xmlsec/membuf.h>
#include <xmlsec/transforms.h>

#include "tests/mscrypto/engine_fixture.h"
#include "tests/mscrypto/symkey_support.h"

namespace tessarin::test {

// Runs one cipher transform of the klass over the whole input with the key; the output, or nothing on failure.
inline std::optional<Bytes> RunCipher(xmlSecTransformId id, xmlSecKeyPtr key, bool encrypt, const Bytes& in) {
  xmlSecTransformCtxPtr ctx = xmlSecTransformCtxCreate();
  xmlSecTransformPtr t = xmlSecTransformCtxCreateAndAppend(ctx, id);
  std::optional<Bytes> out;
  if (t != nullptr) {
    t->operation = encrypt ? xmlSecTransformOperationEncrypt : xmlSecTransformOperationDecrypt;
    xmlSecKeyReq req;
    xmlSecKeyReqInitialize(&req);
    const BYTE none = 0;
    // As xmlSecTransformCtxBinaryExecute, which refuses empty input: the output collects in a memory buffer.
    if (xmlSecTransformSetKeyReq(t, &req) == 0 && xmlSecKeyMatch(key, nullptr, &req) == 1 &&
        xmlSecTransformSetKey(t, key) == 0 && xmlSecTransformCtxPrepare(ctx, xmlSecTransformDataTypeBin) == 0 &&
        xmlSecTransformPushBin(ctx->first, in.empty() ? &none : in.data(), static_cast<xmlSecSize>(in.size()), 1,
                               ctx) == 0) {
      xmlSecBufferPtr result = xmlSecTransformMemBufGetBuffer(ctx->last);
      out = Bytes(xmlSecBufferGetData(result), xmlSecBufferGetData(result) + xmlSecBufferGetSize(result));
    }
    xmlSecKeyReqFinalize(&req);
  }
  xmlSecTransformCtxDestroy(ctx);
  return out;
}

// Sets the key on a new encrypting transform of the klass directly, past xmlsec's key match (which would turn a
// key of the wrong size away first); the reason of the first report when it is refused, 0 when it is taken.
inline int SetKeyRefusal(xmlSecTransformId id, xmlSecKeyPtr key) {
  xmlSecTransformCtxPtr ctx = xmlSecTransformCtxCreate();
  xmlSecTransformPtr t = xmlSecTransformCtxCreateAndAppend(ctx, id);
  EXPECT_NE(t, nullptr);
  int reason = -1;
  if (t != nullptr) {
    t->operation = xmlSecTransformOperationEncrypt;
    TakeErrors();
    const int rc = xmlSecTransformSetKey(t, key);
    const std::vector<EngineError> errors = TakeErrors();
    reason = rc == 0 ? 0 : errors.empty() ? -1 : errors[0].reason;
  }
  xmlSecTransformCtxDestroy(ctx);
  return reason;
}

inline xmlSecKeyPtr RawKey(xmlSecKeyDataId id, const Bytes& bytes) {
  xmlSecKeyPtr key = xmlSecKeyCreate();
  KeyInfoCtx ctx(xmlSecKeyDataTypeSymmetric);
  EXPECT_EQ(xmlSecKeyDataBinRead(id, key, bytes.data(), static_cast<xmlSecSize>(bytes.size()), &ctx.ctx), 0);
  return key;
}

inline Bytes Pattern(size_t n, int seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(i * 13 + seed);
  return b;
}

inline std::string HexOf(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (BYTE c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// The bytes of hexadecimal text (either case, no separators).
inline Bytes FromHex(const std::string& hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    b.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return b;
}

inline void WriteBytes(const std::filesystem::path& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline Bytes ReadBytes(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace tessarin::test

#endif
