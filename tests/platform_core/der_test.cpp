/*
 * Checks the DER and BER reader on malformed, deeply nested and randomly damaged input, and the
 * encoder on the shortest forms of lengths and integers. ReadAll reduces a whole buffer to one
 * result code and serves the tests that care only about acceptance or the kind of error; the
 * others drive a Reader step by step to see tag matching, high tag numbers and indefinite lengths.
 * Inputs come from hex text, from generated nestings or from the encoder itself, whose output is
 * also fed back to the strict parser.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/core/der.h"
#include "tests/platform_core/der_fixtures.h"
#include "winerror.h"

namespace {

using coretest::FromHex;
using coretest::ToHex;
namespace der = tessarin::der;

// Reads one element, walks everything nested in it and expects nothing after it: the error code, 0 when well formed.
HRESULT ReadAll(der::View data, der::Rules rules) {
  der::Reader reader(data, rules);
  der::Tlv top;
  if (!reader.Next(top)) return reader.error();
  // Next has read only the outer element, so its contents are checked here. This comes before the
  // check for trailing bytes, so an error inside the element is the one reported.
  if (const HRESULT hr = der::ValidateNested(top, rules); hr != 0) return hr;
  // The result can be dropped because the reader keeps the error: for 02 01 05 00 the integer is
  // read, the last 00 is left over, and error() gives CRYPT_E_ASN1_CORRUPT.
  reader.ExpectEnd();
  return reader.error();
}

TEST(DerReader, MalformedInputGivesCleanErrors) {
  using R = der::Rules;
  // Several lengths aim at arithmetic. 85 01 00 00 00 00 means 2^32, which would become 0 if cut
  // to 32 bits; 2^64-1 would wrap when added to a position. Nine length octets are refused for
  // their count, although their value is only 3.
  const struct {
    const char* what;
    const char* hex;
    R rules;
    HRESULT expected;
  } cases[] = {
      {"empty", "", R::Der, CRYPT_E_ASN1_EOD},
      {"tag only", "30", R::Der, CRYPT_E_ASN1_EOD},
      {"truncated content", "30 03 02 01", R::Der, CRYPT_E_ASN1_EOD},
      {"length octets cut off", "04 82 01", R::Der, CRYPT_E_ASN1_EOD},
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
      {"BER tolerates a long form for a short length", "30 81 03 02 01 05", R::Ber, 0},
  };
  // In the overrun case the inner element claims five bytes and the buffer does hold five, but the
  // parent has only one left, so the parent's end must be the limit. The tag digits 90 80 80 80 00
  // make 16 * 128^4 = 2^32, one more than 32 bits can hold.
  for (const auto& c : cases) EXPECT_EQ(ReadAll(FromHex(c.hex), c.rules), c.expected) << c.what;
}

TEST(DerReader, ExpectOptionalAndPeekOnTags) {
  // An INTEGER 5 followed by an empty OCTET STRING.
  const der::Bytes data = FromHex("02 01 05 04 00");
  der::Reader r(data);
  der::Tlv t;
  EXPECT_FALSE(r.Optional(der::kOctetString, t));  // another tag: no error, nothing consumed
  EXPECT_TRUE(r.ok());
  EXPECT_FALSE(r.Peek(der::kOctetString));
  EXPECT_TRUE(r.Peek(der::kInteger));
  ASSERT_TRUE(r.Expect(der::kInteger, t));
  EXPECT_EQ(ToHex(t.value), "05");
  EXPECT_EQ(ToHex(t.whole), "020105");
  // The next element is the OCTET STRING, so asking for NULL is a tag error; unlike Optional,
  // Expect makes the reader fail.
  EXPECT_FALSE(r.Expect(der::kNull, t));
  EXPECT_EQ(r.error(), CRYPT_E_ASN1_BADTAG);
  EXPECT_FALSE(r.Next(t));  // a failed reader stays failed
  EXPECT_EQ(r.error(), CRYPT_E_ASN1_BADTAG);

  // Entering a primitive element is refused.
  der::Reader p(data);
  ASSERT_TRUE(p.Next(t));
  // Enter returns a reader in any case; the refusal shows only as an error already set in it.
  der::Reader inner = p.Enter(t);
  EXPECT_EQ(inner.error(), CRYPT_E_ASN1_CORRUPT);

  // A high tag number is read whole and matches no single identifier octet.
  const der::Bytes high = FromHex("9F 81 00 01 07");
  der::Reader h(high);
  ASSERT_TRUE(h.Next(t));
  EXPECT_EQ(t.number, 128u);
  EXPECT_EQ(t.tagClass(), der::kClassContext);
  EXPECT_FALSE(t.Is(0x9F));
}

TEST(DerReader, BerIndefiniteLengthsReadLikeDefiniteOnes) {
  // Flattens the structure to its two integers and the last element's tag number, with "i" or "d"
  // for its length form. Any failure returns the items gathered so far, so the comparison shows
  // how far the reading got.
  auto list = [](const der::Bytes& data) {
    der::Reader top(data, der::Rules::Ber);
    der::Tlv seq, integer, inner, tagged;
    std::vector<std::string> items;
    if (!top.Expect(der::kSequence, seq) || !top.ExpectEnd()) return items;
    der::Reader outer = top.Enter(seq);
    if (!outer.Expect(der::kInteger, integer)) return items;
    items.push_back(ToHex(integer.value));
    if (!outer.Expect(der::kSequence, inner)) return items;
    der::Reader in = outer.Enter(inner);
    if (!in.Expect(der::kInteger, integer) || !in.ExpectEnd()) return items;
    items.push_back(ToHex(integer.value));
    if (!outer.Next(tagged) || !outer.ExpectEnd()) return items;
    items.push_back(std::to_string(tagged.number) + (tagged.indefinite ? "i" : "d"));
    return items;
  };
  // The 04 00 is an empty OCTET STRING; the next 00 00 closes A1 and the last 00 00 closes the
  // outer sequence. No end marker may show up as an element, or ExpectEnd would fail.
  EXPECT_EQ(list(FromHex("30 80 02 01 01 30 80 02 01 02 00 00 A1 80 04 00 00 00 00 00")),
            (std::vector<std::string>{"01", "02", "1i"}));
  EXPECT_EQ(list(FromHex("30 0C 02 01 01 30 03 02 01 02 A1 02 04 00")), (std::vector<std::string>{"01", "02", "1d"}));
}

TEST(DerReader, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  EXPECT_EQ(ReadAll(coretest::NestedSequences(100000), der::Rules::Der), CRYPT_E_ASN1_CORRUPT);

  // A nesting of exactly the limit is still read.
  const der::Bytes limit = coretest::NestedSequences(der::kMaxDepth);
  EXPECT_EQ(ReadAll(limit, der::Rules::Der), 0);
  // One more sequence around the limit makes kMaxDepth + 1 levels, the first depth to be refused.
  EXPECT_EQ(ReadAll(der::Encode(der::kSequence, limit), der::Rules::Der), CRYPT_E_ASN1_CORRUPT);

  // The same depth of unterminated indefinite lengths.
  der::Bytes open;
  for (int i = 0; i < 100000; ++i) open.insert(open.end(), {0x30, 0x80});
  // Both the depth and the missing end markers are wrong here, so the test asks only for some
  // error and does not fix which one.
  EXPECT_NE(ReadAll(open, der::Rules::Ber), 0);
}

TEST(DerReader, CorruptedStructuresNeverReadOutsideTheirBytes) {
  // A certificate-like structure; every corruption either still parses or fails with one of the reader's codes.
  der::Bytes name = der::Encode(der::kSet, der::Encode(der::kSequence, FromHex("06 03 55 04 03 0C 04 74 65 73 74")));
  der::Bytes body = der::Encode(der::kInteger, FromHex("01 02 03"));
  der::Append(body, der::Encode(der::kSequence, name));
  // The 200 content bytes force long-form lengths (04 81 C8, then A3 81 CB, and 30 81 E4 for the
  // whole), so damage can also hit length octets, not just short headers.
  der::Append(body, der::Encode(der::ContextTag(3, true), der::Encode(der::kOctetString, der::Bytes(200, 0x41))));
  const der::Bytes original = der::Encode(der::kSequence, body);
  // The fixed seed gives the same corruptions on every run, so a failing round can be repeated.
  std::mt19937 random(12345);
  for (int round = 0; round < 2000; ++round) {
    der::Bytes copy = original;
    // Overwrites one to three bytes, then cuts off up to three at the end. A new byte may equal
    // the old one, so a copy can stay unchanged, which is why 0 is an accepted result.
    for (int flips = 1 + int(random() % 3); flips > 0; --flips) copy[random() % copy.size()] = uint8_t(random());
    copy.resize(copy.size() - random() % 4);
    for (der::Rules rules : {der::Rules::Der, der::Rules::Ber}) {
      const HRESULT hr = ReadAll(copy, rules);
      EXPECT_TRUE(hr == 0 || hr == CRYPT_E_ASN1_EOD || hr == CRYPT_E_ASN1_CORRUPT || hr == CRYPT_E_ASN1_LARGE ||
                  hr == CRYPT_E_ASN1_BADTAG)
          << std::hex << hr;
    }
  }
}

TEST(DerWriter, LengthsAndIntegersAreMinimal) {
  // The sizes sit where the length form changes: 0x7F is the last short form, 0x80 the first with
  // one extra octet, 0x100 needs two and 0x10000 three.
  for (size_t n : {size_t(0), size_t(0x7F), size_t(0x80), size_t(0xFF), size_t(0x100), size_t(0x10000)}) {
    const der::Bytes encoded = der::Encode(der::kOctetString, der::Bytes(n, 0));
    der::Tlv t;
    HRESULT error = 0;
    ASSERT_TRUE(der::ParseSingle(encoded, der::kOctetString, t, error)) << n;  // strict DER accepts it
    EXPECT_EQ(t.value.size(), n);
  }
  EXPECT_EQ(ToHex(der::EncodeLength(0x80)), "8180");
  EXPECT_EQ(ToHex(der::EncodeLength(0x10000)), "83010000");

  const struct {
    const char* in;
    const char* out;
  } integers[] = {{"", "00"},        {"00", "00"},     {"00 00 7F", "7F"},
                  {"00 80", "0080"}, {"FF FF 80", "80"}, {"FF 7F", "FF7F"}};
  // A leading 00 or FF may go only if the next octet keeps the sign. 00 80 stays, as 80 alone
  // would be -128; FF FF 80 shrinks to 80, still -128; FF 7F stays, as 7F would turn -129 into
  // 127. Empty input becomes a zero.
  for (const auto& c : integers) EXPECT_EQ(ToHex(der::MinimalInteger(FromHex(c.in))), c.out) << c.in;
}

}  // namespace
