// DER of the CAdES types: structure as the command line parses it, round trips, the UTCTime window, BER input and
// the components a reader refuses.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cades/CadesEncoding.h"
#include "tessarin/base/Error.h"
#include "tests/common/test_env.h"

namespace {

using namespace Tessarin;
using namespace Tessarin::PKI::CAdES;
using tessarin::test::MakeTempDir;
using tessarin::test::RunCommand;
using tessarin::test::WriteFile;

// A DER Name with one common name.
CBlob Name(const std::string& cn) {
  // The zeros at offsets 1, 3 and 5 are length bytes, filled in once the text is appended, and
  // each counts the bytes after itself. For "CA" the vector has 13 + 2 = 15 bytes, so they become
  // 13, 11 and 9. One byte per length is enough only while the total stays at or below 129 bytes,
  // which is a name of up to 116 bytes.
  std::vector<BYTE> v = {0x30, 0, 0x31, 0, 0x30, 0, 0x06, 0x03, 0x55, 0x04, 0x03, 0x0C, BYTE(cn.size())};
  v.insert(v.end(), cn.begin(), cn.end());
  v[5] = BYTE(v.size() - 6);
  v[3] = BYTE(v.size() - 4);
  v[1] = BYTE(v.size() - 2);
  return CBlob(v.data(), DWORD(v.size()));
}

// The fill byte tells hashes apart: the CRL and OCSP samples use different ones, so a mix-up
// between them would show in a comparison.
ASN1::COtherHash Sha1Hash(BYTE fill) {
  std::vector<BYTE> value(20, fill);
  return ASN1::COtherHash(CBlob(value.data(), 20));
}

// The year is a parameter so that the time tests can go beyond what UTCTime can hold. The 250
// milliseconds are there to be lost: UTCTime has no fractions, and the round trip expects 0 after
// decoding.
CCrlValidatedID Crl(int year) {
  CCrlIdentifier id;
  id.crlissuer = Name("CA");
  id.crlIssuedTime = CDateTime(year, 12, 31, 23, 59, 59, 250, 0);
  // Big-endian 256, whose leading byte is not zero, so both bytes have to appear in the encoding.
  const BYTE number[] = {0x01, 0x00};
  ASN1::CBigInteger n;
  n.put_value(CBlob(number, 2));
  id.put_crlNumber(&n);
  CCrlValidatedID v;
  v.crlHash = Sha1Hash(0xAB);
  v.put_crlIdentifier(&id);
  return v;
}

COcspResponsesID Ocsp() {
  COcspResponsesID id;
  id.ocspIdentifier.ocspResponderID = PKI::OCSP::CResponderID(PKI::OCSP::CResponderID::ByName, Name("Responder"));
  id.ocspIdentifier.producedAt = CDateTime(2026, 6, 1, 12, 0, 0, 0, 0);
  const ASN1::COtherHash hash = Sha1Hash(0xCD);
  id.put_ocspRepHash(&hash);
  return id;
}

// The second element has no component to write, so it tests that an entry survives even when it
// encodes as an empty SEQUENCE.
CCompleteRevocationRefs SampleRefs() {
  CCRLListID crls;
  crls.push_back(Crl(2049));
  COcspListID ocsp;
  ocsp.push_back(Ocsp());
  CCrlOcspRef both;
  both.put_crlids(&crls);
  both.put_ocspids(&ocsp);
  CCrlOcspRef emptyLists;
  CCRLListID none;
  emptyLists.put_crlids(&none);  // non-NULL but empty: not written
  CCompleteRevocationRefs refs;
  refs.push_back(both);
  refs.push_back(emptyLists);
  return refs;
}

// A failing openssl marks the test as failed but does not stop it; whatever it printed is still
// returned for the caller's messages.
std::string Asn1Parse(const CBlob& der) {
  const auto file = MakeTempDir("asn1") / "value.der";
  WriteFile(file, std::string(reinterpret_cast<const char*>(der.pbData()), der.cbData()));
  std::string out;
  EXPECT_EQ(RunCommand("openssl asn1parse -inform DER -in '" + file.string() + "'", &out), 0);
  return out;
}

// Only CHResultException is turned into a code. An exception of another type leaves this function
// and fails the test by itself.
HRESULT Thrown(const std::function<void()>& f) {
  try {
    f();
  } catch (const CHResultException& e) {
    return e.hr;
  }
  return S_OK;
}

TEST(CompleteRevocationRefs, EncodesTheRfcStructureAndReadsItBack) {
  const CBlob der = EncodeCompleteRevocationRefs(SampleRefs());
  const std::string parsed = Asn1Parse(der);
  // The tags show which lists are present: [0] holds the CRL identifiers and [1] the OCSP
  // identifiers.
  EXPECT_NE(parsed.find("cont [ 0 ]"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("cont [ 1 ]"), std::string::npos) << parsed;
  // The issue time of a CRL is a UTCTime, while producedAt is a GeneralizedTime even though 2026
  // would fit the shorter form. The two must not share one choice of type.
  EXPECT_NE(parsed.find("UTCTIME           :491231235959Z"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("GENERALIZEDTIME   :20260601120000Z"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("INTEGER           :0100"), std::string::npos) << parsed;

  CCompleteRevocationRefs back;
  back.push_back(CCrlOcspRef());  // decoding replaces what was there
  DecodeCompleteRevocationRefs(der, back);
  ASSERT_EQ(back.size(), 2u);
  const CCrlOcspRef& first = back.front();
  ASSERT_TRUE(first.get_crlids() && first.get_ocspids());
  const CCrlValidatedID& crl = first.get_crlids()->front();
  EXPECT_FALSE(crl.ignoreName);
  ASSERT_NE(crl.get_crlIdentifier(), nullptr);
  EXPECT_EQ(crl.get_crlIdentifier()->crlissuer, Name("CA"));
  // Equal to the sample's time except for the milliseconds, which are 0 here and 250 in the
  // source.
  EXPECT_EQ(crl.get_crlIdentifier()->crlIssuedTime, CDateTime(2049, 12, 31, 23, 59, 59, 0, 0));
  EXPECT_TRUE(crl.crlHash == Sha1Hash(0xAB));
  const COcspResponsesID& ocsp = first.get_ocspids()->front();
  EXPECT_EQ(ocsp.ocspIdentifier.ocspResponderID, Ocsp().ocspIdentifier.ocspResponderID);
  EXPECT_EQ(ocsp.ocspIdentifier.producedAt, Ocsp().ocspIdentifier.producedAt);
  EXPECT_EQ(back.back().get_crlids(), nullptr);  // the empty list was not written
  // The decoded value has a null list where the sample had an empty one, and no milliseconds, yet
  // it must encode to the same bytes.
  EXPECT_EQ(EncodeCompleteRevocationRefs(back), der);
}

TEST(CrlIdentifier, UtcTimeCoversTheYears1950To2049) {
  // The years just outside the window on both sides. The encoder has to throw, since two digits
  // would turn 1949 into 2049 and 2050 into 1950.
  for (int year : {1949, 2050}) {
    CCompleteRevocationRefs refs;
    CCRLListID crls;
    crls.push_back(Crl(year));
    CCrlOcspRef ref;
    ref.put_crlids(&crls);
    refs.push_back(ref);
    EXPECT_EQ(Thrown([&] { EncodeCompleteRevocationRefs(refs); }), HRESULT_FROM_WIN32(ERROR_INVALID_TIME)) << year;
  }
  // Two-digit years below 50 are in the 2000s, the others in the 1900s.
  const auto decodeYear = [](const char* utc) {
    const std::string time(utc);
    // Offsets 1 and 5 are lengths set below. With the name "CA" (15 bytes) and a 13-character time
    // (15 with its header) the identifier has 30 bytes, the whole element 36, and the lengths
    // become 34 and 30.
    std::vector<BYTE> crlId = {0x30, 0, 0x04, 0x00, 0x30, 0};  // SEQUENCE { sha1Hash '', CrlIdentifier }
    const CBlob name = Name("CA");
    std::vector<BYTE> identifier(name.pbData(), name.pbData() + name.cbData());
    // 0x17 is the UTCTime tag; the time directly follows the issuer name, and the optional number
    // is left out.
    identifier.push_back(0x17);
    identifier.push_back(BYTE(time.size()));
    identifier.insert(identifier.end(), time.begin(), time.end());
    crlId[5] = BYTE(identifier.size());
    crlId.insert(crlId.end(), identifier.begin(), identifier.end());
    crlId[1] = BYTE(crlId.size() - 2);
    // Two SEQUENCE headers wrap the element: the list identifier and its SEQUENCE OF. For the
    // 36-byte element their lengths are 38 and 36, still short enough for one byte.
    std::vector<BYTE> list = {0x30, BYTE(crlId.size() + 2), 0x30, BYTE(crlId.size())};
    list.insert(list.end(), crlId.begin(), crlId.end());
    CCRLListID ids;
    DecodeCrlListID(CBlob(list.data(), DWORD(list.size())), ids);
    return ids.front().get_crlIdentifier()->crlIssuedTime.year();
  };
  // 50 and 49 are the two sides of the switch between centuries.
  EXPECT_EQ(decodeYear("500101000000Z"), 1950);
  EXPECT_EQ(decodeYear("491231235959Z"), 2049);
}

// The same value with the constructed elements of the outer `levels` levels given indefinite lengths. Deeper down
// lie the open types (names, hashes, responder identifiers), which stay DER.
std::vector<BYTE> Indefinite(const std::vector<BYTE>& der, size_t& at, int levels) {
  // The function reads one element at `at` and leaves `at` just behind it, which is what lets the
  // loop below walk through siblings.
  const size_t start = at;
  const BYTE tag = der[at++];
  size_t length = der[at++];
  // In the long form the low seven bits give the number of length bytes that follow, most
  // significant first: 0x82 0x01 0x0A is 1 × 256 + 10 = 266.
  if (length & 0x80) {
    const size_t n = length & 0x7F;
    length = 0;
    for (size_t i = 0; i < n; ++i) length = length << 8 | der[at++];
  }
  const size_t end = at + length;
  // Primitive elements cannot have an indefinite length, so they are copied whole with their
  // header, as is everything once the levels are used up.
  if (!(tag & 0x20) || levels == 0) {
    at = end;
    return std::vector<BYTE>(der.begin() + long(start), der.begin() + long(end));
  }
  std::vector<BYTE> out = {tag, 0x80};
  while (at < end) {
    const std::vector<BYTE> inner = Indefinite(der, at, levels - 1);
    out.insert(out.end(), inner.begin(), inner.end());
  }
  // Two zero bytes are the end-of-contents marker that closes an element opened with length 0x80.
  out.push_back(0);
  out.push_back(0);
  return out;
}

TEST(CompleteRevocationRefs, IndefiniteLengthsDecodeToTheSameList) {
  const CBlob der = EncodeCompleteRevocationRefs(SampleRefs());
  size_t at = 0;
  // CompleteRevocationRefs, CrlOcspRef, [0] or [1], the list identifier, its SEQUENCE OF and its elements.
  const std::vector<BYTE> ber = Indefinite(std::vector<BYTE>(der.pbData(), der.pbData() + der.cbData()), at, 6);
  // Makes sure that the rewriting changed something; otherwise the test would only decode the DER
  // again.
  ASSERT_NE(ber.size(), der.cbData());
  CCompleteRevocationRefs back;
  DecodeCompleteRevocationRefs(CBlob(ber.data(), DWORD(ber.size())), back);
  EXPECT_EQ(EncodeCompleteRevocationRefs(back), der);
}

TEST(CompleteRevocationRefs, UnknownOrMisorderedComponentsAreRefused) {
  struct Case {
    const char* name;
    std::vector<BYTE> der;
  };
  // The bytes nest as list, CrlOcspRef, component. In the truncated case the outer length promises
  // 4 bytes and only 3 follow; in the one before it the list is complete after 4 bytes and a fifth
  // remains.
  const Case cases[] = {
      {"[3] in CrlOcspRef", {0x30, 0x04, 0x30, 0x02, 0xA3, 0x00}},
      {"[1] before [0]", {0x30, 0x0C, 0x30, 0x0A, 0xA1, 0x04, 0x30, 0x02, 0x30, 0x00, 0xA0, 0x02, 0x30, 0x00}},
      {"trailing bytes", {0x30, 0x02, 0x30, 0x00, 0x00}},
      {"truncated", {0x30, 0x04, 0x30, 0x02, 0xA0}},
  };
  for (const Case& c : cases) {
    CCompleteRevocationRefs refs;
    EXPECT_EQ(Thrown([&] { DecodeCompleteRevocationRefs(CBlob(c.der.data(), DWORD(c.der.size())), refs); }),
              CRYPT_E_ASN1_INTERNAL)
        << c.name;
  }
  // otherRev [2] is read over.
  const std::vector<BYTE> other = {0x30, 0x06, 0x30, 0x04, 0xA2, 0x02, 0x06, 0x00};
  CCompleteRevocationRefs refs;
  DecodeCompleteRevocationRefs(CBlob(other.data(), DWORD(other.size())), refs);
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs.front().get_crlids(), nullptr);
}

TEST(RevocationValuesAndCertificateRefs, RoundTrip) {
  CBlobList crls, ocsp;
  // Names serve as list entries here because the entries are carried as encoded blobs; their
  // content is not checked to be a CRL or an OCSP response.
  crls.push_back(Name("first"));
  crls.push_back(Name("second"));
  ocsp.push_back(Name("response"));
  CRevocationValues values;
  values.put_crlVals(&crls);
  values.put_ocspVals(&ocsp);
  const CBlob der = EncodeRevocationValues(values);
  CRevocationValues back;
  DecodeRevocationValues(der, back);
  ASSERT_TRUE(back.get_crlVals() && back.get_ocspVals());
  EXPECT_EQ(*back.get_crlVals(), crls);
  EXPECT_EQ(*back.get_ocspVals(), ocsp);

  CRevocationValues onlyOcsp;
  onlyOcsp.put_ocspVals(&ocsp);
  // `back` still holds both lists from the first decoding, so the null check below also proves
  // that an absent component clears the old value.
  DecodeRevocationValues(EncodeRevocationValues(onlyOcsp), back);
  EXPECT_EQ(back.get_crlVals(), nullptr);

  CBlobList list;
  // This entry must be gone afterwards: decoding replaces the list and does not append to it.
  list.push_back(Name("stale"));
  DecodeBlobSeqOf(EncodeBlobSeqOf(crls), list);
  EXPECT_EQ(list, crls);

  CCompleteCertificateRefs refs;
  ASN1::COtherCertID id;
  id.put_otherCertHash(Sha1Hash(0x11));
  refs.push_back(id);
  // The same identifier twice: duplicates are kept, in the encoding and after decoding.
  refs.push_back(id);
  CCompleteCertificateRefs refsBack;
  DecodeCompleteCertificateRefs(EncodeCompleteCertificateRefs(refs), refsBack);
  ASSERT_EQ(refsBack.size(), 2u);
  EXPECT_TRUE(refsBack.front() == id);
}

}  // namespace
