// The value classes' view of the DER codec: the core reader's failures arrive as CHResultException with the same
// codes, and the value classes refuse what the codec refuses.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "tessarin/asn1/AlgorithmIdentifier.h"
#include "tessarin/asn1/DerCodec.h"
#include "tests/platform_core/der_fixtures.h"

namespace {

using asn1test::FromHex;
using asn1test::HResultOf;
using Tessarin::CBlob;
using Tessarin::ASN1::CDerReader;
using Tessarin::ASN1::CDerWriter;
using Tessarin::ASN1::Der;
namespace der = tessarin::der;

TEST(DerCodec, FailuresAreThrownWithTheCodecsCodes) {
  const struct {
    const char* what;
    const char* hex;
    HRESULT expected;
  } cases[] = {
      {"truncated", "30 03 02 01", CRYPT_E_ASN1_EOD},
      {"wrong tag", "31 00", CRYPT_E_ASN1_BADTAG},
      {"over-long length", "30 81 03 02 01 05", CRYPT_E_ASN1_CORRUPT},
      {"trailing bytes", "30 00 00", CRYPT_E_ASN1_CORRUPT},
      {"tag number beyond 32 bits", "3F 90 80 80 80 00 00", CRYPT_E_ASN1_LARGE},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HResultOf([&] { Der::ParseSingle(FromHex(c.hex), der::kSequence); }), c.expected) << c.what;

  const CBlob octets = FromHex("04 00");
  CDerReader primitive(octets);
  EXPECT_EQ(HResultOf([&] { primitive.enter(primitive.read()); }), CRYPT_E_ASN1_CORRUPT);
  EXPECT_EQ(HResultOf([&] { CDerWriter().oid("1.40"); }), E_INVALIDARG);
  const CBlob oid = FromHex("06 02 80 01");
  CDerReader badOid(oid);
  EXPECT_EQ(HResultOf([&] { Der::ReadOid(badOid); }), CRYPT_E_ASN1_CORRUPT);
}

TEST(DerCodec, DeepNestingInAlgorithmParametersIsRefused) {
  // 100000 nested SEQUENCEs as the parameters of an algorithm identifier, which are otherwise carried without
  // interpretation.
  CDerWriter content;
  content.oid("1.2.3").raw(coretest::NestedSequences(100000));
  const CBlob algorithm = CDerWriter().element(der::kSequence, content).bytes();
  EXPECT_EQ(HResultOf([&] { Tessarin::ASN1::CAlgorithmIdentifier().decode(algorithm); }), CRYPT_E_ASN1_CORRUPT);
}

}  // namespace
