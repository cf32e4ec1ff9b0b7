// HMAC transforms: the RFC 2202 and RFC 4231 values through the transforms (keys longer than the exponent-one key
// and than any RC2 key included), HMACOutputLength truncation and its masked last byte, refused output lengths and
// keys, and HMAC-signed documents exchanged with the xmlsec1 command line.
#include <string>
#include <vector>

#include <xmlsec/base64.h>
#include <xmlsec/membuf.h>
#include <xmlsec/transforms.h>

#include "tests/common/test_env.h"
#include "tests/mscrypto/engine_fixture.h"
#include "tests/mscrypto/symkey_support.h"

namespace tessarin::test {
namespace {

// Two kinds of test share these helpers. The first two tests put raw key bytes into an xmlsec key
// and push data through a single HMAC transform in a context of its own, with no XML around it.
// The document tests write a template, sign and verify it through the fixture, and take the MAC
// out of SignatureValue or put an altered one back. Error reports pile up until TakeErrors is
// called, so a test that looks for a report clears them before the step it expects to fail.
Bytes Repeat(BYTE b, size_t n) { return Bytes(n, b); }
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Two digits make one byte: "0b16" gives 0x0b and 0x16. A last digit without a partner is dropped,
// and std::stoi throws when a pair does not begin with a hex digit.
Bytes FromHex(const std::string& hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}

// The caller owns the key and must destroy it.
xmlSecKeyPtr HmacKey(const Bytes& bytes) {
  xmlSecKeyPtr key = xmlSecKeyCreate();
  xmlSecKeyDataPtr data = xmlSecKeyDataCreate(xmlSecMSCryptoKeyDataHmacId);
  // Empty input leaves the key data without a value, so the key itself is still created and the
  // refusal comes later, when RunHmac uses it.
  if (!bytes.empty()) {
    EXPECT_EQ(xmlSecKeyDataBinaryValueSetBuffer(data, bytes.data(), static_cast<xmlSecSize>(bytes.size())), 0);
  }
  // From here the key owns the data, so destroying the key frees both.
  EXPECT_EQ(xmlSecKeySetValue(key, data), 0);
  return key;
}

// Runs the klass over the data with the key: signing gives the value; verifying against expected gives the
// transform's status. -1 status or an empty value when a step fails.
struct HmacRun {
  Bytes value;
  // A MAC that does not match ends as xmlSecTransformStatusFail, so -1 tells a run that broke off
  // from one that compared and found a difference.
  int status = -1;
};
HmacRun RunHmac(xmlSecTransformId id, const Bytes& keyBytes, const Bytes& data, const Bytes* expected = nullptr) {
  HmacRun r;
  xmlSecKeyPtr key = HmacKey(keyBytes);
  xmlSecTransformCtxPtr ctx = xmlSecTransformCtxCreate();
  // The context owns the appended transform and frees it when it is destroyed.
  xmlSecTransformPtr t = xmlSecTransformCtxCreateAndAppend(ctx, id);
  // Set before the key and the data, because the operation decides whether the finished MAC is
  // written out or held for the comparison.
  t->operation = expected != nullptr ? xmlSecTransformOperationVerify : xmlSecTransformOperationSign;
  // The order matters: key, then prepare, then data. The push carries the final flag (1), which
  // completes the MAC, and the first step that fails skips the rest.
  if (xmlSecTransformSetKey(t, key) == 0 && xmlSecTransformCtxPrepare(ctx, xmlSecTransformDataTypeBin) == 0 &&
      xmlSecTransformPushBin(ctx->first, data.data(), static_cast<xmlSecSize>(data.size()), 1, ctx) == 0) {
    if (expected == nullptr) {
      // Preparing for binary data puts a memory buffer at the end of the chain, so the last
      // transform is that buffer and not the HMAC.
      xmlSecBufferPtr out = xmlSecTransformMemBufGetBuffer(ctx->last);
      r.value = Bytes(xmlSecBufferGetData(out), xmlSecBufferGetData(out) + xmlSecBufferGetSize(out));
      r.status = t->status;
    } else if (xmlSecTransformVerify(t, expected->data(), static_cast<xmlSecSize>(expected->size()), ctx) == 0) {
      // A mismatch is no failure of the call: it returns 0 and only the status tells the two
      // outcomes apart.
      r.status = t->status;
    }
  }
  // The value was copied out above, since the buffer goes with the context.
  xmlSecTransformCtxDestroy(ctx);
  xmlSecKeyDestroy(key);
  return r;
}

TEST(Hmac, RfcVectorsSignAndVerify) {
  const std::string longKeyText = "Test Using Larger Than Block-Size Key - Hash Key First";
  const std::string longData =
      "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
      "hashed before being used by the HMAC algorithm.";
  struct Case {
    const char* name;
    xmlSecTransformId id;
    Bytes key;
    Bytes data;
    const char* mac;
  };
  const Case cases[] = {
      {"RFC 2202 MD5 1", xmlSecMSCryptoTransformHmacMd5GetKlass(), Repeat(0x0b, 16), Text("Hi There"),
       "9294727a3638bb1c13f48ef8158bfc9d"},
      {"RFC 2202 SHA-1 6", xmlSecMSCryptoTransformHmacSha1GetKlass(), Repeat(0xaa, 80), Text(longKeyText),
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {"RFC 4231 SHA-384 2", xmlSecMSCryptoTransformHmacSha384GetKlass(), Text("Jefe"),
       Text("what do ya want for nothing?"),
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
      // 131-byte keys: longer than RC2 keys and than what the default exponent-one key carries.
      {"RFC 4231 SHA-256 6", xmlSecMSCryptoTransformHmacSha256GetKlass(), Repeat(0xaa, 131), Text(longKeyText),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"RFC 4231 SHA-512 7", xmlSecMSCryptoTransformHmacSha512GetKlass(), Repeat(0xaa, 131), Text(longData),
       "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0"
       "446065c97440fa8c6a58"},
      // Longer than the largest exponent-one key carries: reduced to its digest first, as HMAC does.
      {"1000-byte key", xmlSecMSCryptoTransformHmacSha256GetKlass(), Repeat(0x33, 1000), Text("Hi There"),
       "84f9b04be9f0c4f1bbd21402f79b6eaf76009476fa0479c39c8ffef3193f6cb8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes mac = FromHex(c.mac);
    EXPECT_EQ(RunHmac(c.id, c.key, c.data).value, mac);
    EXPECT_EQ(RunHmac(c.id, c.key, c.data, &mac).status, xmlSecTransformStatusOk);
    // One flipped bit is enough: the first MAC starts with 0x92 and becomes 0x93, which has to end
    // in a failed comparison and not in a broken run.
    Bytes wrong = mac;
    wrong[0] ^= 1;
    EXPECT_EQ(RunHmac(c.id, c.key, c.data, &wrong).status, xmlSecTransformStatusFail);
  }
  TakeErrors();
}

TEST(Hmac, AnEmptyKeyIsRefused) {
  TakeErrors();
  // No expected value is passed, so this is a signing run, and -1 shows that it stopped before a
  // MAC was made.
  EXPECT_EQ(RunHmac(xmlSecMSCryptoTransformHmacSha1GetKlass(), {}, Text("data")).status, -1);
  EXPECT_TRUE(Reported(TakeErrors(), "invalid zero key data size"));
}

// An HMAC-SHA1 document template whose SignatureMethod has the given children.
std::string HmacTemplate(const std::string& methodChildren, const std::string& uri = "hmac-sha1") {
  // Only hmac-sha1 has its URI in the base XMLDSig namespace; the other names are appended to the
  // xmldsig-more one.
  const std::string href = (uri == "hmac-sha1" ? std::string(kDs) : std::string(kDsMore)) + uri;
  Template t(href, std::string(kDs) + "sha1");
  // The key is handed to the signing and verifying calls directly, so the document carries no
  // KeyInfo.
  t.keyInfo = "";
  std::string xml = t.Xml();
  // This must match character for character what Template::Xml writes for the method. If it is not
  // found, replace gets npos as its position and throws.
  const std::string empty = "<ds:SignatureMethod Algorithm=\"" + href + "\"/>";
  return xml.replace(xml.find(empty), empty.size(),
                     "<ds:SignatureMethod Algorithm=\"" + href + "\">" + methodChildren + "</ds:SignatureMethod>");
}

std::string Output(unsigned bits) {
  return "<ds:HMACOutputLength>" + std::to_string(bits) + "</ds:HMACOutputLength>";
}

// Decoding happens inside the string's own storage, where the bytes take less room than their
// Base64 text; size says how many of them count. Text that does not decode gives an empty result.
Bytes SignatureValue(const std::string& xml) {
  std::string b64 = ElementText(xml, "ds:SignatureValue");
  xmlSecSize size = 0;
  if (xmlSecBase64DecodeInPlace(reinterpret_cast<xmlChar*>(b64.data()), &size) < 0) return {};
  return Bytes(b64.begin(), b64.begin() + size);
}

// Only the SignatureValue text changes, so SignedInfo stays as signed and a verification of the
// result turns on the MAC alone. Zero columns keeps the Base64 on one line.
std::string WithSignatureValue(const std::string& xml, const Bytes& value) {
  xmlChar* b64 = xmlSecBase64Encode(value.data(), static_cast<xmlSecSize>(value.size()), 0);
  std::string out = ReplaceElementText(xml, "ds:SignatureValue", reinterpret_cast<const char*>(b64));
  xmlFree(b64);
  return out;
}

TEST(Hmac, OutputLengthTruncatesAndIsBounded) {
  xmlSecKeyPtr key = HmacKey(Text("secret"));
  struct Case {
    std::string children;
    size_t bytes;         // 0: signing fails
    const char* refusal;  // what the report says then
  };
  // Lengths are in bits and round up to whole bytes: 80 gives 10 and 84 gives 11. The bounds are
  // tried one step outside, 79 below the minimum of 80 and 161 above the 160 bits of SHA-1. A
  // negative number and one too big for 32 bits must be refused too, as must any child other than
  // the output length.
  const Case cases[] = {
      {"", 20, nullptr},
      {Output(80), 10, nullptr},
      {Output(84), 11, nullptr},
      {Output(79), 0, "HMAC output length is too small"},
      {Output(161), 0, "HMAC digest (bits)"},
      {"<ds:HMACOutputLength>-160</ds:HMACOutputLength>", 0, "HMAC output length is too small"},
      {"<ds:HMACOutputLength>99999999999</ds:HMACOutputLength>", 0, "HMAC digest (bits)"},
      {"<ds:DigestMethod/>", 0, "node=DigestMethod"},
      {Output(80) + "<ds:Other/>", 0, "node=Other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.children);
    // Cleared for each row, so a refusal found below belongs to this row.
    TakeErrors();
    const std::string xml = Sign(HmacTemplate(c.children), key);
    if (c.bytes == 0) {
      EXPECT_EQ(xml, "");
      EXPECT_TRUE(Reported(TakeErrors(), c.refusal));
      continue;
    }
    ASSERT_NE(xml, "");
    const Bytes value = SignatureValue(xml);
    EXPECT_EQ(value.size(), c.bytes);
    EXPECT_TRUE(Verify(xml, nullptr, key).Valid());
  }

  // With 84 bits only the top four bits of the eleventh byte count.
  const std::string xml = Sign(HmacTemplate(Output(84)), key);
  Bytes value = SignatureValue(xml);
  ASSERT_EQ(value.size(), 11u);
  // 84 bits are ten bytes and four bits, so the mask for the last byte is 0xF0 and flipping 0x0F
  // touches only ignored bits.
  value[10] ^= 0x0F;
  EXPECT_TRUE(Verify(WithSignatureValue(xml, value), nullptr, key).Valid());
  // 0x10 is the lowest bit that still counts. The first ten bytes are unchanged, so the report has
  // to name the last byte.
  value[10] ^= 0x10;
  TakeErrors();
  EXPECT_FALSE(Verify(WithSignatureValue(xml, value), nullptr, key).Valid());
  EXPECT_TRUE(Reported(TakeErrors(), "data and digest do not match (last byte)"));
  // A value of another length than the output length fails the verification.
  value.pop_back();
  // The ten bytes left are all correct, so only the length can make this fail.
  EXPECT_FALSE(Verify(WithSignatureValue(xml, value), nullptr, key).Valid());
  EXPECT_TRUE(Reported(TakeErrors(), "is not equal to expected"));
  xmlSecKeyDestroy(key);
}

TEST(Hmac, DocumentsExchangeWithXmlsec1) {
  Forged dir;
  const Bytes keyBytes = Repeat(0x5c, 40);
  // The file holds the 40 raw bytes, not hex or Base64, so both sides use the same key.
  WriteFile(dir.Path("hmac.key"), std::string(keyBytes.begin(), keyBytes.end()));
  xmlSecKeyPtr key = HmacKey(keyBytes);
  struct Case {
    const char* uri;
    std::string children;
  };
  // 260 bits end inside a byte: 33 bytes are written and the low four bits of the last are
  // ignored, so both sides must agree on rounding and mask.
  const Case cases[] = {{"hmac-sha1", ""}, {"hmac-sha256", ""}, {"hmac-sha1", Output(80)}, {"hmac-sha512", Output(260)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.uri) + c.children);
    const std::string tmpl = HmacTemplate(c.children, c.uri);
    std::string out;
    // Signed by xmlsec1, verified here.
    WriteFile(dir.Path("template.xml"), tmpl);
    ASSERT_EQ(RunCommand("xmlsec1 --sign --hmackey " + dir.P("hmac.key") + " --output " + dir.P("theirs.xml") + " " +
                             dir.P("template.xml") + " 2>&1",
                         &out),
              0)
        << out;
    EXPECT_TRUE(Verify(ReadFile(dir.Path("theirs.xml")), nullptr, key).Valid());
    // Signed here, verified by xmlsec1; a changed payload is refused there too.
    const std::string ours = Sign(tmpl, key);
    ASSERT_NE(ours, "");
    WriteFile(dir.Path("ours.xml"), ours);
    EXPECT_EQ(RunCommand("xmlsec1 --verify --hmackey " + dir.P("hmac.key") + " " + dir.P("ours.xml") + " 2>&1", &out),
              0)
        << out;
    // The MAC still fits SignedInfo; it is the reference digest over the changed payload that no
    // longer matches.
    WriteFile(dir.Path("tampered.xml"), ReplaceElementText(ours, "Data", "changed"));
    EXPECT_NE(
        RunCommand("xmlsec1 --verify --hmackey " + dir.P("hmac.key") + " " + dir.P("tampered.xml") + " 2>&1", &out), 0)
        << out;
  }
  xmlSecKeyDestroy(key);
  TakeErrors();
}

}  // namespace
}  // namespace tessarin::test
