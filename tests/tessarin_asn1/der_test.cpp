/*
 * Runs the DER and BER reader, the writer and the OID codec on fixed and generated bytes and
 * compares the exact value or error code where one is defined. Malformed input goes mainly through
 * ReadAll, which reads one element, validates its contents and then requires the end of the data.
 * Other tests compare indefinite with definite lengths, build extremely deep nesting to check that
 * it is refused, and compare OID encodings with those of OpenSSL.
 */
#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "tessarin/asn1/AlgorithmIdentifier.h"
#include "tessarin/asn1/Der.h"
#include "tessarin/base/Error.h"

namespace {

using asn1test::FromHex;
using asn1test::HResultOf;
using asn1test::ToHex;
using Tessarin::CBlob;
using Tessarin::ASN1::CDerReader;

// Reads one element and walks everything nested in it, as the value classes do.
void ReadAll(const CBlob& der, CDerReader::Rules rules) {
  // The order decides which step reports a fault: the outer header first, then the nested
  // elements, then leftover bytes. For 02 01 05 00 the first two steps pass and the final check
  // fails.
  CDerReader reader(der, rules);
  Tessarin::ASN1::ValidateNested(reader.read(), rules);
  reader.expectEnd();
}

struct MalformedCase {
  const char* what;
  const char* hex;
  // Set for each case, since some forms are errors under DER alone, while others have to get past
  // the DER restrictions to reach the check they are meant for.
  CDerReader::Rules rules;
  HRESULT expected;
};

TEST(DerReader, MalformedHeadersGiveCleanErrors) {
  using R = CDerReader::Rules;
  // Several values sit on a limit. Length 01 00 00 00 00 is 2^32 and would become 0 in 32 bits;
  // the nine-octet length is refused for its size although its value is 3; and the tag digits 90
  // 80 80 80 00 give 16 * 128^4 = 2^32. The nested overrun has enough bytes in the buffer but not
  // inside its parent, so limits must follow the parent.
  const MalformedCase cases[] = {
      {"empty", "", R::Der, CRYPT_E_ASN1_EOD},
      {"tag only", "30", R::Der, CRYPT_E_ASN1_EOD},
      {"truncated content", "30 03 02 01", R::Der, CRYPT_E_ASN1_EOD},
      {"length beyond data", "30 85 01 00 00 00 00 02 01 01", R::Der, CRYPT_E_ASN1_EOD},
      {"length of 2^64-1", "04 88 FF FF FF FF FF FF FF FF 00", R::Ber, CRYPT_E_ASN1_EOD},
      {"length field of nine octets", "30 89 00 00 00 00 00 00 00 00 03", R::Ber, CRYPT_E_ASN1_LARGE},
      {"long form for a short length", "30 81 03 02 01 05", R::Der, CRYPT_E_ASN1_CORRUPT},
      {"leading zero length octet", "30 82 00 03 02 01 05", R::Der, CRYPT_E_ASN1_CORRUPT},
      {"reserved length octet", "30 FF", R::Ber, CRYPT_E_ASN1_CORRUPT},
      {"indefinite length under DER", "30 80 02 01 05 00 00", R::Der, CRYPT_E_ASN1_CORRUPT},
      {"indefinite primitive", "04 80 01 00 00", R::Ber, CRYPT_E_ASN1_CORRUPT},
      {"indefinite without end", "30 80 02 01 05", R::Ber, CRYPT_E_ASN1_EOD},
      {"high tag with leading zero digit", "1F 80 40 00", R::Der, CRYPT_E_ASN1_CORRUPT},
      {"high tag form for a low number", "1F 1E 00", R::Der, CRYPT_E_ASN1_CORRUPT},
      {"tag number beyond 32 bits", "1F 90 80 80 80 00 00", R::Der, CRYPT_E_ASN1_LARGE},
      {"high tag cut off", "1F 81", R::Der, CRYPT_E_ASN1_EOD},
      {"nested element overruns its parent", "30 03 04 05 00 00 00 00 00", R::Der, CRYPT_E_ASN1_EOD},
      {"trailing bytes", "02 01 05 00", R::Der, CRYPT_E_ASN1_CORRUPT},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HResultOf([&] { ReadAll(FromHex(c.hex), c.rules); }), c.expected) << c.what;
  }
}

TEST(DerReader, BerIndefiniteLengthsReadLikeDefiniteOnes) {
  // Both strings hold the same tree. In the first, 04 00 is an empty octet string, and the four
  // zero bytes after it are two end markers, one for the A1 element and one for the outer
  // SEQUENCE.
  const CBlob ber = FromHex("30 80 02 01 01 30 80 02 01 02 00 00 A1 80 04 00 00 00 00 00");
  const CBlob der = FromHex("30 0C 02 01 01 30 03 02 01 02 A1 02 04 00");
  auto list = [](const CBlob& blob) {
    CDerReader top(blob, CDerReader::Rules::Ber);
    CDerReader outer = top.enter(Tessarin::ASN1::kTagSequence);
    // Entering the element must move the outer reader past all of it, end marker included, or this
    // check would find bytes left over.
    top.expectEnd();
    std::vector<std::string> items;
    items.push_back(ToHex(outer.read(Tessarin::ASN1::kTagInteger).contents()));
    CDerReader inner = outer.enter(Tessarin::ASN1::kTagSequence);
    items.push_back(ToHex(inner.read(Tessarin::ASN1::kTagInteger).contents()));
    inner.expectEnd();
    const auto tagged = outer.read();
    // The length form is the one expected difference, so it is recorded as "i" or "d" after the
    // tag number; A1 has number 1 in its low five bits.
    items.push_back(std::to_string(tagged.tagNumber) + (tagged.indefinite ? "i" : "d"));
    outer.expectEnd();
    return items;
  };
  EXPECT_EQ(list(ber), (std::vector<std::string>{"01", "02", "1i"}));
  EXPECT_EQ(list(der), (std::vector<std::string>{"01", "02", "1d"}));
}

TEST(DerReader, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  // 100000 nested SEQUENCEs in definite form, built from the inside out.
  std::vector<BYTE> bytes;
  for (int i = 0; i < 100000; ++i) {
    const size_t n = bytes.size();
    std::vector<BYTE> header{0x30};
    // Lengths below 128 fit in one octet. The first round writes 30 00, the round with 126 bytes
    // writes 30 7E, and the next, with 128, needs the long form 30 81 80.
    if (n < 0x80) {
      header.push_back(static_cast<BYTE>(n));
    } else {
      std::vector<BYTE> len;
      // Inserting at the front puts the high octet first: 300 gives 2C and then 01 before it, so
      // the header is 30 82 01 2C.
      for (size_t r = n; r; r >>= 8) len.insert(len.begin(), static_cast<BYTE>(r));
      header.push_back(static_cast<BYTE>(0x80 | len.size()));
      header.insert(header.end(), len.begin(), len.end());
    }
    bytes.insert(bytes.begin(), header.begin(), header.end());
  }
  const CBlob nested(bytes.data(), static_cast<DWORD>(bytes.size()));
  // The input is well formed, so the error comes from the limit on depth and not from a bad
  // header.
  EXPECT_EQ(HResultOf([&] { ReadAll(nested, CDerReader::Rules::Der); }), CRYPT_E_ASN1_CORRUPT);
  // As the parameters of an algorithm identifier, which are otherwise carried without interpretation.
  Tessarin::ASN1::CDerWriter content;
  content.oid("1.2.3").raw(nested);
  const CBlob algorithm = Tessarin::ASN1::CDerWriter().element(Tessarin::ASN1::kTagSequence, content).blob();
  EXPECT_EQ(HResultOf([&] { Tessarin::ASN1::CAlgorithmIdentifier().decode(algorithm); }), CRYPT_E_ASN1_CORRUPT);

  // The same depth of unterminated indefinite lengths.
  std::vector<BYTE> open;
  for (int i = 0; i < 100000; ++i) open.insert(open.end(), {0x30, 0x80});
  // These bytes are both too deep and unterminated, so either fault may be reported first and no
  // particular code is required.
  EXPECT_NE(HResultOf([&] { ReadAll(CBlob(open.data(), static_cast<DWORD>(open.size())), CDerReader::Rules::Ber); }),
            S_OK);
}

TEST(Oid, TextAndDerAgreeWithOpenSsl) {
  // The list includes limits: the second number may exceed 39 under 2, where 2.999 is stored as 2
  // * 40 + 999 = 1079, or 88 37, and the last arc is 2^64 - 1.
  const char* oids[] = {"1.2.840.113549.1.9.16.2.47", "2.16.840.1.101.3.4.2.1", "1.2.643.7.1.1.2.2", "0.0",
                        "2.999.3", "1.3.6.1.4.1.311.21.20", "2.5.4.3", "1.2.18446744073709551615"};
  for (const char* text : oids) {
    SCOPED_TRACE(text);
    // The 1 makes OpenSSL accept numeric text alone, without looking up names.
    ASN1_OBJECT* obj = OBJ_txt2obj(text, 1);
    ASSERT_NE(obj, nullptr);
    unsigned char* der = nullptr;
    const int len = i2d_ASN1_OBJECT(obj, &der);
    ASN1_OBJECT_free(obj);
    ASSERT_GT(len, 0);
    const CBlob expected(der, static_cast<DWORD>(len));
    OPENSSL_free(der);

    const CBlob ours = Tessarin::ASN1::CDerWriter().oid(text).blob();
    EXPECT_EQ(ToHex(ours), ToHex(expected));
    CDerReader reader(ours);
    EXPECT_EQ(Tessarin::ASN1::ReadOid(reader), text);
  }
}

TEST(Oid, InvalidTextAndContentAreRefused) {
  // The second number stops at 39 under 0 and 1, so 1.40 is refused. The last text has an arc that
  // fits in 64 bits by itself but overflows once the 80 for the leading 2 is added.
  for (const char* text : {"", "1", "3.1", "1.40", "1..2", "1.2.", ".1.2", "01.2", "1.02", "1.a", "1.-2",
                           "1.2.18446744073709551616", "2.18446744073709551600"}) {
    EXPECT_EQ(HResultOf([&] { Tessarin::ASN1::EncodeOidContent(text); }), E_INVALIDARG) << text;
  }
  // In turn: no content, a leading zero digit, a last byte that promises another, and an arc of
  // eleven 7-bit digits, which is 77 bits and does not fit in 64.
  for (const char* hex : {"", "80 01", "2A 86", "2A FF FF FF FF FF FF FF FF FF FF 7F"}) {
    const CBlob content = FromHex(hex);
    EXPECT_EQ(HResultOf([&] { Tessarin::ASN1::DecodeOidContent(content.pbData(), content.cbData()); }),
              CRYPT_E_ASN1_CORRUPT)
        << hex;
  }
}

}  // namespace
