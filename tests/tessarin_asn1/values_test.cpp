/*
 * Checks the ASN.1 value classes against OpenSSL and against hand-written DER. The usual path
 * builds a value twice, once with OpenSSL and once with the class under test, compares both
 * encodings as hexadecimal, then decodes and compares again. Other cases feed bad arguments or
 * damaged encodings through HResultOf and expect a particular code: E_INVALIDARG for setters and
 * text, a CRYPT_E_ASN1 code for encode and decode. Several of these also confirm that a refused
 * call left the earlier value in place.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "tessarin/asn1/Asn1.h"
#include "tessarin/base/Error.h"

namespace {

using asn1test::FromHex;
using asn1test::HResultOf;
using asn1test::ToHex;
using Tessarin::CBlob;
using namespace Tessarin::ASN1;

// Given a pointer to null, an OpenSSL i2d function allocates the output itself, so the buffer has
// to go back through OPENSSL_free. The object stays with the caller. A failed encoding records a
// test failure and yields an empty blob instead of passing a negative length on.
template <class T, class Encode>
CBlob OpenSslDer(T* object, Encode encode) {
  unsigned char* der = nullptr;
  const int len = encode(object, &der);
  EXPECT_GT(len, 0);
  CBlob blob(der, static_cast<DWORD>(len > 0 ? len : 0));
  OPENSSL_free(der);
  return blob;
}

TEST(CAlgorithmIdentifier, MatchesOpenSslWithAndWithoutParameters) {
  for (const bool withNull : {false, true}) {
    SCOPED_TRACE(withNull);
    X509_ALGOR* algor = X509_ALGOR_new();
    // V_ASN1_UNDEF leaves the parameters out altogether, while V_ASN1_NULL writes the element 05
    // 00. The OBJ_txt2obj result becomes the property of algor and is released with it.
    X509_ALGOR_set0(algor, OBJ_txt2obj("1.2.840.113549.1.1.11", 1), withNull ? V_ASN1_NULL : V_ASN1_UNDEF, nullptr);
    const CBlob expected = OpenSslDer(algor, i2d_X509_ALGOR);
    X509_ALGOR_free(algor);

    CAlgorithmIdentifier ours("1.2.840.113549.1.1.11");
    if (withNull) ours.put_parameters(FromHex("05 00"));
    EXPECT_EQ(ToHex(ours.encode()), ToHex(expected));

    CAlgorithmIdentifier decoded;
    decoded.decode(expected);
    EXPECT_STREQ(decoded.get_algorithm(), "1.2.840.113549.1.1.11");
    EXPECT_EQ(ToHex(decoded.get_parameters()), withNull ? "0500" : "");
    EXPECT_EQ(decoded, ours);
  }
}

TEST(CAlgorithmIdentifier, RefusesBadArgumentsAndKeepsItsValue) {
  CAlgorithmIdentifier id("1.2.643.7.1.1.2.2");
  EXPECT_EQ(HResultOf([&] { id.put_algorithm("1.2.x"); }), E_INVALIDARG);
  EXPECT_EQ(HResultOf([&] { id.put_algorithm(nullptr); }), E_INVALIDARG);
  // Parameters must be exactly one complete element: here there are two, and the next line
  // declares two content bytes but supplies one.
  EXPECT_EQ(HResultOf([&] { id.put_parameters(FromHex("05 00 05 00")); }), E_INVALIDARG);
  EXPECT_EQ(HResultOf([&] { id.put_parameters(FromHex("30 02 05")); }), E_INVALIDARG);
  // The four refused calls above must not have changed the algorithm or added parameters.
  EXPECT_STREQ(id.get_algorithm(), "1.2.643.7.1.1.2.2");
  EXPECT_EQ(id.get_parameters().cbData(), 0u);
  // A default-constructed identifier has no algorithm, so there is nothing valid to encode.
  EXPECT_EQ(HResultOf([] { CAlgorithmIdentifier().encode(); }), CRYPT_E_ASN1_BADARGS);
  // Parameters other than the one permitted element.
  EXPECT_EQ(HResultOf([] { CAlgorithmIdentifier().decode(FromHex("30 07 06 01 2A 05 00 05 00")); }),
            CRYPT_E_ASN1_CORRUPT);

  CAlgorithmIdentifier other(kOidSha1);
  other.put_parameters(FromHex("05 00"));
  // Both the algorithm and the parameters have to change sides, so the two objects start with
  // different values for each.
  id.swap(other);
  EXPECT_STREQ(id.get_algorithm(), kOidSha1);
  EXPECT_EQ(ToHex(id.get_parameters()), "0500");
  EXPECT_STREQ(other.get_algorithm(), "1.2.643.7.1.1.2.2");
}

// One number as input text and as the plain decimal form expected back.
struct IntegerCase {
  const char* text;
  const char* decimal;  // BigIntegerToASN1String of the value
};

TEST(BigIntegerText, ConvertsLikeOpenSslBothWays) {
  // The values sit around the points where the DER length changes: 127 is 02 01 7F, but 128 needs
  // 02 02 00 80; -128 is 02 01 80, but -129 needs 02 02 FF 7F. Prefixes work in either letter case
  // and after a minus sign, "007" is decimal because a leading zero alone does not mean octal, and
  // "-0" comes back as "0".
  const IntegerCase cases[] = {
      {"0", "0"},         {"127", "127"},     {"128", "128"},         {"255", "255"},   {"256", "256"},
      {"-1", "-1"},       {"-128", "-128"},   {"-129", "-129"},       {"-256", "-256"}, {"-0", "0"},
      {"0x0102", "258"},  {"0XfF", "255"},    {"-0x80", "-128"},      {"007", "7"},
      {"0o777", "511"},   {"0B101", "5"},
      {"123456789012345678901234567890123456789", "123456789012345678901234567890123456789"},
      {"-340282366920938463463374607431768211456", "-340282366920938463463374607431768211456"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CBigInteger value;
    ASN1StringToBigInteger(c.text, value);

    BIGNUM* bn = nullptr;
    // BN_dec2bn allocates the number because bn is null, and returns 0 on failure. The
    // ASN1_INTEGER made from it is separate, so bn can be freed at once.
    ASSERT_NE(BN_dec2bn(&bn, c.decimal), 0);
    ASN1_INTEGER* integer = BN_to_ASN1_INTEGER(bn, nullptr);
    BN_free(bn);
    EXPECT_EQ(ToHex(value.encode()), ToHex(OpenSslDer(integer, i2d_ASN1_INTEGER)));
    ASN1_INTEGER_free(integer);

    CContext context;
    EXPECT_STREQ(BigIntegerToASN1String(context, value), c.decimal);
    CBigInteger decoded;
    decoded.decode(value.encode());
    EXPECT_EQ(decoded, value);
  }
}

TEST(BigIntegerText, RefusesMalformedTextAndEncodings) {
  CBigInteger value;
  // 42 is 2A in hexadecimal; finding it again after the loop shows that refused text does not
  // overwrite the value.
  ASN1StringToBigInteger("42", value);
  // Refused are a missing digit after a sign or prefix, a plus sign, white space, a second sign,
  // and a digit outside the base, such as 8 after "0o".
  for (const char* text : {"", "-", "0x", "+1", "1 ", " 1", "--1", "12a", "0x1g", "1.5", "-0x-1", "0o8", "0b2", "0x", "0b"}) {
    EXPECT_EQ(HResultOf([&] { ASN1StringToBigInteger(text, value); }), E_INVALIDARG) << text;
  }
  // All 10001 characters are valid digits, so it is the length that is refused.
  EXPECT_EQ(HResultOf([&] { ASN1StringToBigInteger(std::string(10001, '9').c_str(), value); }), E_INVALIDARG);
  EXPECT_EQ(ToHex(value.get_value()), "2A");

  // DER wants the shortest form. 00 before 7F and FF before 80 add nothing, since the top bit of
  // the next byte already gives the sign. An INTEGER also needs at least one content byte.
  const struct {
    const char* hex;
    HRESULT expected;
  } encodings[] = {{"02 02 00 7F", CRYPT_E_ASN1_CORRUPT},
                   {"02 02 FF 80", CRYPT_E_ASN1_CORRUPT},
                   {"02 00", CRYPT_E_ASN1_CORRUPT},
                   {"04 01 00", CRYPT_E_ASN1_BADTAG}};
  for (const auto& e : encodings) {
    EXPECT_EQ(HResultOf([&] { value.decode(FromHex(e.hex)); }), e.expected) << e.hex;
  }
  // Unlike decode, put_value accepts redundant sign bytes and strips them: 00 00 7F is stored as
  // 7F and FF FF 80 as 80.
  value.put_value(FromHex("00 00 7F"));
  EXPECT_EQ(ToHex(value.get_value()), "7F");
  value.put_value(FromHex("FF FF 80"));
  EXPECT_EQ(ToHex(value.get_value()), "80");
}

// A SHA-1 hash can be held in the short choice or as an algorithm with a value, and equality
// treats both as the same. Absent and NULL parameters count as equal here; the other parameters 04
// 00, another algorithm or another hash do not.
TEST(COtherHash, Sha1ChoiceEqualsPlainSha1AlgorithmAndValue) {
  const CBlob hash = FromHex("0102030405060708090A0B0C0D0E0F1011121314");
  const COtherHash sha1(hash);
  CAlgorithmIdentifier sha1Null(kOidSha1);
  sha1Null.put_parameters(FromHex("05 00"));
  CAlgorithmIdentifier sha1Odd(kOidSha1);
  sha1Odd.put_parameters(FromHex("04 00"));

  EXPECT_EQ(sha1, COtherHash(COtherHashAlgAndValue(hash, CAlgorithmIdentifier(kOidSha1))));
  EXPECT_EQ(COtherHash(COtherHashAlgAndValue(hash, sha1Null)), sha1);
  EXPECT_NE(sha1, COtherHash(COtherHashAlgAndValue(hash, sha1Odd)));
  EXPECT_NE(sha1, COtherHash(COtherHashAlgAndValue(hash, CAlgorithmIdentifier(kOidSha256))));
  EXPECT_NE(sha1, COtherHash(FromHex("00")));

  // Both choices encode and decode as themselves.
  for (const COtherHash& h : {sha1, COtherHash(COtherHashAlgAndValue(hash, sha1Null))}) {
    // Equality alone would hide a switch from one choice to the other, so the type, the bytes and
    // the accessors are checked too. The accessor of the choice not in use returns null.
    COtherHash decoded;
    decoded.decode(h.encode());
    EXPECT_EQ(decoded.get_type(), h.get_type());
    EXPECT_EQ(decoded.encode(), h.encode());
    EXPECT_EQ(decoded.get_sha1Hash() != nullptr, h.get_type() == COtherHash::sha1Hash);
    EXPECT_EQ(decoded.get_otherHash() != nullptr, h.get_type() == COtherHash::otherHash);
  }
  // The short choice is a bare OCTET STRING: tag 04, length 14 hexadecimal for 20 bytes.
  EXPECT_EQ(ToHex(sha1.encode()), "0414" + ToHex(hash));
}

TEST(COtherCertID, EncodingEqualityAndEqualityWithoutHashParameters) {
  // Sixty-four digits make 32 bytes, 20 in hexadecimal. In the encoding expected below, the
  // algorithm takes 12 bytes and the OCTET STRING 34, so the inner length is 46 (2E) and the outer
  // one 48 (30).
  const CBlob hash = FromHex(std::string(64, 'A'));
  CAlgorithmIdentifier gost("1.2.643.7.1.1.2.2");
  COtherCertID id(hash, gost);
  ASSERT_NE(id.get_otherCertHash().get_otherHash(), nullptr);
  EXPECT_EQ(id.get_issuerSerial(), nullptr);
  // SEQUENCE { SEQUENCE { SEQUENCE { OID 1.2.643.7.1.1.2.2 }, OCTET STRING (32 bytes) } }
  EXPECT_EQ(ToHex(id.encode()), "3030302E300A06082A8503070101020204" "20" + std::string(64, 'A'));

  CGeneralName issuerName;
  // A Name with the single entry CN=CA, where 43 41 are the letters as a UTF8String.
  issuerName.put_directoryName(FromHex("30 0D 31 0B 30 09 06 03 55 04 03 0C 02 43 41"));
  CBigInteger serial;
  serial.put_value(FromHex("01 02"));
  const CIssuerSerial issuerSerial(CGeneralNames(issuerName), serial);
  // The issuer goes into a copy, because id is needed later as the side without one.
  COtherCertID withIssuer = id;
  withIssuer.put_issuerSerial(&issuerSerial);
  COtherCertID decoded;
  decoded.decode(withIssuer.encode());
  EXPECT_EQ(decoded, withIssuer);
  ASSERT_NE(decoded.get_issuerSerial(), nullptr);
  EXPECT_EQ(ToHex(decoded.get_issuerSerial()->get_serialNumber().get_value()), "0102");
  EXPECT_NE(decoded, id);  // issuer and serial present on one side only
  // A null pointer removes the optional part, after which the value equals id again.
  decoded.put_issuerSerial(nullptr);
  EXPECT_EQ(decoded, id);

  CAlgorithmIdentifier gostNull = gost;
  gostNull.put_parameters(FromHex("05 00"));
  const COtherCertID withParameters(hash, gostNull);
  EXPECT_NE(withParameters, id);
  // Only the parameters of the hash algorithm are ignored. The next three checks show that the
  // issuer and serial, the algorithm itself and the hash value still count.
  EXPECT_TRUE(withParameters.compare_noHashParam(id));
  EXPECT_FALSE(withParameters.compare_noHashParam(withIssuer));
  EXPECT_FALSE(COtherCertID(hash, CAlgorithmIdentifier("1.2.643.7.1.1.2.3")).compare_noHashParam(id));
  EXPECT_FALSE(COtherCertID(FromHex("00"), gost).compare_noHashParam(id));
}

TEST(CGeneralNames, ReadOpenSslNamesAndWriteWhatOpenSslReads) {
  X509_NAME* dir = X509_NAME_new();
  X509_NAME_add_entry_by_txt(dir, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("x"), -1, -1, 0);
  const CBlob dirDer = OpenSslDer(dir, i2d_X509_NAME);
  GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
  // The list takes over each name pushed to it. A failed ASSERT_NE returns from this lambda, not
  // from the test.
  auto add = [&](int type, const char* value) {
    GENERAL_NAME* name = a2i_GENERAL_NAME(nullptr, nullptr, nullptr, type, value, 0);
    ASSERT_NE(name, nullptr);
    sk_GENERAL_NAME_push(names, name);
  };
  add(GEN_DNS, "example.test");
  GENERAL_NAME* dirName = GENERAL_NAME_new();
  // The set0 call takes ownership of its argument, so it gets a duplicate; dir itself is still
  // needed for the comparison near the end.
  GENERAL_NAME_set0_value(dirName, GEN_DIRNAME, X509_NAME_dup(dir));
  sk_GENERAL_NAME_push(names, dirName);
  add(GEN_URI, "http://127.0.0.1/crl");
  add(GEN_IPADD, "127.0.0.1");
  const CBlob expected = OpenSslDer(names, i2d_GENERAL_NAMES);
  // Frees the names inside the list as well, including the duplicate of dir.
  GENERAL_NAMES_free(names);

  CGeneralNames ours;
  ours.decode(expected);
  std::vector<int> types;
  for (const CGeneralName& n : ours) types.push_back(n.get_type());
  EXPECT_EQ(types, (std::vector<int>{CGeneralName::dNSName, CGeneralName::directoryName,
                                     CGeneralName::uniformResourceIdentifier, CGeneralName::iPAddress}));
  auto it = ours.begin();
  // The first name is a dNSName, so asking it for a directoryName gives null; the second one has
  // it.
  EXPECT_EQ(it->get_directoryName(), nullptr);
  ++it;
  ASSERT_NE(it->get_directoryName(), nullptr);
  EXPECT_EQ(ToHex(*it->get_directoryName()), ToHex(dirDer));
  EXPECT_EQ(ToHex(ours.encode()), ToHex(expected));

  CGeneralName built;
  built.put_directoryName(dirDer);
  const CBlob written = CGeneralNames(built).encode();
  // The d2i functions move the pointer they are given past the data they read, so they get a copy
  // of it.
  const unsigned char* p = written.pbData();
  GENERAL_NAMES* read = d2i_GENERAL_NAMES(nullptr, &p, static_cast<long>(written.cbData()));
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(sk_GENERAL_NAME_num(read), 1);
  int type = 0;
  // The name returned still belongs to read and must be compared before that list is freed.
  auto* readDir = static_cast<X509_NAME*>(GENERAL_NAME_get0_value(sk_GENERAL_NAME_value(read, 0), &type));
  EXPECT_EQ(type, GEN_DIRNAME);
  EXPECT_EQ(X509_NAME_cmp(readDir, dir), 0);
  GENERAL_NAMES_free(read);
  X509_NAME_free(dir);
}

TEST(CGeneralNames, RefusesEmptyListsAndMalformedChoices) {
  // The list must hold at least one name, and this is enforced both when writing and when reading.
  EXPECT_EQ(HResultOf([] { CGeneralNames().encode(); }), CRYPT_E_ASN1_CONSTRAINT);
  EXPECT_EQ(HResultOf([] { CGeneralNames().decode(FromHex("30 00")); }), CRYPT_E_ASN1_CONSTRAINT);
  EXPECT_EQ(HResultOf([] { CGeneralName().encode(); }), CRYPT_E_ASN1_BADARGS);
  // An unexpected tag, outside or inside the choice, gives BADTAG. A known choice in the wrong
  // primitive or constructed form, or with bytes left over after the Name, gives CORRUPT.
  const struct {
    const char* what;
    const char* hex;
    HRESULT expected;
  } cases[] = {
      {"universal class", "30 00", CRYPT_E_ASN1_BADTAG},
      {"choice [9]", "89 00", CRYPT_E_ASN1_BADTAG},
      {"constructed dNSName", "A2 00", CRYPT_E_ASN1_CORRUPT},
      {"primitive directoryName", "84 00", CRYPT_E_ASN1_CORRUPT},
      {"directoryName without a Name", "A4 02 04 00", CRYPT_E_ASN1_BADTAG},
      {"directoryName with two Names", "A4 04 30 00 30 00", CRYPT_E_ASN1_CORRUPT},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HResultOf([&] { CGeneralName().decode(FromHex(c.hex)); }), c.expected) << c.what;
  }
  CGeneralName name;
  // A Name is a SEQUENCE, so the SET 31 00 is refused; the next value declares three content bytes
  // and has one.
  EXPECT_EQ(HResultOf([&] { name.put_directoryName(FromHex("31 00")); }), E_INVALIDARG);
  EXPECT_EQ(HResultOf([&] { name.put_directoryName(FromHex("30 03 30")); }), E_INVALIDARG);
  EXPECT_EQ(name.get_type(), CGeneralName::none);
}

TEST(CAttribute, WritesTheSetInDerOrderAsOpenSslDoes) {
  CAttribute attribute("1.2.840.113549.1.9.16.2.21");
  // DER sorts the members of a SET OF by their encoded bytes, so these must come out as 02 01 05,
  // 04 01 AA, 04 02 BB BB, 30 00.
  for (const char* hex : {"04 02 BB BB", "02 01 05", "04 01 AA", "30 00"}) attribute.add(FromHex(hex));
  EXPECT_EQ(HResultOf([&] { attribute.add(FromHex("04 02 BB")); }), E_INVALIDARG);
  EXPECT_EQ(HResultOf([&] { attribute.add(FromHex("05 00 05 00")); }), E_INVALIDARG);
  const CBlob ours = attribute.encode();
  const unsigned char* p = ours.pbData();
  X509_ATTRIBUTE* parsed = d2i_X509_ATTRIBUTE(nullptr, &p, static_cast<long>(ours.cbData()));
  ASSERT_NE(parsed, nullptr);
  // Four values, so the two refused ones were not added.
  EXPECT_EQ(X509_ATTRIBUTE_count(parsed), 4);
  // OpenSSL sorts the set when it writes it again; identical bytes mean ours was already in order.
  EXPECT_EQ(ToHex(OpenSslDer(parsed, i2d_X509_ATTRIBUTE)), ToHex(ours));
  X509_ATTRIBUTE_free(parsed);

  CAttribute decoded;
  decoded.decode(ours);
  EXPECT_STREQ(decoded.get_type(), "1.2.840.113549.1.9.16.2.21");
  EXPECT_EQ(decoded.get_values().size(), 4u);
  EXPECT_EQ(decoded.encode(), ours);
  // An attribute without values fails both ways but with different codes: BADARGS when writing,
  // CONSTRAINT when an empty set 31 00 is read.
  EXPECT_EQ(HResultOf([] { CAttribute("1.2.3").encode(); }), CRYPT_E_ASN1_BADARGS);
  EXPECT_EQ(HResultOf([] { CAttribute().decode(FromHex("30 05 06 01 2A 31 00")); }), CRYPT_E_ASN1_CONSTRAINT);
}

TEST(Context, OpenTypesAndTimeTextLiveInTheContext) {
  CContext context;
  const CBlob value = FromHex("30 03 02 01 07");
  ASN1TOpenType open, copy;
  ASN1TOpenType_traits::set(context, open, value);
  ASN1TOpenType_traits::copy(context, open, copy);
  // Different addresses show that the copy has its own buffer and does not share that of the
  // source.
  EXPECT_NE(copy.data, open.data);
  CBlob back;
  ASN1TOpenType_traits::get(copy, back);
  EXPECT_EQ(back, value);
  // An empty open type must clear the blob, which still holds five bytes from the call before.
  ASN1TOpenType_traits::get(ASN1TOpenType{}, back);
  EXPECT_EQ(back.cbData(), 0u);

  const Tessarin::CDateTime t(2049, 12, 31, 23, 59, 59, 250, 0);
  // 250 milliseconds become ".25", as DER allows no trailing zeros in the fraction. Passing true
  // drops the fraction, so only the text written with false can be read back to an equal time
  // below.
  EXPECT_STREQ(DateToASN1GeneralizedTime(context, t, false), "20491231235959.25Z");
  EXPECT_STREQ(DateToASN1GeneralizedTime(context, t, true), "20491231235959Z");
  EXPECT_EQ(Tessarin::CDateTime(DateToASN1GeneralizedTime(context, t, false)), t);
}

}  // namespace
