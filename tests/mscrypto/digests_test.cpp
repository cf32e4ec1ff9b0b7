// Digest transforms: known answers against the openssl command line, the empty message, and the verification
// outcomes (match, changed byte, wrong length).
#include <string>
#include <vector>

#include <xmlsec/membuf.h>
#include <xmlsec/transforms.h>

#include "tests/common/test_env.h"
#include "tests/mscrypto/engine_fixture.h"

namespace tessarin::test {
namespace {

// Runs one digest transform over data; verify != nullptr checks against it instead. Returns the digest (sign) or
// the status after verification.
struct DigestRun {
  // Stays -1 when the context or the transform cannot be set up, so a run that never started reads
  // as a failure.
  int rc = -1;
  // Filled by a successful signing run; a verifying run leaves it empty.
  std::vector<xmlSecByte> digest;
  xmlSecTransformStatus status = xmlSecTransformStatusNone;
};

DigestRun RunDigest(xmlSecTransformId id, const std::string& data, const std::vector<xmlSecByte>* expected = nullptr) {
  DigestRun run;
  xmlSecTransformCtx ctx;
  if (xmlSecTransformCtxInitialize(&ctx) < 0) return run;
  xmlSecTransformPtr t = xmlSecTransformCtxCreateAndAppend(&ctx, id);
  if (t != nullptr) {
    // Set before any data is pushed, because it decides what happens at the end: signing passes
    // the digest on down the chain, verifying keeps it inside the transform for
    // xmlSecTransformVerify.
    t->operation = expected != nullptr ? xmlSecTransformOperationVerify : xmlSecTransformOperationSign;
    // Pushed directly, so that empty input reaches the transform too.
    run.rc = xmlSecTransformCtxPrepare(&ctx, xmlSecTransformDataTypeBin);
    if (run.rc == 0) {
      // The 1 marks this push as the last one, which makes the transform finish the digest.
      run.rc = xmlSecTransformPushBin(ctx.first, reinterpret_cast<const xmlSecByte*>(data.data()),
                                      static_cast<xmlSecSize>(data.size()), 1, &ctx);
    }
    if (run.rc == 0 && expected != nullptr) {
      // A digest that does not match still gives 0 here. The outcome is in the transform's status,
      // so callers must look at both.
      run.rc = xmlSecTransformVerify(t, expected->data(), static_cast<xmlSecSize>(expected->size()), &ctx);
      run.status = t->status;
    } else if (run.rc == 0) {
      // Preparing the context appended a memory buffer behind the digest transform, so ctx.last is
      // that buffer and not t. Its bytes are copied before the context is finalised.
      xmlSecBufferPtr out = xmlSecTransformMemBufGetBuffer(ctx.last);
      const xmlSecByte* p = xmlSecBufferGetData(out);
      run.digest.assign(p, p + xmlSecBufferGetSize(out));
    }
  }
  xmlSecTransformCtxFinalize(&ctx);
  return run;
}

std::string Hex(const std::vector<xmlSecByte>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (xmlSecByte b : bytes) {
    // High half first and in lower case, as openssl prints it: 0x0a becomes "0a".
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// The digest of the file's bytes by the openssl command line (GOST through its engine).
std::string OpensslDigest(const std::string& md, const std::filesystem::path& file) {
  std::string out;
  // With -r the line starts with the digest, followed by a space and the file name, so the text up
  // to the first space is the digest. On failure the returned text cannot equal a hexadecimal
  // digest, and the failing comparison shows what openssl said.
  if (Pki().Openssl("dgst -" + md + " -r '" + file.string() + "'", &out) != 0) return "openssl failed: " + out;
  return out.substr(0, out.find(' '));
}

struct Case {
  xmlSecTransformId (*klass)();
  const char* opensslMd;
};

// The two GOST R 34.11-94 klasses are both checked against md_gost94, so they must give the same
// digest.
const Case kCases[] = {
    {xmlSecMSCryptoTransformMd5GetKlass, "md5"},
    {xmlSecMSCryptoTransformSha1GetKlass, "sha1"},
    {xmlSecMSCryptoTransformSha256GetKlass, "sha256"},
    {xmlSecMSCryptoTransformSha384GetKlass, "sha384"},
    {xmlSecMSCryptoTransformSha512GetKlass, "sha512"},
    {xmlSecMSCryptoTransformGostR3411_94GetKlass, "md_gost94"},
    {xmlSecMSCryptoTransformGostR3411_94UrnGetKlass, "md_gost94"},
    {xmlSecMSCryptoTransformGostR3411_2012_256GetKlass, "md_gost12_256"},
    {xmlSecMSCryptoTransformGostR3411_2012_512GetKlass, "md_gost12_512"},
};

TEST(Digests, AgreeWithOpensslAndVerify) {
  std::string data;
  // The cast wraps, so all 256 byte values occur, zero included. 5000 is 78 * 64 + 8 and 39 * 128
  // + 8, so the last block is partly filled for both block sizes.
  for (int i = 0; i < 5000; ++i) data += static_cast<char>(i * 7 + 3);
  const std::filesystem::path file = MakeTempDir("digest") / "data.bin";
  WriteFile(file, data);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.opensslMd);
    const DigestRun signed_ = RunDigest(c.klass(), data);
    ASSERT_EQ(signed_.rc, 0);
    EXPECT_EQ(Hex(signed_.digest), OpensslDigest(c.opensslMd, file));

    EXPECT_EQ(RunDigest(c.klass(), data, &signed_.digest).status, xmlSecTransformStatusOk);
    std::vector<xmlSecByte> changed = signed_.digest;
    // One flipped bit keeps the length right, so the run gets past the size check to the
    // comparison of the bytes.
    changed[changed.size() / 2] ^= 1;
    const DigestRun mismatch = RunDigest(c.klass(), data, &changed);
    EXPECT_EQ(mismatch.rc, 0);
    EXPECT_EQ(mismatch.status, xmlSecTransformStatusFail);
    EXPECT_TRUE(Reported(TakeErrors(), "data and digest do not match"));
    // One byte less is turned away by the size check, which has its own report, although the
    // remaining bytes agree.
    std::vector<xmlSecByte> shorter(signed_.digest.begin(), signed_.digest.end() - 1);
    const DigestRun wrongSize = RunDigest(c.klass(), data, &shorter);
    EXPECT_EQ(wrongSize.rc, 0);
    EXPECT_EQ(wrongSize.status, xmlSecTransformStatusFail);
    EXPECT_TRUE(Reported(TakeErrors(), "invalid size for 'Digest'"));
  }
}

TEST(Digests, EmptyInput) {
  EXPECT_EQ(Hex(RunDigest(xmlSecMSCryptoTransformSha1GetKlass(), "").digest),
            "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // GOST R 34.11-94 with the parameters 1.2.643.2.2.30.1, the value of the empty message.
  EXPECT_EQ(Hex(RunDigest(xmlSecMSCryptoTransformGostR3411_94UrnGetKlass(), "").digest),
            "981e5f3ca30c841487830f84fb433e13ac1101569b9c13584ac483234cd656c0");
}

}  // namespace
}  // namespace tessarin::test
