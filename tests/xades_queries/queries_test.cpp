// XadesGetSigningCertId, XadesGetSigningCertIdHashAlg and XadesGetCertificateValues on documents that XadesSign made
// with the GOST signers of the test PKI, and on signatures whose unsigned properties carry a time-stamp token and
// certificate values.
#include <xades.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CryptStringConverters.h"
#include "tessarin/asn1/CertificateValues.h"
#include "tessarin/tsp/TspClient.h"
#include "tests/ocsp_tsp/loopback.h"
#include "tests/platform_crypt32/pki.h"
#include "tests/xades_encrypt/machine.h"
#include "tests/xades_sign/signer.h"
#include "xades/UnsignedAttribute.h"

namespace {

using namespace tessarin::test;

std::vector<BYTE> DerOf(PCCERT_CONTEXT c) { return {c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded}; }

const BYTE* Bytes(const std::string& s) { return reinterpret_cast<const BYTE*>(s.data()); }
DWORD Size(const std::string& s) { return static_cast<DWORD>(s.size()); }

// Collects the returned array into vectors and frees it. An empty result can mean failure or
// nothing found, so a caller who has to tell them apart passes ok. The last error is cleared
// first, so a code read afterwards belongs to this call.
std::vector<std::vector<BYTE>> CertificateValues(const std::string& doc, const char* xpath = nullptr,
                                                 BOOL* ok = nullptr) {
  XADES_BLOB_ARRAY* array = nullptr;
  SetLastError(0);
  const BOOL result = XadesGetCertificateValues(xpath, Bytes(doc), Size(doc), &array);
  if (ok) *ok = result;
  std::vector<std::vector<BYTE>> out;
  // A refused call returns no array, so there is nothing to copy or free.
  if (!array) return out;
  for (DWORD i = 0; i < array->cBlob; ++i)
    out.emplace_back(array->rgBlob[i].pbData, array->rgBlob[i].pbData + array->rgBlob[i].cbData);
  XadesFreeBlobArray(array);
  return out;
}

class QueriesTest : public ::testing::Test {
 protected:
  // Imports the signers once for the suite, since Signed looks each one up in the My store before
  // it signs.
  static void SetUpTestSuite() {
    for (const char* family : kGostFamilies) ImportIntoMy(family, "signer");
  }
  // Signs the given document and returns the text. Feeding the result of one call into another
  // yields a document with two signatures, which the selection test below depends on.
  static std::string Signed(const std::string& family, DWORD form, const std::string& document = "<doc>data</doc>") {
    Cert signer(SignerInMy(family));
    SignCall call;
    call.type = form;
    call.signer = signer.ctx;
    SignResult result = Sign(call, document);
    EXPECT_TRUE(result.ok) << family << " 0x" << std::hex << result.error;
    return result.text;
  }
};

TEST_F(QueriesTest, SigningCertificateOfEachFamily) {
  const struct {
    const char* family;
    ALG_ID hash;
  } cases[] = {{"gost2001", 0x801E}, {"gost2012_256", 0x8021}, {"gost2012_512", 0x8022}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    Cert signer(LoadCert(c.family, "signer"));
    // The two forms reach the same hash by different routes, so each family is tried with both.
    for (DWORD form : {XADES_BES, XADES_XMLDSIG}) {
      const std::string doc = Signed(c.family, form);
      // With a SigningCertificateV2 (BES) its digest algorithm; without (XMLDSig) the KeyInfo key's family.
      EXPECT_EQ(XadesGetSigningCertIdHashAlg(nullptr, Bytes(doc), Size(doc)), c.hash) << form;

      // The address of a local blob is a value the library could not have produced. It tells a
      // call that left the pointer alone from one that set it to something else, null included.
      CRYPT_DATA_BLOB sentinel{};
      CRYPT_DATA_BLOB* certId = &sentinel;
      ASSERT_TRUE(XadesGetSigningCertId(nullptr, Bytes(doc), Size(doc), &certId)) << std::hex << GetLastError();
      if (form == XADES_XMLDSIG) {
        EXPECT_EQ(certId, &sentinel);  // no reference: the caller's value stays
      } else {
        ASSERT_NE(certId, &sentinel);
        // The blob begins with a CERT_ID structure, so its size is checked before the cast. The
        // issuer and serial number pointers inside are used only until the blob is freed.
        ASSERT_GE(certId->cbData, sizeof(CERT_ID));
        const CERT_ID* id = reinterpret_cast<const CERT_ID*>(certId->pbData);
        EXPECT_EQ(id->dwIdChoice, static_cast<DWORD>(CERT_ID_ISSUER_SERIAL_NUMBER));
        const CERT_INFO* info = signer->pCertInfo;
        EXPECT_EQ(std::vector<BYTE>(id->IssuerSerialNumber.Issuer.pbData,
                                    id->IssuerSerialNumber.Issuer.pbData + id->IssuerSerialNumber.Issuer.cbData),
                  std::vector<BYTE>(info->Issuer.pbData, info->Issuer.pbData + info->Issuer.cbData));
        // CERT_INFO keeps the serial number with its lowest byte first, so equality here also
        // checks the byte order of the returned number.
        EXPECT_EQ(std::vector<BYTE>(id->IssuerSerialNumber.SerialNumber.pbData,
                                    id->IssuerSerialNumber.SerialNumber.pbData +
                                        id->IssuerSerialNumber.SerialNumber.cbData),
                  std::vector<BYTE>(info->SerialNumber.pbData, info->SerialNumber.pbData + info->SerialNumber.cbData));
        // Freed only in this branch: in the other one certId still points to the local sentinel,
        // which the library did not allocate.
        XadesFreeBlob(certId);
      }
      // These documents have no unsigned properties, so the single value is the signer's
      // certificate from KeyInfo.
      const auto values = CertificateValues(doc);
      ASSERT_EQ(values.size(), 1u);
      EXPECT_EQ(values[0], DerOf(signer.ctx));
    }
  }
}

TEST_F(QueriesTest, ExactlyOneSignatureMustBeSelected) {
  const std::string once = Signed("gost2012_256", XADES_BES);
  // Signs the already signed document with another family, so that a query without an XPath meets
  // two signatures and the two can be told apart by their hash.
  const std::string twice = Signed("gost2012_512", XADES_BES, once);
  CRYPT_DATA_BLOB* certId = nullptr;
  // Starts as TRUE so that the FALSE expected below must have come from the call.
  BOOL ok = TRUE;
  SetLastError(0);
  EXPECT_FALSE(XadesGetSigningCertId(nullptr, Bytes(twice), Size(twice), &certId));
  EXPECT_EQ(XadesGetSigningCertIdHashAlg(nullptr, Bytes(twice), Size(twice)), 0u);
  EXPECT_TRUE(CertificateValues(twice, nullptr, &ok).empty());
  EXPECT_FALSE(ok);
  // An ambiguous selection fails without setting an error code. Callers therefore have to look at
  // the return value, because GetLastError alone would suggest success.
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(certId, nullptr);

  // The second signature alone (the one made by the 2012-512 signer, the later child of the root).
  const char* last = "(//*[local-name()='Signature'])[2]";
  // The parentheses in the expression make [2] count over the whole document instead of within
  // each parent. 0x8022 belongs to gost2012_512, while the first signature would have given
  // 0x8021.
  EXPECT_EQ(XadesGetSigningCertIdHashAlg(last, Bytes(twice), Size(twice)), 0x8022u);
  const std::string none = "<doc/>";
  // No signature is treated like two of them: the result is 0 and the last error stays 0.
  EXPECT_EQ(XadesGetSigningCertIdHashAlg(nullptr, Bytes(none), Size(none)), 0u);
  EXPECT_EQ(GetLastError(), 0u);
}

TEST_F(QueriesTest, RefusedArgumentsAndUnknownAlgorithms) {
  const std::string doc = Signed("gost2012_256", XADES_BES);
  CRYPT_DATA_BLOB* certId = nullptr;
  XADES_BLOB_ARRAY* array = nullptr;
  // The calls run while the table is being filled, and the loop below only reads the stored
  // results; the text names the case that fails.
  struct {
    const char* what;
    BOOL result;
  } refused[] = {
      {"no document", XadesGetSigningCertId(nullptr, nullptr, 0, &certId)},
      {"no CERT_ID output", XadesGetSigningCertId(nullptr, Bytes(doc), Size(doc), nullptr)},
      {"no certificates output", XadesGetCertificateValues(nullptr, Bytes(doc), Size(doc), nullptr)},
      {"no document for values", XadesGetCertificateValues(nullptr, nullptr, 0, &array)},
  };
  for (const auto& r : refused) EXPECT_FALSE(r.result) << r.what;
  SetLastError(0);
  // The return value 0 covers several outcomes, and the last error separates them: E_INVALIDARG
  // for a missing document, NTE_BAD_ALGID for an unknown digest method, 0 when not exactly one
  // signature is selected.
  EXPECT_EQ(XadesGetSigningCertIdHashAlg(nullptr, nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));

  // A reference whose digest method lies outside the GOST tables names no algorithm with an ALG_ID.
  std::string foreign = doc;
  // Looks for the first Algorithm attribute after the CertDigest start tag. If CertDigest is
  // missing, the inner search gives npos, the outer one then finds nothing either, and the
  // assertion stops the test.
  const size_t digest = foreign.find("Algorithm=", foreign.find("CertDigest>"));
  ASSERT_NE(digest, std::string::npos);
  // open is the first character of the attribute value. With the opening quote at 20 and the
  // closing one at 24, open is 21 and the three characters 21 to 23 are replaced, which leaves
  // both quotes in place.
  const size_t open = foreign.find('"', digest) + 1;
  foreign.replace(open, foreign.find('"', open) - open, "http://www.w3.org/2001/04/xmlenc#sha256");
  SetLastError(0);
  // The edit changes signed content, yet the expected error concerns only the algorithm: this
  // query reads the reference and does not verify the signature.
  EXPECT_EQ(XadesGetSigningCertIdHashAlg(nullptr, Bytes(foreign), Size(foreign)), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_ALGID));
}

std::string Base64(const std::vector<BYTE>& der) {
  CStringA text;
  // This format breaks the text into lines, so the values placed in the XML below also check that
  // line breaks inside Base64 are accepted.
  EXPECT_EQ(BinaryToStringA(der.data(), static_cast<DWORD>(der.size()), CRYPT_STRING_BASE64, text), S_OK);
  return text.str();
}

// A token of the loopback authority whose signer carries CertificateValues of the given certificates (none: the
// token as the authority sent it, without unsigned attributes).
std::vector<BYTE> TokenCarrying(const std::vector<std::vector<BYTE>>& certificates) {
  const Loopback& lb = Loopback::Get();
  Tessarin::PKI::TSP::Client::CRequest request;
  request.put_TSAAddress(lb.wideUrl("tsa", "/gost2012_256").c_str());
  request.put_DataHashAlg("1.2.643.7.1.1.2.2");
  // Arbitrary bytes that have nothing to do with any signature. The token is used only as a
  // carrier of certificates, so what it stamps does not matter to the test.
  const BYTE data[] = {1, 2, 3};
  request.AddData(data, sizeof data);
  const auto token = request.Send(false);
  // QueriedBytes hands the callback a buffer and a size, which fits the usual pattern of asking
  // for the length first and the bytes second.
  const std::vector<BYTE> der = QueriedBytes([&](BYTE* b, DWORD* cb) { token.Export(b, cb); });
  if (certificates.empty()) return der;

  // The token is opened as an ordinary CMS message, gets the attribute on its first signer and is
  // encoded again. The authority's signature does not cover unsigned attributes, so it need not be
  // asked for another token.
  HCRYPTMSG message = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr);
  EXPECT_TRUE(CryptMsgUpdate(message, der.data(), static_cast<DWORD>(der.size()), TRUE));
  Tessarin::ASN1::CCertificateValues values;
  for (const auto& c : certificates) values.push_back(Tessarin::ASN1::CCertificateValue(Tessarin::CBlob(c)));
  AddSingleValueUnsignedAttribute(message, 0, "1.2.840.113549.1.9.16.2.23", values.encode());
  const std::vector<BYTE> out = QueriedBytes([&](BYTE* b, DWORD* cb) {
    CryptMsgGetParam(message, CMSG_ENCODED_MESSAGE, 0, b, cb);
  });
  // Closed only after the encoding has been copied into out.
  CryptMsgClose(message);
  return out;
}

TEST_F(QueriesTest, CertificateValuesInKeyInfoTokenAndValuesOrder) {
  const Loopback& lb = Loopback::Get();
  const std::vector<BYTE> tsa = lb.cert("gost2012_256", "tsa").der();
  const std::vector<BYTE> ca = lb.cert("gost2012_256", "ca").der();
  const std::vector<BYTE> root = lb.cert("gost2012_256", "root").der();
  // The token carries tsa before ca, and the expected list repeats that order.
  const std::string token = Base64(TokenCarrying({tsa, ca}));
  const std::string plainToken = Base64(TokenCarrying({}));

  std::string doc = Signed("gost2012_256", XADES_BES);
  // Each piece tries one rule. The first stamp cannot be decoded, the second carries two
  // certificates, and the third has no unsigned attributes. In CertificateValues an empty entry
  // and an undecodable one stand between ca and root, and an OtherCertificate comes before a last
  // valid entry, which must not be reached.
  const std::string unsignedProperties =
      "<UnsignedProperties><UnsignedSignatureProperties>"
      "<SignatureTimeStamp><EncapsulatedTimeStamp>not base64 *</EncapsulatedTimeStamp>"
      "</SignatureTimeStamp>"
      "<SignatureTimeStamp><EncapsulatedTimeStamp>" + token + "</EncapsulatedTimeStamp>"
      "</SignatureTimeStamp>"
      "<SignatureTimeStamp><EncapsulatedTimeStamp>" + plainToken + "</EncapsulatedTimeStamp></SignatureTimeStamp>"
      "<CertificateValues><EncapsulatedX509Certificate>" + Base64(ca) +
      "</EncapsulatedX509Certificate><EncapsulatedX509Certificate/>"
      "<EncapsulatedX509Certificate>%%%</EncapsulatedX509Certificate>"
      "<EncapsulatedX509Certificate>" + Base64(root) + "</EncapsulatedX509Certificate>"
      "<OtherCertificate>" + Base64(tsa) + "</OtherCertificate>"
      "<EncapsulatedX509Certificate>" + Base64(tsa) + "</EncapsulatedX509Certificate>"
      "</CertificateValues></UnsignedSignatureProperties></UnsignedProperties>";
  const size_t end = doc.find("</QualifyingProperties>");
  ASSERT_NE(end, std::string::npos);
  // Inserted just before the end tag, the block becomes the last child of QualifyingProperties.
  // That element has no prefix, so the new elements, also without one, share its default
  // namespace.
  doc.insert(end, unsignedProperties);

  Cert signer(LoadCert("gost2012_256", "signer"));
  BOOL ok = FALSE;
  const auto values = CertificateValues(doc, nullptr, &ok);
  ASSERT_TRUE(ok) << std::hex << GetLastError();
  // KeyInfo; the token's values (the broken stamp passed over, the token without unsigned attributes adds
  // nothing); CertificateValues up to the first element of another name, without the empty and the undecodable
  // entries.
  const std::vector<std::vector<BYTE>> expected = {DerOf(signer.ctx), tsa, ca, ca, root};
  // Duplicates are kept: ca appears once from the token and once from CertificateValues. The five
  // entries are the signer, then tsa and ca from the token, then ca and root; the tsa entry after
  // OtherCertificate would have been a sixth.
  EXPECT_EQ(values, expected);
}

}  // namespace
