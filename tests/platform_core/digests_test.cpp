// The digest table: every key of a row finds that row, the row agrees with OpenSSL's own idea of the OID, and the
// GOST R 34.11-94 value of the empty message is the standard's.
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/bridge/internal_bridge.h"
#include "platform/core/digests.h"
#include "wincrypt.h"

namespace {

using tessarin::core::DigestAlgorithm;

std::u16string Lower(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return s;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) out += {kDigits[b >> 4], kDigits[b & 15]};
  return out;
}

TEST(DigestTable, EveryKeyOfARowFindsThatRow) {
  ASSERT_NE(tessarin_internal_gost_engine(), nullptr);
  std::set<std::string> uris;
  for (const DigestAlgorithm& d : tessarin::core::DigestAlgorithms()) {
    SCOPED_TRACE(d.oid);
    EXPECT_EQ(tessarin::core::FindDigestByAlgId(d.algId), &d);
    EXPECT_EQ(tessarin::core::FindDigestByOid(d.oid), &d);
    if (*d.cngName) {
      EXPECT_EQ(tessarin::core::FindDigestByCngName(d.cngName), &d);
      EXPECT_EQ(tessarin::core::FindDigestByCngName(Lower(d.cngName)), &d);
    }
    ASSERT_TRUE(d.w3c.href || d.urn.href);
    for (const tessarin::core::DigestUri& uri : {d.w3c, d.urn}) {
      if (!uri.href) continue;
      EXPECT_TRUE(uris.insert(uri.href).second) << uri.href;
      EXPECT_NE(uri.transformName, nullptr);
      EXPECT_EQ(tessarin::core::FindDigestByUri(uri.href), &d);
    }

    // OpenSSL's digest for the OID is the one the row names, of the row's size.
    ASN1_OBJECT* object = OBJ_txt2obj(d.oid, 1);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(tessarin::core::FindDigestByObject(object), &d);
    const EVP_MD* md = tessarin::core::EvpMdOf(d);
    ASSERT_NE(md, nullptr);
    EXPECT_EQ(EVP_MD_get_type(md), OBJ_obj2nid(object));
    EXPECT_EQ(static_cast<size_t>(EVP_MD_get_size(md)), d.size);
    ASN1_OBJECT_free(object);

    // CryptoAPI's OID information carries the same pairing.
    EXPECT_EQ(CertOIDToAlgId(d.oid), d.algId);
    EXPECT_STREQ(CertAlgIdToOID(d.algId), d.oid);
  }
}

TEST(DigestTable, UnknownKeysFindNothing) {
  EXPECT_EQ(tessarin::core::FindDigestByAlgId(CALG_HMAC), nullptr);
  EXPECT_EQ(tessarin::core::FindDigestByAlgId(0), nullptr);
  EXPECT_EQ(tessarin::core::FindDigestByOid("1.3.14.3.2.2"), nullptr);       // not a digest of the table
  EXPECT_EQ(tessarin::core::FindDigestByOid("1.3.14.3.2.26.0"), nullptr);    // SHA-1's OID extended
  EXPECT_EQ(tessarin::core::FindDigestByOid(""), nullptr);
  EXPECT_EQ(tessarin::core::FindDigestByObject(nullptr), nullptr);
  EXPECT_EQ(tessarin::core::FindDigestByCngName(u""), nullptr);               // the GOST rows have no CNG name
  EXPECT_EQ(tessarin::core::FindDigestByCngName(u"SHA2"), nullptr);
  EXPECT_EQ(tessarin::core::FindDigestByUri(""), nullptr);
  EXPECT_EQ(tessarin::core::FindDigestByUri("http://www.w3.org/2000/09/xmldsig#"), nullptr);
}

// The engine gets the empty message wrong for GOST R 34.11-94 only; every other digest of nothing is the engine's.
TEST(DigestTable, EmptyMessage) {
  ASSERT_NE(tessarin_internal_gost_engine(), nullptr);
  for (const DigestAlgorithm& d : tessarin::core::DigestAlgorithms()) {
    SCOPED_TRACE(d.oid);
    std::vector<uint8_t> computed;
    ASSERT_TRUE(tessarin::core::ComputeDigest(d, {}, computed));
    ASSERT_EQ(computed.size(), d.size);
    if (d.algId == CALG_GR3411) {
      EXPECT_EQ(Hex(computed), "981e5f3ca30c841487830f84fb433e13ac1101569b9c13584ac483234cd656c0");
      continue;
    }
    EXPECT_TRUE(d.emptyMessage.empty());
    unsigned char engine[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    ASSERT_EQ(EVP_Digest(nullptr, 0, engine, &n, tessarin::core::EvpMdOf(d), nullptr), 1);
    EXPECT_EQ(computed, std::vector<uint8_t>(engine, engine + n));
  }
}

}  // namespace
