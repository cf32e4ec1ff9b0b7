// The fast Base64 coding of the content's CipherValue against xmlsec's own transform in the same chain: the same
// text for every length and way of pushing when encoding; when decoding, exactly the same texts accepted, with
// the same bytes, whatever blanks, padding or foreign characters the text holds and wherever they stand.
#include <gtest/gtest.h>

#include <xmlsec/buffer.h>
#include <xmlsec/transforms.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>

#include "xades/CipherValueBase64.h"
#include "xades/XmlInit.h"

namespace tessarin::test {
namespace {

// What a chain of one Base64 transform (xmlsec's, or the replacement) makes of the input pushed in pieces of the
// given size; nullopt where the chain fails.
std::optional<std::string> RunChain(const std::string& input, xmlSecTransformOperation operation, bool fast,
                                    size_t piece) {
  libxml2_init();
  xmlSecTransformCtx ctx;
  if (xmlSecTransformCtxInitialize(&ctx) < 0) return std::nullopt;
  std::optional<std::string> result;
  xmlSecTransformPtr base64 = xmlSecTransformCtxCreateAndAppend(&ctx, xmlSecTransformBase64Id);
  if (base64) {
    base64->operation = operation;
    if (fast) ctx.preExecCallback = UseFastCipherValueCoding;
    bool ok = xmlSecTransformCtxPrepare(&ctx, xmlSecTransformDataTypeBin) == 0;
    EXPECT_EQ(fast, ok && ctx.first->id != xmlSecTransformBase64Id) << "the Base64 transform was not replaced";
    size_t offset = 0;
    do {
      const size_t n = std::min(piece, input.size() - offset);
      ok = ok && xmlSecTransformPushBin(ctx.first, reinterpret_cast<const xmlSecByte*>(input.data()) + offset, n,
                                        offset + n == input.size(), &ctx) == 0;
      offset += n;
    } while (ok && offset < input.size());
    if (ok)
      result.emplace(reinterpret_cast<const char*>(xmlSecBufferGetData(ctx.result)), xmlSecBufferGetSize(ctx.result));
  }
  xmlSecTransformCtxFinalize(&ctx);
  return result;
}

void ExpectSameAsXmlsec(const std::string& input, xmlSecTransformOperation operation) {
  const auto reference = RunChain(input, operation, false, input.size() + 1);
  for (size_t piece : {input.size() + 1, size_t{1}, size_t{7}, size_t{65536}}) {
    SCOPED_TRACE(piece);
    const auto fast = RunChain(input, operation, true, piece);
    ASSERT_EQ(reference.has_value(), fast.has_value());
    if (reference) {
      ASSERT_EQ(*reference, *fast);
    }
  }
}

std::string RandomBytes(size_t size) {
  std::mt19937 random(static_cast<unsigned>(size));
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

TEST(CipherValueBase64, EncodesAsXmlsecDoes) {
  for (size_t size = 0; size <= 200; ++size) {
    SCOPED_TRACE(size);
    ExpectSameAsXmlsec(RandomBytes(size), xmlSecTransformOperationEncode);
  }
  ExpectSameAsXmlsec(RandomBytes((1 << 20) + 5), xmlSecTransformOperationEncode);
}

TEST(CipherValueBase64, DecodesExactlyWhatXmlsecAccepts) {
  const char* const texts[] = {
      "",           "QUJD",        "QUJDREVG",        "QUJD\nREVG\r\n", "QU JD\tRE\r\nVG", " \n QUJD \n",
      "QUI=",       "QQ==",        "QUJDQQ==\n",      "QR==",           "QUI=\n ",         "QUI=QUJD",
      "QUJ",        "QUJDRE",      "Q===",            "QUJD=",          "=QUJD",           "QUJD\vREVG",
      "QUJD\fREVG", "QUJDREVG*",   "QU*JD",           "QUJD\xC3\xA9",   "QUJD-_",          "QUJD REVG QQ= =",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    ExpectSameAsXmlsec(text, xmlSecTransformOperationDecode);
  }
  // A large cipher text in xmlsec's lines, and the same with a foreign character near its end.
  auto encoded = RunChain(RandomBytes((1 << 20) + 4), xmlSecTransformOperationEncode, false, 1 << 21);
  ASSERT_TRUE(encoded.has_value());
  ExpectSameAsXmlsec(*encoded, xmlSecTransformOperationDecode);
  (*encoded)[encoded->size() - 10] = '*';
  ExpectSameAsXmlsec(*encoded, xmlSecTransformOperationDecode);
}

}  // namespace
}  // namespace tessarin::test
