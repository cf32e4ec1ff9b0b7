/*
 * Checks the ASN.1 value classes for names, signing-certificate attributes and certificate lists
 * against OpenSSL, then feeds them damaged input. OpenSSL parses real certificates, and its
 * encodings and digests serve as the expected values that the classes must decode and write back
 * byte for byte. The issuer and serial number built by IssuerSerialOf are the reference shared by
 * several tests. The last test pairs a valid encoding with a different earlier value for each
 * class under test and passes both to ExpectCleanFailures, which checks that a decode that throws
 * leaves the object unchanged.
 */
#include <gtest/gtest.h>
#include <openssl/ess.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "fixtures.h"
#include "tessarin/asn1/Asn1.h"
#include "tessarin/base/Error.h"
#include "tests/common/test_env.h"

namespace {

using asn1test::FromHex;
using asn1test::HResultOf;
using asn1test::OtherCertificate;
using asn1test::TestCertificate;
using asn1test::ToHex;
using Tessarin::CBlob;
using namespace Tessarin::ASN1;

// Lets a unique_ptr free the certificate through OpenSSL, also when a failed ASSERT leaves a test
// early.
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// d2i_X509 moves the pointer it is given, so it gets a local copy. Input that OpenSSL cannot parse
// gives a null result, which one test below uses as a check.
X509Ptr Parse(const CBlob& der) {
  const unsigned char* p = der.pbData();
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.cbData())));
}

// Works with the i2d functions of OpenSSL: given a null output pointer they allocate the buffer,
// which the caller must free with OPENSSL_free once the blob holds the bytes. A negative length,
// meaning failure, becomes an empty blob.
template <class T, class Encode>
CBlob Der(T* object, Encode encode) {
  unsigned char* der = nullptr;
  const int len = encode(object, &der);
  CBlob blob(der, static_cast<DWORD>(len > 0 ? len : 0));
  OPENSSL_free(der);
  return blob;
}

CBlob Digest(const EVP_MD* md, const CBlob& data) {
  // The buffer starts at the largest digest size and is then cut to the real one, so SHA-256 goes
  // from 64 bytes to 32.
  CBlob out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  EVP_Digest(data.pbData(), data.cbData(), out.pbData(), &len, md, nullptr);
  out.resize_to(len);
  return out;
}

// The IssuerSerial of a certificate as the signing-certificate code builds it: one directoryName with the issuer
// Name as encoded in the certificate, and the serial number.
CIssuerSerial IssuerSerialOf(const CBlob& certificate) {
  // The issuer name and serial number fetched below still belong to this certificate, so it has to
  // stay alive until both are encoded.
  const X509Ptr x = Parse(certificate);
  CGeneralName name;
  name.put_directoryName(Der(X509_get_issuer_name(x.get()), i2d_X509_NAME));
  CBigInteger serial;
  serial.decode(Der(X509_get_serialNumber(x.get()), i2d_ASN1_INTEGER));
  return CIssuerSerial(CGeneralNames(name), serial);
}

TEST(CName, TextOfARealIssuerName) {
  const X509Ptr x = Parse(TestCertificate());
  CName name;
  name.decode(Der(X509_get_issuer_name(x.get()), i2d_X509_NAME));
  // The doubled backslashes are C++ escapes; the text itself reads CN=a\+b\, c. Characters that
  // would otherwise separate parts of a name are escaped, and so are the quotes in the
  // organisation.
  EXPECT_EQ(name.toString().str(), u"CN=a\\+b\\, c,O=Тест \\\"Org\\\",C=RU");
  EXPECT_EQ(CName().toString().str(), u"");
  // A relative name without attributes, and a value that is not what its type says (BOOLEAN of two bytes).
  EXPECT_NE(HResultOf([&] { name.decode(FromHex("30 02 31 00")); }), S_OK);
  EXPECT_NE(HResultOf([&] { name.decode(FromHex("30 0C 31 0A 30 08 06 03 55 04 03 01 01 FF")); }), S_OK);
  // After both failed decodes the object still gives the text of the last successful one.
  EXPECT_EQ(name.toString().str(), u"CN=a\\+b\\, c,O=Тест \\\"Org\\\",C=RU");
}

TEST(SigningCertificate, ReadsWhatOpenSslWritesAndWritesItBack) {
  const CBlob& cert = TestCertificate();
  const X509Ptr x = Parse(cert);
  const CIssuerSerial issuerSerial = IssuerSerialOf(cert);
  // The leading 00 belongs to the value: FF has its top bit set, and without the zero byte the
  // INTEGER would be negative.
  EXPECT_EQ(ToHex(issuerSerial.get_serialNumber().get_value()), "00FF01");

  // The last argument asks OpenSSL to include the issuer and serial number, which are optional in
  // the structure.
  ESS_SIGNING_CERT* v1 = OSSL_ESS_signing_cert_new_init(x.get(), nullptr, 1);
  ASSERT_NE(v1, nullptr);
  const CBlob v1Der = Der(v1, i2d_ESS_SIGNING_CERT);
  ESS_SIGNING_CERT_free(v1);
  const CAttrSigningCertificate attr(v1Der);
  ASSERT_EQ(attr.get_certs().size(), 1u);
  const CESSCertID& id = attr.get_certs().front();
  // This older form has no algorithm field; its hash is SHA-1 over the complete encoded
  // certificate.
  EXPECT_EQ(id.get_certHash(), Digest(EVP_sha1(), cert));
  ASSERT_NE(id.get_issuerSerial(), nullptr);
  EXPECT_EQ(*id.get_issuerSerial(), issuerSerial);
  EXPECT_EQ(ToHex(attr.encode()), ToHex(v1Der));

  // SHA-256 is the default and is left out; SHA-512 is written.
  for (const EVP_MD* md : {EVP_sha256(), EVP_sha512()}) {
    SCOPED_TRACE(EVP_MD_get0_name(md));
    ESS_SIGNING_CERT_V2* v2 = OSSL_ESS_signing_cert_v2_new_init(md, x.get(), nullptr, 1);
    ASSERT_NE(v2, nullptr);
    const CBlob v2Der = Der(v2, i2d_ESS_SIGNING_CERT_V2);
    ESS_SIGNING_CERT_V2_free(v2);
    const CAttrSigningCertificateV2 attr2(v2Der);
    ASSERT_EQ(attr2.get_certs().size(), 1u);
    const CESSCertIDv2& id2 = attr2.get_certs().front();
    // For SHA-256 the algorithm is not in the encoding, so the value checked here is the default
    // filled in by the decoder.
    EXPECT_STREQ(id2.get_hashAlgorithm().get_algorithm(),
                 md == EVP_sha256() ? kOidSha256 : "2.16.840.1.101.3.4.2.3");
    EXPECT_EQ(id2.get_certHash(), Digest(md, cert));
    ASSERT_NE(id2.get_issuerSerial(), nullptr);
    EXPECT_EQ(*id2.get_issuerSerial(), issuerSerial);
    EXPECT_EQ(ToHex(attr2.encode()), ToHex(v2Der));
  }
}

TEST(SigningCertificate, ExplicitSha256IsUnderstoodAndOtherCertIdsRoundTrip) {
  const CBlob hash = Digest(EVP_sha256(), TestCertificate());
  // The value is put together by hand because encoding through the class would leave out the
  // default algorithm. It grows from the inside: the entry, the list of entries, the value around
  // the list and the outer SEQUENCE.
  CDerWriter entry;
  entry.raw(CAlgorithmIdentifier(kOidSha256).encode()).octetString(hash);
  CDerWriter certs;
  certs.element(der::kSequence, entry);
  CDerWriter value;
  value.element(der::kSequence, certs);
  const CBlob explicitForm = CDerWriter().element(der::kSequence, value).bytes();

  const CAttrSigningCertificateV2 attr(explicitForm);
  const CESSCertIDv2& id = attr.get_certs().front();
  EXPECT_STREQ(id.get_hashAlgorithm().get_algorithm(), kOidSha256);
  EXPECT_EQ(id.get_certHash(), hash);
  EXPECT_EQ(id.get_issuerSerial(), nullptr);
  // Encoding again drops the explicit algorithm, so the result is shorter by exactly that field.
  // The sum works because the lengths stay below 128 in both forms (the hash element is 2 + 32 =
  // 34 bytes), and so the headers keep their size.
  EXPECT_EQ(attr.encode().cbData() + CAlgorithmIdentifier(kOidSha256).encode().cbData(), explicitForm.cbData());

  CAttrOtherSigningCertificate other;
  COtherCertID otherId(hash, CAlgorithmIdentifier(kOidSha256));
  const CIssuerSerial issuerSerial = IssuerSerialOf(TestCertificate());
  otherId.put_issuerSerial(&issuerSerial);
  other.get_certs().push_back(otherId);
  // The second entry has no issuer and serial number and uses a different algorithm OID, so the
  // round trip covers the optional field both present and absent.
  other.get_certs().push_back(COtherCertID(hash, CAlgorithmIdentifier("1.2.643.7.1.1.2.2")));
  const CAttrOtherSigningCertificate decoded(other.encode());
  ASSERT_EQ(decoded.get_certs().size(), 2u);
  EXPECT_EQ(decoded.get_certs().front(), otherId);
  EXPECT_EQ(decoded.get_certs().back(), other.get_certs().back());
  // No policies were set, so the decoder must report them as an empty blob.
  EXPECT_EQ(decoded.get_policies().cbData(), 0u);
}

TEST(CCertificateValues, SequenceOfRealCertificatesAsOpenSslSeesIt) {
  CCertificateValues values;
  values.push_back(CCertificateValue(TestCertificate()));
  values.push_back(CCertificateValue(OtherCertificate()));
  const CBlob der = values.encode();

  const auto dir = tessarin::test::MakeTempDir("values");
  tessarin::test::WriteFile(dir / "values.der", std::string(reinterpret_cast<const char*>(der.pbData()), der.cbData()));
  std::string parsed;
  ASSERT_EQ(tessarin::test::RunCommand("openssl asn1parse -inform DER -in '" + (dir / "values.der").string() + "'",
                                       &parsed),
            0);
  std::istringstream lines(parsed);
  // The outer SEQUENCE holds exactly the two certificates.
  int children = 0, certificates = 0;
  for (std::string line; std::getline(lines, line);) {
    // The parser prints the nesting depth as d=N, and depth 1 marks direct children of the outer
    // SEQUENCE. The space after the 1 keeps depths such as 10 from matching.
    if (line.find("d=1 ") == std::string::npos) continue;
    ++children;
    // Counted apart from the children, so an extra element of another type shows up as a
    // difference between the two numbers.
    if (line.find("cons: SEQUENCE") != std::string::npos) ++certificates;
  }
  EXPECT_EQ(children, 2);
  EXPECT_EQ(certificates, 2);

  CCertificateValues decoded;
  decoded.decode(der);
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(decoded.front().encode(), TestCertificate());
  EXPECT_EQ(decoded.back().encode(), OtherCertificate());
  EXPECT_NE(Parse(decoded.back().encode()), nullptr);
  EXPECT_EQ(HResultOf([] { CCertificateValues().encode(); }), S_OK);
  // An empty list can be encoded, but a list element without a certificate cannot.
  CCertificateValues withEmpty;
  withEmpty.push_back(CCertificateValue());
  EXPECT_EQ(HResultOf([&] { withEmpty.encode(); }), CRYPT_E_ASN1_BADARGS);
}

// Every malformed form of a valid encoding throws CRYPT_E_ASN1_* and leaves the decoded object as it was; random
// byte changes either decode or fail in the same way.
template <class T>
void ExpectCleanFailures(const char* what, const CBlob& valid, const CBlob& previous) {
  SCOPED_TRACE(what);
  T object;
  // The object first gets a different valid value, so a decode that overwrites part of it before
  // failing shows up when it is encoded again.
  object.decode(previous);
  auto expectFailure = [&](const CBlob& input, HRESULT expected, const std::string& form) {
    const HRESULT hr = HResultOf([&] { object.decode(input); });
    // Here S_OK does not mean success: it stands for "no particular code", and any code in the
    // CRYPT_E_ASN1 range is accepted.
    if (expected != S_OK)
      EXPECT_EQ(hr, expected) << form;
    else
      EXPECT_TRUE(hr >= CRYPT_E_ASN1_ERROR && hr <= CRYPT_E_ASN1_NYI) << form << " gave " << std::hex << hr;
    EXPECT_EQ(object.encode(), previous) << form;
  };
  // Tries each proper prefix, starting with empty input at n = 0. The code may vary with the place
  // of the cut, so none is prescribed.
  for (DWORD n = 0; n < valid.cbData(); ++n) expectFailure(CBlob(valid.pbData(), n), S_OK, "prefix " + std::to_string(n));

  CBlob trailing = valid;
  trailing.resize_to(valid.cbData() + 1);
  expectFailure(trailing, CRYPT_E_ASN1_CORRUPT, "trailing byte");

  CBlob wrongTag = valid;
  // The types tested start with a SEQUENCE or INTEGER tag, so NULL is wrong for each of them.
  wrongTag.pbData()[0] = der::kNull;
  expectFailure(wrongTag, CRYPT_E_ASN1_BADTAG, "wrong tag");

  CBlob overLong = valid;
  const BYTE lengthOctet = valid.pbData()[1];
  // Finds the last length octet. In short form it is at index 1; in long form the first octet
  // gives the count, so 0x82 puts it at 1 + 2 = 3. Adding one there claims a byte more than the
  // input has, provided that the octet can grow without wrapping or changing the form.
  const DWORD last = lengthOctet < 0x80 ? 1 : 1 + (lengthOctet & 0x7F);
  ++overLong.pbData()[last];
  expectFailure(overLong, CRYPT_E_ASN1_EOD, "length one too long");

  // The fixed seed gives the same mutations on each run, so the round number in a failure message
  // is enough to reproduce it.
  std::mt19937 random(20261225);
  for (int round = 0; round < 500; ++round) {
    CBlob mutated = valid;
    // Rounds 0, 1 and 2 change 1, 2 and 3 bytes, and then the cycle repeats. Two changes may hit
    // the same byte.
    for (int changes = 1 + round % 3; changes > 0; --changes)
      mutated.pbData()[random() % mutated.cbData()] = static_cast<BYTE>(random());
    // A new object is needed because a mutated encoding may still be valid and would then replace
    // the value.
    T fresh;
    const HRESULT hr = HResultOf([&] { fresh.decode(mutated); });
    EXPECT_TRUE(hr == S_OK || (hr >= CRYPT_E_ASN1_ERROR && hr <= CRYPT_E_ASN1_NYI))
        << "mutation " << round << " gave " << std::hex << hr;
  }
}

TEST(MalformedDer, EveryClassFailsCleanlyAndKeepsItsValue) {
  const CBlob& cert = TestCertificate();
  const CBlob& otherCert = OtherCertificate();
  // The first certificate supplies most of the valid encodings and the second most of the earlier
  // values, so that the two differ.
  const X509Ptr x = Parse(cert), y = Parse(otherCert);
  const CBlob name = Der(X509_get_issuer_name(x.get()), i2d_X509_NAME);
  const CBlob otherName = Der(X509_get_issuer_name(y.get()), i2d_X509_NAME);
  const CIssuerSerial is = IssuerSerialOf(cert), otherIs = IssuerSerialOf(otherCert);
  const CBlob hash = Digest(EVP_sha256(), cert);

  COtherCertID id(hash, CAlgorithmIdentifier(kOidSha256));
  id.put_issuerSerial(&is);
  // SHA-512 is chosen because its algorithm is written out, which puts that field among the bytes
  // to be damaged.
  ESS_SIGNING_CERT_V2* v2 = OSSL_ESS_signing_cert_v2_new_init(EVP_sha512(), x.get(), nullptr, 1);
  const CBlob v2Der = Der(v2, i2d_ESS_SIGNING_CERT_V2);
  ESS_SIGNING_CERT_V2_free(v2);
  ESS_SIGNING_CERT* v1 = OSSL_ESS_signing_cert_new_init(y.get(), nullptr, 1);
  const CBlob v1Der = Der(v1, i2d_ESS_SIGNING_CERT);
  ESS_SIGNING_CERT_free(v1);
  CAttribute attribute("1.2.840.113549.1.9.16.2.47");
  attribute.add(v2Der);
  CAttribute otherAttribute("1.2.840.113549.1.9.16.2.12");
  otherAttribute.add(v1Der);
  CCertificateValues values, otherValues;
  values.push_back(CCertificateValue(cert));
  otherValues.push_back(CCertificateValue(otherCert));

  // The arguments are the encoding to damage and then the value that must survive. If the two were
  // equal, an unwanted overwrite would go unnoticed.
  ExpectCleanFailures<CCertificateValue>("Certificate", cert, otherCert);
  ExpectCleanFailures<CCertificateValues>("CertificateValues", values.encode(), otherValues.encode());
  ExpectCleanFailures<CName>("Name", name, otherName);
  ExpectCleanFailures<CIssuerSerial>("IssuerSerial", is.encode(), otherIs.encode());
  ExpectCleanFailures<COtherCertID>("OtherCertID", id.encode(), COtherCertID(hash, CAlgorithmIdentifier(kOidSha1)).encode());
  ExpectCleanFailures<COtherHash>("OtherHash", id.get_otherCertHash().encode(), COtherHash(hash).encode());
  ExpectCleanFailures<CAttrSigningCertificateV2>("SigningCertificateV2", v2Der, CAttrSigningCertificateV2().encode());
  ExpectCleanFailures<CAttrSigningCertificate>("SigningCertificate", v1Der, CAttrSigningCertificate().encode());
  ExpectCleanFailures<CAttribute>("Attribute", attribute.encode(), otherAttribute.encode());
  ExpectCleanFailures<CGeneralNames>("GeneralNames", is.get_issuer().encode(), otherIs.get_issuer().encode());
  ExpectCleanFailures<CAlgorithmIdentifier>("AlgorithmIdentifier", CAlgorithmIdentifier(kOidSha256).encode(),
                                            CAlgorithmIdentifier(kOidSha1).encode());
  ExpectCleanFailures<CBigInteger>("INTEGER", is.get_serialNumber().encode(), otherIs.get_serialNumber().encode());
}

}  // namespace
