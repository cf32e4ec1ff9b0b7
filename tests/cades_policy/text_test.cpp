// Object identifiers in "urn:oid:" form and the Base64 reader of trust-point certificates.
#include <gtest/gtest.h>

#include <string>

#include "cades/SignaturePolicyText.h"
#include "platform/atl/exceptions.h"

namespace {

TEST(ParseOidUrn, AcceptsOnlyUrnsOfWellFormedOids) {
  const struct {
    std::u16string text;
    const char* oid;  // nullptr: refused
  } cases[] = {
      {u"urn:oid:1.2.840.113549.1.9.16.2.14", "1.2.840.113549.1.9.16.2.14"},
      {u"urn:oid:0.9", "0.9"},
      {u"urn:oid:1.39.7", "1.39.7"},
      {u"urn:oid:2.999.1", "2.999.1"},
      {u"urn:oid:1.40.5", nullptr},   // second arc above 39 under 0 and 1
      {u"urn:oid:3.1", nullptr},      // first arc above 2
      {u"urn:oid:1", nullptr},        // one arc
      {u"urn:oid:1.2.", nullptr},     // empty last arc
      {u"urn:oid:", nullptr},
      {u"URN:OID:1.2", nullptr},      // the prefix is case-sensitive
      {u"oid:1.2", nullptr},
      {u"urn:oid:1.2 ", nullptr},     // callers trim; the OID itself takes no blanks
      {u"urn:oid:1.\u0131", nullptr},  // a unit whose low byte is a digit
      {std::u16string(u"urn:oid:1.2\0.3", 14), nullptr},
  };
  for (const auto& c : cases) {
    std::string out = "unchanged";
    EXPECT_EQ(ParseOidUrn(c.text.data(), static_cast<DWORD>(c.text.size()), out), c.oid != nullptr)
        << std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(out, c.oid ? c.oid : "unchanged");
  }
}

TEST(ParseOidUrn, LongIdentifierIsMatchedWithoutExhaustingTheStack) {
  std::u16string text = u"urn:oid:1.2";
  for (int i = 0; i < 200000; ++i) text += u".7";
  std::string out;
  EXPECT_TRUE(ParseOidUrn(text.data(), static_cast<DWORD>(text.size()), out));
  EXPECT_EQ(out.size(), text.size() - 8);
}

HRESULT DecodeBase64(const std::string& text, std::string& out) {
  Tessarin::CBlob in(reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()));
  Tessarin::CBlob decoded;
  try {
    CBlobFromBase64(decoded, in);
  } catch (CException* e) {
    const HRESULT hr = static_cast<COleException*>(e)->m_sc;
    e->Delete();
    return hr;
  }
  out.assign(reinterpret_cast<const char*>(decoded.pbData()), decoded.cbData());
  return S_OK;
}

TEST(CBlobFromBase64, SkipsForeignCharactersAndStopsAtZero) {
  const struct {
    std::string text;
    HRESULT hr;
    std::string bytes;
  } cases[] = {
      {"TWFu", S_OK, "Man"},
      {" TW\r\nFu\t", S_OK, "Man"},
      {"TWE=", S_OK, "Ma"},
      {"T=W=E", S_OK, "Ma"},        // padding anywhere is skipped like any other foreign character
      {"TW*F#u", S_OK, "Man"},
      {std::string("TWFu\0TWFu", 9), S_OK, "Man"},
      {"TWFuT", E_INVALIDARG, ""},  // a dangling sixth of a byte
      {"", E_INVALIDARG, ""},
      {"====", E_INVALIDARG, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(DecodeBase64(c.text, out), c.hr) << c.text;
    EXPECT_EQ(out, c.bytes) << c.text;
  }
}

}  // namespace
