// Names as text and back: the forms the signature writer and the certificate lookups rely on.
#include <gtest/gtest.h>

#include "tests/platform_crypt32/pki.h"

using namespace tessarin::test;

namespace {

// Converts encoded names to text and text to encoded names, and checks that the two directions
// agree. ToStr and FromStr both call the platform twice, first for the size and then for the data.
// ToStr's size counts the closing null, which it cuts off; a name that cannot be decoded still
// gives size 1, so the result is empty. The tests compare exact bytes, value tags and error codes,
// and then read display names straight from a certificate.
std::u16string ToStr(const CERT_NAME_BLOB& name, DWORD type) {
  const DWORD n = CertNameToStrW(X509_ASN_ENCODING, const_cast<PCERT_NAME_BLOB>(&name), type, nullptr, 0);
  std::u16string s(n, u'\0');
  CertNameToStrW(X509_ASN_ENCODING, const_cast<PCERT_NAME_BLOB>(&name), type, s.data(), n);
  s.resize(n - 1);
  return s;
}

// Returns false when the text does not parse, leaving out untouched and storing the last error if
// the caller asked for it. Such failures show up in the sizing call, so the second call is
// expected to succeed.
bool FromStr(const std::u16string& text, DWORD type, std::vector<BYTE>& out, HRESULT* error = nullptr) {
  DWORD cb = 0;
  if (!CertStrToNameW(X509_ASN_ENCODING, text.c_str(), type, nullptr, nullptr, &cb, nullptr)) {
    if (error) *error = HRESULT(GetLastError());
    return false;
  }
  out.resize(cb);
  EXPECT_TRUE(CertStrToNameW(X509_ASN_ENCODING, text.c_str(), type, nullptr, out.data(), &cb, nullptr));
  // The second call may write fewer bytes than the first one reserved, so the vector is cut to the
  // length it reports.
  out.resize(cb);
  return true;
}

TEST(Names, CertificateNamesAsTextAndBackToTheSameBytes) {
  Cert c(LoadCert("gost2012_256", "signer"));
  const CERT_NAME_BLOB& subject = c->pCertInfo->Subject;
  // The name is encoded from country to common name. The reverse flag puts the CN first in the
  // text, and the same flag is needed when parsing to restore the encoded order.
  const std::u16string x500 = ToStr(subject, CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG);
  EXPECT_EQ(x500, u"CN=Tessarin GOST 2012-256 Signer, OU=GOST 2012-256, O=Tessarin Test, C=RU");
  EXPECT_EQ(ToStr(subject, CERT_X500_NAME_STR), u"C=RU, O=Tessarin Test, OU=GOST 2012-256, CN=Tessarin GOST 2012-256 Signer");
  EXPECT_EQ(ToStr(subject, CERT_OID_NAME_STR | CERT_NAME_STR_SEMICOLON_FLAG),
            u"2.5.4.6=RU; 2.5.4.10=Tessarin Test; 2.5.4.11=GOST 2012-256; 2.5.4.3=Tessarin GOST 2012-256 Signer");
  EXPECT_EQ(ToStr(subject, CERT_SIMPLE_NAME_STR), u"RU, Tessarin Test, GOST 2012-256, Tessarin GOST 2012-256 Signer");

  // The text parsed back (as a signature's X509SubjectName is) gives the certificate's own bytes, so a lookup by
  // subject name finds it; blanks before a key are allowed.
  for (const DWORD type : {DWORD(CERT_OID_NAME_STR | CERT_NAME_STR_REVERSE_FLAG),
                           DWORD(CERT_OID_NAME_STR | CERT_NAME_STR_ENABLE_UTF8_UNICODE_FLAG | CERT_NAME_STR_REVERSE_FLAG)}) {
    std::vector<BYTE> der;
    // The keys here are short ones such as CN and OU although the type asks for the OID form.
    // Parsing accepts them, and the UTF-8 flag does not change the encoding of these plain ASCII
    // values.
    ASSERT_TRUE(FromStr(u"           " + x500, type, der));
    EXPECT_EQ(der, std::vector<BYTE>(subject.pbData, subject.pbData + subject.cbData));
  }
  std::vector<BYTE> forward;
  ASSERT_TRUE(FromStr(ToStr(subject, CERT_X500_NAME_STR), CERT_X500_NAME_STR, forward));
  EXPECT_EQ(forward, std::vector<BYTE>(subject.pbData, subject.pbData + subject.cbData));
}

TEST(Names, QuotingAndStringTypesRoundTrip) {
  struct Case {
    std::u16string text;  // in CertNameToStr's X.500 form
    BYTE firstValueTag;
  };
  // The string type follows from the attribute and the characters: E gives IA5String, INN and
  // SNILS give NumericString, other values give PrintableString where their characters allow it
  // and BMPString where they do not. A quote inside a quoted value is written twice.
  const Case cases[] = {
      {u"CN=\"Smith, John\"", 0x13},
      {u"CN=\"say \"\"hi\"\"\"", 0x1E},  // '"' is not printable: BMPString without the UTF-8 flag
      {u"CN=\" padded \"", 0x13},
      {u"CN=a + OU=b, O=c", 0x13},
      {u"OID.1.2.3.4=x", 0x13},
      {u"E=user@example.test", 0x16},
      {u"INN=007712345678, SNILS=12345678901", 0x12},
      {u"CN=Тест", 0x1E},
      {u"CN=#0C03616263", 0x0C},  // an encoded value kept as it is
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.text.begin(), k.text.end()));
    std::vector<BYTE> der;
    ASSERT_TRUE(FromStr(k.text, CERT_X500_NAME_STR, der));
    // SEQUENCE { SET { SEQUENCE { OID, value } } }: find the first value's tag after the first OID.
    size_t at = 0;
    while (at + 1 < der.size() && der[at] != 0x06) ++at;
    // Steps over the OID's tag, its length byte and its content. For CN the OID is 06 03 55 04 03,
    // so at moves by 2 + 3 = 5 to the value's tag.
    at += 2 + der[at + 1];
    EXPECT_EQ(der[at], k.firstValueTag);
    CERT_NAME_BLOB blob{DWORD(der.size()), der.data()};
    // The # text is checked for its tag alone, as it is not compared with the text that the name
    // converts back to.
    if (k.firstValueTag != 0x0C) {
      EXPECT_EQ(ToStr(blob, CERT_X500_NAME_STR), k.text);
    }
  }
  std::vector<BYTE> der;
  ASSERT_TRUE(FromStr(u"CN=Тест", CERT_X500_NAME_STR | CERT_NAME_STR_ENABLE_UTF8_UNICODE_FLAG, der));
  // Four Cyrillic letters take two bytes each in UTF-8. With the tag and the length byte that
  // makes 10 bytes at the end of the encoding.
  EXPECT_EQ(der[der.size() - 10], 0x0C);  // UTF8String of 8 bytes

  struct Bad {
    std::u16string text;
    HRESULT error;
  };
  // The first three break the character set of their attribute's string type, and each gets that
  // type's own error. The others are syntax errors: no equals sign, an unknown key and a quote
  // that is not closed.
  const Bad bad[] = {{u"INN=12a", CRYPT_E_INVALID_NUMERIC_STRING}, {u"C=R*", CRYPT_E_INVALID_PRINTABLE_STRING},
                     {u"E=пользователь@x", CRYPT_E_INVALID_IA5_STRING}, {u"CN", CRYPT_E_INVALID_X500_STRING},
                     {u"XX=1", CRYPT_E_INVALID_X500_STRING}, {u"CN=\"open", CRYPT_E_INVALID_X500_STRING}};
  for (const Bad& b : bad) {
    HRESULT e = 0;
    EXPECT_FALSE(FromStr(b.text, CERT_X500_NAME_STR, der, &e)) << std::string(b.text.begin(), b.text.end());
    EXPECT_EQ(e, b.error);
  }
  LPCWSTR where = nullptr;
  DWORD cb = 0;
  const char16_t* text = u"CN=ok, XX=1";
  EXPECT_FALSE(CertStrToNameW(X509_ASN_ENCODING, text, CERT_X500_NAME_STR, nullptr, nullptr, &cb, &where));
  // The error pointer points into the caller's text, at the start of the key that failed. "CN=ok,
  // " is 7 characters long, so it lands on "XX".
  EXPECT_EQ(where, text + 7);
}

TEST(Names, NameStringsOfACertificate) {
  Cert c(LoadCert("rsa", "signer"));
  auto get = [&](DWORD type, DWORD flags, void* para) {
    WCHAR buf[128];
    const DWORD n = CertGetNameStringW(c.ctx, type, flags, para, buf, 128);
    // The returned length counts the closing null, hence the + 1.
    EXPECT_EQ(n, std::u16string(buf).size() + 1);
    return std::u16string(buf);
  };
  EXPECT_EQ(get(CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr), u"Tessarin RSA Signer");
  EXPECT_EQ(get(CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr), u"Tessarin RSA Issuing CA");
  // The subject printed in full below has no e-mail attribute, so this address comes from the
  // certificate's alternative name.
  EXPECT_EQ(get(CERT_NAME_EMAIL_TYPE, 0, nullptr), u"signer@tessarin.test");
  EXPECT_EQ(get(CERT_NAME_ATTR_TYPE, 0, const_cast<char*>("2.5.4.10")), u"Tessarin Test");
  // What para points to depends on the name type: an OID string for an attribute, and a DWORD with
  // the string format for the whole name.
  DWORD type = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
  EXPECT_EQ(get(CERT_NAME_RDN_TYPE, 0, &type), u"CN=Tessarin RSA Signer, OU=RSA, O=Tessarin Test, C=RU");
  // Short buffers get the truncated text; the return value is always the full length.
  WCHAR small[4];
  // "Tessarin RSA Signer" has 19 characters, so the full length is 20 with the null. The buffer of
  // 4 holds three characters and the null.
  EXPECT_EQ(CertGetNameStringW(c.ctx, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, small, 4), 20u);
  EXPECT_EQ(std::u16string(small), u"Tes");
  // An undecodable name is the empty string.
  BYTE junk[] = {0x30, 0x03, 0x31, 0x01};
  // The outer header announces 3 content bytes but 2 follow, so the decoding fails.
  CERT_NAME_BLOB bad{sizeof junk, junk};
  EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &bad, CERT_X500_NAME_STR, small, 4), 1u);
  EXPECT_EQ(small[0], 0);
}

}  // namespace
