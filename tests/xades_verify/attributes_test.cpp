// The evidence attributes of a time-stamp token as the verification reads them: each of the four once, with one
// value, other attributes passed over, nothing appended unless every attribute was read.
#include <gtest/gtest.h>

#include <string>

#include "ades-core/SignerCertAttributes.h"
#include "ades-core/StampReferencedData.h"
#include "support/CryptStringConverters.h"
#include "tests/common/thrown_hresult.h"
#include "tests/xades_verify/documents.h"
#include "xades/UnsignedAttribute.h"

namespace tessarin::test {
namespace {

constexpr char kCertValues[] = "1.2.840.113549.1.9.16.2.23";

// The CMS message of the token of a signature time-stamp that the loopback authority made for a BES signature.
HCRYPTMSG NewToken() {
  InstallLoopbackPki(true);
  PCCERT_CONTEXT signer = InMy("gost2012_256", "signer");
  const std::string t = AddSignatureTimeStamp(Sign(kInvoice, XADES_BES, signer), "gost2012_256");
  CertFreeCertificateContext(signer);
  const size_t open = t.find('>', t.find("<EncapsulatedTimeStamp")) + 1;
  const std::string base64 = t.substr(open, t.find("</EncapsulatedTimeStamp>") - open);
  CStringA der;
  EXPECT_EQ(Base64ToBinaryA(base64.data(), static_cast<DWORD>(base64.size()), der), S_OK);
  HCRYPTMSG message = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr);
  EXPECT_TRUE(CryptMsgUpdate(message, reinterpret_cast<const BYTE*>(der.GetString()),
                             static_cast<DWORD>(der.GetLength()), TRUE));
  return message;
}

struct Collected {
  Tessarin::ASN1::COtherCertIDList certRefs;
  Tessarin::PKI::CAdES::CCompleteRevocationRefs revRefs;
  Tessarin::ASN1::CCertificateValues certValues;
  Tessarin::PKI::CAdES::CRevocationValues revValues;
  HRESULT Read(HCRYPTMSG token) {
    return ThrownHResult([&] { ExtractAttributes(token, 0, certRefs, revRefs, certValues, revValues); });
  }
};

TEST(TokenEvidence, EachAttributeIsReadOnce) {
  HCRYPTMSG token = NewToken();
  Collected first;
  ASSERT_EQ(first.Read(token), S_OK);
  // The authority's chain evidence: the certificates as values, the issuers as references, their revocation.
  EXPECT_FALSE(first.certValues.empty() || first.certRefs.empty() || first.revRefs.empty());

  // A counter-signature among the unsigned attributes is passed over.
  AddSingleValueUnsignedAttribute(token, 0, "1.2.840.113549.1.9.6", Tessarin::CBlob(
                                                                         reinterpret_cast<const BYTE*>("\x05\x00"), 2));
  Collected again;
  ASSERT_EQ(again.Read(token), S_OK);
  EXPECT_EQ(again.certValues.size(), first.certValues.size());
  EXPECT_EQ(again.certRefs.size(), first.certRefs.size());

  // A second certificate-values attribute: refused, and nothing is appended.
  CStringA buffer;
  const CRYPT_ATTRIBUTES* attrs = GetUnauthAttr(token, 0, buffer);
  const CRYPT_ATTRIBUTE* values = FindSingleAttribute(attrs, kCertValues);
  ASSERT_NE(values, nullptr);
  AddSingleValueUnsignedAttribute(token, 0, kCertValues,
                                  Tessarin::CBlob(values->rgValue[0].pbData, values->rgValue[0].cbData));
  Collected twice;
  EXPECT_EQ(twice.Read(token), CRYPT_E_BAD_MSG);
  EXPECT_TRUE(twice.certValues.empty() && twice.certRefs.empty() && twice.revRefs.empty());
  CryptMsgClose(token);
}

}  // namespace
}  // namespace tessarin::test
