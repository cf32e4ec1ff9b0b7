#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <string>

#include "platform/core/oid.h"
#include "tests/platform_core/der_fixtures.h"

namespace {

using coretest::FromHex;
using coretest::ToHex;
namespace der = tessarin::der;

TEST(Oid, TextAndContentAgreeWithOpenSsl) {
  // The arc rules at the edges: first arc 0 and 1 (second below 40), first arc 2 (second arc unbounded), large arcs.
  for (const char* text : {"1.2.840.113549.1.9.16.2.47", "2.16.840.1.101.3.4.2.1", "1.2.643.7.1.1.2.2", "0.0", "0.39",
                           "1.39", "2.39", "2.40", "2.999.3", "1.3.6.1.4.1.311.21.20", "2.5.4.3",
                           "1.2.18446744073709551615", "2.18446744073709551535"}) {
    SCOPED_TRACE(text);
    ASN1_OBJECT* obj = OBJ_txt2obj(text, 1);
    ASSERT_NE(obj, nullptr);
    const der::View expected(OBJ_get0_data(obj), size_t(OBJ_length(obj)));
    der::Bytes content;
    ASSERT_TRUE(der::OidFromText(text, content));
    EXPECT_EQ(ToHex(content), ToHex(expected));
    ASN1_OBJECT_free(obj);
    std::string back;
    ASSERT_TRUE(der::OidToText(content, back));
    EXPECT_EQ(back, text);
    if (const char* common = der::CommonOidText(content)) EXPECT_STREQ(common, text);
  }
  // Common OIDs are answered from the table, exactly as decoded; others are not.
  for (const char* text : {"2.5.29.19", "1.2.643.7.1.1.1.1", "1.2.840.113549.1.1.11", "1.3.6.1.5.5.7.1.1"}) {
    der::Bytes content;
    ASSERT_TRUE(der::OidFromText(text, content));
    const char* common = der::CommonOidText(content);
    ASSERT_NE(common, nullptr) << text;
    EXPECT_STREQ(common, text);
  }
  der::Bytes prefix;  // a prefix of a common OID's content is another OID
  ASSERT_TRUE(der::OidFromText("1.2.643.7.1.1.1", prefix));
  EXPECT_EQ(der::CommonOidText(prefix), nullptr);
}

TEST(Oid, InvalidTextAndContentAreRefused) {
  for (const char* text : {"", "1", "3.1", "1.40", "0.40", "1..2", "1.2.", ".1.2", "01.2", "1.02", "1.a", "1.-2",
                           "1.+2", " 1.2", "1.2 ", "1.2.18446744073709551616", "2.18446744073709551600"}) {
    der::Bytes content{0x55};
    EXPECT_FALSE(der::OidFromText(text, content)) << text;
    EXPECT_EQ(content, der::Bytes{0x55}) << text;  // untouched on failure
  }
  // Empty, non-minimal sub-identifier, unterminated, arc beyond 64 bits.
  for (const char* hex : {"", "80 01", "2A 80 01", "2A 86", "2A FF FF FF FF FF FF FF FF FF FF 7F"}) {
    std::string text = "kept";
    EXPECT_FALSE(der::OidToText(FromHex(hex), text)) << hex;
    EXPECT_EQ(text, "kept") << hex;
  }
}

}  // namespace
