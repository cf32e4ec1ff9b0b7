// RSA and DSA key values: generated keys sign and travel as KeyValue; KeyValue elements are read with their size
// limits and element order.
#include <string>

#include <xmlsec/base64.h>
#include <xmlsec/keyinfo.h>
#include <xmlsec/keys.h>

#include "tests/mscrypto/engine_fixture.h"

namespace tessarin::test {
namespace {

// Wraps ready-made child markup without checking it, which lets the tests pass children in the
// wrong order, empty or with unsuitable sizes. The ds prefix is used but not declared, so the
// surrounding markup has to bind it.
std::string RsaKeyValue(const std::string& children) {
  return "<ds:KeyValue><ds:RSAKeyValue>" + children + "</ds:RSAKeyValue></ds:KeyValue>";
}

// The content goes in unescaped, which suits base64 because its alphabet has no markup characters.
// An empty string gives an element with no text.
std::string Element(const char* name, const std::string& base64) {
  return std::string("<ds:") + name + ">" + base64 + "</ds:" + name + ">";
}

// Base64 of n bytes: 0x80 followed by 0x01s (a number of exactly n significant bytes).
std::string Number(size_t n) {
  std::string bytes(n, '\x01');
  // Setting the top bit makes the number exactly 8 * n bits long, so Number(128) is a 1024-bit
  // value. Since the first byte is overwritten, n must be at least 1.
  bytes[0] = '\x80';
  xmlChar* b64 = xmlSecBase64Encode(reinterpret_cast<const xmlSecByte*>(bytes.data()), static_cast<xmlSecSize>(n), 0);
  std::string s(reinterpret_cast<const char*>(b64));
  xmlFree(b64);
  return s;
}

TEST(KeyValues, GeneratedKeysSignAndVerifyThroughKeyValue) {
  struct Case {
    xmlSecKeyDataId (*klass)();
    xmlSecSize bits;
    std::string signature;
    std::string digest;
  };
  const Case cases[] = {
      {xmlSecMSCryptoKeyDataRsaGetKlass, 1024, std::string(kDsMore) + "rsa-sha256", std::string(kXenc) + "sha256"},
      {xmlSecMSCryptoKeyDataDsaGetKlass, 1024, std::string(kDs) + "dsa-sha1", std::string(kDs) + "sha1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature);
    xmlSecKeyPtr key = xmlSecKeyGenerate(c.klass(), c.bits, xmlSecKeyDataTypePrivate);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(xmlSecKeyDataGetSize(xmlSecKeyGetValue(key)), c.bits);
    // A private key was requested, yet both type bits are expected because the key pair includes
    // its public half.
    EXPECT_EQ(xmlSecKeyDataGetType(xmlSecKeyGetValue(key)), xmlSecKeyDataTypePublic | xmlSecKeyDataTypePrivate);
    Template t(c.signature, c.digest);
    // The empty element is a placeholder that signing fills with the public key.
    t.keyInfo = "<ds:KeyValue/>";
    const std::string signedXml = Sign(t.Xml(), key);
    xmlSecKeyDestroy(key);
    ASSERT_FALSE(signedXml.empty());
    // The verifier has nothing but the KeyValue of the document.
    EXPECT_TRUE(Verify(signedXml, nullptr).Valid());
    const std::string tampered = ReplaceElementText(signedXml, "Data", "other");
    // A changed payload is a completed check with a negative result, in contrast to the processing
    // error expected for the malformed DSA value below.
    EXPECT_EQ(Verify(tampered, nullptr).status, xmlSecDSigStatusInvalid);
    if (c.signature.find("dsa") != std::string::npos) {
      // A DSA value must be 40 bytes: anything else is an error, not an invalid signature.
      const Verdict v = Verify(ReplaceElementText(signedXml, "ds:SignatureValue", Number(41)), nullptr);
      // The 40 bytes are the 20-byte integers r and s. Number(41) is valid base64 but one byte too
      // long, so verification stops with an error code instead of reaching a verdict.
      EXPECT_EQ(v.rc, -1);
      EXPECT_TRUE(Reported(TakeErrors(), "Invalid signature algorithm"));
    }
  }
  TakeErrors();
}

TEST(KeyValues, RsaKeyValueRoundTrip) {
  // A 1024-bit modulus and the exponent 01 00 01.
  const std::string modulus = Number(128);
  xmlSecKeyPtr key = ReadPublicKeyInfo(RsaKeyValue(Element("Modulus", modulus) + Element("Exponent", "AQAB")));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(xmlSecKeyDataGetSize(xmlSecKeyGetValue(key)), 1024u);
  EXPECT_TRUE(xmlSecKeyCheckId(key, xmlSecMSCryptoKeyDataRsaId));

  // Writing fills in an existing element, so an empty RSAKeyValue is prepared whose ds binding
  // matches the prefixed names looked up afterwards.
  Doc out("<ds:RSAKeyValue xmlns:ds=\"" + std::string(kDs) + "\"/>");
  xmlSecKeyInfoCtx ctx;
  ASSERT_EQ(xmlSecKeyInfoCtxInitialize(&ctx, nullptr), 0);
  // A newly initialized context is in read mode, so the direction is set before writing.
  ctx.mode = xmlSecKeyInfoModeWrite;
  ASSERT_EQ(xmlSecKeyDataXmlWrite(xmlSecMSCryptoKeyDataRsaId, key, xmlDocGetRootElement(out.doc), &ctx), 0);
  xmlSecKeyInfoCtxFinalize(&ctx);
  const std::string written = out.Text();
  // The modulus starts with 0x80 and ends with 0x01, so a reversed byte order would show here; the
  // exponent 01 00 01 reads the same both ways and could not reveal it. The expected text has no
  // line breaks, hence the compacting before the comparison.
  EXPECT_EQ(Compact(ElementText(written, "ds:Modulus")), modulus);
  EXPECT_EQ(Compact(ElementText(written, "ds:Exponent")), "AQAB");
  xmlSecKeyDestroy(key);
}

TEST(KeyValues, MalformedKeyValuesAreRefused) {
  const std::string dsa = "<ds:KeyValue><ds:DSAKeyValue>";
  const std::string dsaEnd = "</ds:DSAKeyValue></ds:KeyValue>";
  // Well-formed DSA parts: a 1024-bit P with G and Y of the same length, and a 160-bit Q. The DSA
  // rows below reuse them and replace or add what they are testing.
  const std::string p = Element("P", Number(128)), q = Element("Q", Number(20)), g = Element("G", Number(128)),
                    y = Element("Y", Number(128));
  struct Case {
    const char* name;
    std::string xml;
    const char* reported;  // nullptr: the key value imports
    const char* func;      // the read method the report names
  };
  const char* rsaRead = "xmlSecMSCryptoKeyDataRsaXmlRead";
  const char* dsaRead = "xmlSecMSCryptoKeyDataDsaXmlRead";
  // The bad sizes sit just past a limit where possible: a CryptoAPI RSA blob keeps the exponent in
  // a 32-bit field, so five bytes cannot fit, and a Y of 129 bytes is one longer than the 128-byte
  // P. The seed and counter row is the one that must import.
  const Case cases[] = {
      {"five-byte exponent", RsaKeyValue(Element("Modulus", Number(128)) + Element("Exponent", Number(5))),
       "exponent size", rsaRead},
      {"exponent before modulus", RsaKeyValue(Element("Exponent", "AQAB") + Element("Modulus", Number(128))),
       "actual=Exponent; expected=Modulus", rsaRead},
      {"empty modulus", RsaKeyValue(Element("Modulus", "") + Element("Exponent", "AQAB")),
       "xmlSecBnGetNodeValue(modulus)", rsaRead},
      {"DSA with seed and counter", dsa + p + q + g + y + Element("Seed", "AQ==") + Element("PgenCounter", "AQ==") + dsaEnd,
       nullptr, nullptr},
      {"DSA with an unknown element", dsa + p + q + g + y + "<ds:Other/>" + dsaEnd, "node=Other", dsaRead},
      {"DSA q of 32 bytes", dsa + p + Element("Q", Number(32)) + g + y + dsaEnd, "DSA key q", dsaRead},
      {"DSA y longer than p", dsa + p + q + g + Element("Y", Number(129)) + dsaEnd, "DSA key y", dsaRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xmlSecKeyPtr key = ReadPublicKeyInfo(c.xml);
    const std::vector<EngineError> errors = TakeErrors();
    if (c.reported == nullptr) {
      EXPECT_NE(key, nullptr);
    } else {
      EXPECT_EQ(key, nullptr);
      // Matching the function name as well as the reason shows that the RSA or DSA reader itself
      // refused the value, not some other step.
      EXPECT_TRUE(Reported(errors, c.reported, c.func));
    }
    if (key != nullptr) xmlSecKeyDestroy(key);
  }
}

}  // namespace
}  // namespace tessarin::test
