// The signature-layer pieces under XadesSign: KeyInfo of a template, the signer certificate a signature names, the
// signing-certificate reference read back from a signature, and the signer chain-policy verdict.
#include <gtest/gtest.h>

#include <libxml/tree.h>
#include <xmlsec/xmltree.h>

#include <string>

#include "ades-core/CadesMsgGetSigningCertId.h"
#include "support/CXMLDoc.h"
#include "platform/atl/exceptions.h"
#include "support/CryptStringConverters.h"
#include "support/Results.h"
#include "tests/common/test_env.h"
#include "tests/platform_crypt32/pki.h"
#include "tests/xades_encrypt/machine.h"
#include "xades/CXMLSecDSigCtxPtrEx.h"
#include "xades/KeyInfoCertificate.h"
#include "xades/SignedProperties.h"
#include "xades/SignerChainCheck.h"
#include "xades/XadesSignImpl.h"
#include "xades/XmlInit.h"

namespace tessarin::test {
namespace {

constexpr char kDs[] = "http://www.w3.org/2000/09/xmldsig#";
constexpr char kXades[] = "http://uri.etsi.org/01903/v1.3.2#";

// Takes the certificate as DER from the test PKI and returns its Base64 text, which the tests
// paste into X509Certificate elements.
std::string SignerBase64(const std::string& family = "gost2012_256") {
  const auto der = ReadBytes(PkiFile(family, "signer.cer"));
  CStringA text;
  BinaryToStringA(der.data(), static_cast<DWORD>(der.size()), CRYPT_STRING_BASE64, text);
  return text.str();
}

// Owns the parsed tree. The nodes that Signature() returns point into doc, so a Parsed must
// outlive every node taken from it.
struct Parsed {
  CXmlDoc doc;
  explicit Parsed(const std::string& xml) {
    // Called for each Parsed, so a test can run alone or in any order without a setup step of its
    // own.
    libxml2_init();
    // A failed import is only recorded here, because gtest's ASSERT macros cannot be used in a
    // constructor; the test then goes on with whatever doc holds.
    EXPECT_EQ(doc.Import(xml.data(), static_cast<DWORD>(xml.size())), S_OK);
  }
  // The n-th XMLDSig Signature element in document order.
  xmlNodePtr Signature(int n = 0) const {
    // Stays null when the document has n or fewer Signature elements. n is this method's own copy,
    // which Walk counts down by reference.
    xmlNodePtr found = nullptr;
    Walk(xmlDocGetRootElement(doc.document), n, found);
    return found;
  }
  // Depth-first search in document order. n and found are shared by all levels of the recursion: n
  // is the number of matches still to skip, and a set found ends the loops of the outer levels
  // too.
  static void Walk(xmlNodePtr node, int& n, xmlNodePtr& found) {
    for (; node && !found; node = node->next) {
      // The name test must come first, so that n drops only on a Signature element. With n = 1 and
      // two sibling signatures, the first compares 1 with 0, leaves n at 0 and is passed over; the
      // second compares 0 with 0 and is taken.
      if (xmlSecCheckNodeName(node, reinterpret_cast<const xmlChar*>("Signature"),
                              reinterpret_cast<const xmlChar*>(kDs)) && n-- == 0) {
        found = node;
        return;
      }
      // Children come before the next sibling, so a signature nested in another one is counted
      // before those that follow the outer one.
      Walk(node->children, n, found);
    }
  }
  std::string Text() const {
    CStringA out;
    doc.Export(out);
    return out.str();
  }
};

// A null certificate gives false, so callers can compare the result directly with whether a
// certificate was expected.
bool IsSigner(PCCERT_CONTEXT cert, const std::string& family = "gost2012_256") {
  Cert expected(LoadCert(family, "signer"));
  return cert && CertCompareCertificate(X509_ASN_ENCODING, cert->pCertInfo, expected->pCertInfo);
}

// The ds prefix is not declared here, so the result must be placed inside an element that declares
// it. The argument lands after SignatureValue and may be any markup, such as a ds:Object, or
// nothing.
std::string Sig(const std::string& keyInfo) {
  return "<ds:Signature><ds:SignedInfo/><ds:SignatureValue/>" + keyInfo + "</ds:Signature>";
}

// Fixes which shapes are read. An X509IssuerSerial ahead of the certificate inside X509Data does
// no harm, but a KeyName ahead of X509Data makes the lookup fail although a good certificate
// follows. A KeyInfo inside ds:Object does not count as the signature's own.
TEST(SigningCertFromKeyInfo, FormsOfKeyInfo) {
  const std::string cert = SignerBase64();
  std::string spaced = cert;
  // Each insertion adds 4 characters and the position moves by 20, so breaks come at 10, 30, 50
  // and so on with 16 characters of the encoded text between them. The first one falls inside a
  // Base64 group of four, so the decoder has to skip white space there too.
  for (size_t at = 10; at < spaced.size(); at += 20) spaced.insert(at, "\r\n  ");
  const struct {
    const char* name;
    std::string keyInfo;
    bool found;
  } cases[] = {
      {"X509Certificate", "<ds:KeyInfo><ds:X509Data><ds:X509Certificate>" + cert + "</ds:X509Certificate></ds:X509Data></ds:KeyInfo>", true},
      {"after X509IssuerSerial", "<ds:KeyInfo><ds:X509Data><ds:X509IssuerSerial/><ds:X509Certificate>" + cert +
           "</ds:X509Certificate></ds:X509Data></ds:KeyInfo>", true},
      {"white space in the Base64", "<ds:KeyInfo><ds:X509Data><ds:X509Certificate>" + spaced +
           "</ds:X509Certificate></ds:X509Data></ds:KeyInfo>", true},
      {"KeyName first", "<ds:KeyInfo><ds:KeyName>k</ds:KeyName><ds:X509Data><ds:X509Certificate>" + cert +
           "</ds:X509Certificate></ds:X509Data></ds:KeyInfo>", false},
      {"X509Data without certificate", "<ds:KeyInfo><ds:X509Data/></ds:KeyInfo>", false},
      {"empty KeyInfo", "<ds:KeyInfo> </ds:KeyInfo>", false},
      {"Base64 that is no certificate", "<ds:KeyInfo><ds:X509Data><ds:X509Certificate>AAECAwQF</ds:X509Certificate>"
           "</ds:X509Data></ds:KeyInfo>", false},
      {"KeyInfo only below the Signature's children", "<ds:Object><ds:KeyInfo><ds:X509Data><ds:X509Certificate>" +
           cert + "</ds:X509Certificate></ds:X509Data></ds:KeyInfo></ds:Object>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p("<Doc xmlns:ds='" + std::string(kDs) + "'>" + Sig(c.keyInfo) + "</Doc>");
    // Starts null, so a refused case that leaves it alone makes IsSigner return false, which is
    // what the row expects.
    PCCERT_CONTEXT out = nullptr;
    const HRESULT hr = GetSigningCertFromKeyInfo(p.doc, CXMLSignatureNodePtrEx(p.Signature()), &out);
    EXPECT_EQ(SUCCEEDED(hr), c.found) << std::hex << hr;
    EXPECT_EQ(IsSigner(out), c.found);
    CertFreeCertificateContext(out);
  }
}

// A signature without KeyInfo never takes the certificate of the signature that follows it.
TEST(SigningCertFromKeyInfo, ASignatureWithoutKeyInfoTakesNoLaterSiblingsCertificate) {
  // Only the second signature carries a certificate, so a search that runs on past the first
  // signature's end would find it and be caught.
  Parsed p("<Doc xmlns:ds='" + std::string(kDs) + "'>" + Sig("") +
           Sig("<ds:KeyInfo><ds:X509Data><ds:X509Certificate>" + SignerBase64() +
               "</ds:X509Certificate></ds:X509Data></ds:KeyInfo>") + "</Doc>");
  PCCERT_CONTEXT first = nullptr, second = nullptr;
  EXPECT_EQ(GetSigningCertFromKeyInfo(p.doc, CXMLSignatureNodePtrEx(p.Signature(0)), &first), kXmlDsigError);
  EXPECT_EQ(first, nullptr);
  // The same document must give the certificate for index 1, which shows that the refusal above is
  // not caused by unreadable data.
  EXPECT_EQ(GetSigningCertFromKeyInfo(p.doc, CXMLSignatureNodePtrEx(p.Signature(1)), &second), S_OK);
  EXPECT_TRUE(IsSigner(second));
  CertFreeCertificateContext(second);
}

TEST(SignatureNode, OnlyElementsNamedSignatureAreAccepted) {
  // Written without blanks between the elements, so the root's children are exactly the Signature,
  // the comment and Other, and the next pointers below reach them without meeting text nodes.
  Parsed p("<Doc><Signature xmlns='urn:other'/><!-- c --><Other/></Doc>");
  xmlNodePtr root = xmlDocGetRootElement(p.doc.document);
  EXPECT_NO_THROW(CXMLSignatureNodePtrEx{root->children});  // any namespace
  for (xmlNodePtr node : {root->children->next, root->children->next->next, static_cast<xmlNodePtr>(nullptr)}) {
    // The exception is thrown as a pointer, in the MFC manner, and its code has to be checked, so
    // a plain EXPECT_THROW would not be enough.
    try {
      CXMLSignatureNodePtrEx signature(node);
      ADD_FAILURE() << "accepted";
    } catch (COleException* e) {
      EXPECT_EQ(e->m_sc, E_INVALIDARG);
      // Whoever catches an MFC exception by pointer has to release it.
      e->Delete();
    }
  }
}

// AddKeyInfoNode succeeds in every row; what differs is whether X509Data is put in. Spaces and
// line breaks count as an empty KeyInfo, while a tab counts as content and is left alone. The
// parser turns the CR LF of the second row into a single LF.
TEST(SignatureNode, KeyInfoIsAddedOnlyWhereItHoldsNothing) {
  const struct {
    const char* name;
    std::string keyInfo;
    bool x509DataAdded;
  } cases[] = {
      {"no KeyInfo", "", true},
      {"blanks and line breaks", "<ds:KeyInfo> \r\n </ds:KeyInfo>", true},
      {"a tab", "<ds:KeyInfo>\t</ds:KeyInfo>", false},
      {"a KeyName", "<ds:KeyInfo><ds:KeyName>k</ds:KeyName></ds:KeyInfo>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p("<Doc xmlns:ds='" + std::string(kDs) + "'>" + Sig(c.keyInfo) + "</Doc>");
    CXMLSignatureNodePtrEx signature(p.Signature());
    ASSERT_EQ(signature.AddKeyInfoNode(), S_OK);
    // Looked up afresh in the tree, so the test sees what the document really holds after the
    // call.
    xmlNodePtr keyInfo = xmlSecFindChild(p.Signature(), xmlSecNodeKeyInfo, xmlSecDSigNs);
    ASSERT_NE(keyInfo, nullptr);
    // Right after SignatureValue.
    xmlNodePtr previous = keyInfo->prev;
    while (previous && previous->type != XML_ELEMENT_NODE) previous = previous->prev;
    EXPECT_TRUE(xmlSecCheckNodeName(previous, xmlSecNodeSignatureValue, xmlSecDSigNs));
    EXPECT_EQ(xmlSecFindChild(keyInfo, xmlSecNodeX509Data, xmlSecDSigNs) != nullptr, c.x509DataAdded);
  }
}

// Signs real documents once per test and then edits their text, so the readers are tried on the
// markup that the signing code writes.
class SignedSignature : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // SignBes looks its signer up in the My store, so both families must be there before the first
    // test of the suite signs.
    for (const char* family : {"gost2012_256", "gost2012_512"}) ImportIntoMy(family, "signer");
  }
  // An enveloped BES signature of the family's signer.
  static std::string SignBes(const std::string& family) {
    Store my(CertOpenSystemStoreW(0, u"My"));
    Cert file(LoadCert(family, "signer"));
    // The certificate from the file serves only as the search key. The context handed to the
    // signing call is the one found in the store.
    Cert signer(CertFindCertificateInStore(my.h, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, file.ctx, nullptr));
    XADES_SIGN_PARA para{sizeof para, XADES_BES, signer.ctx};
    // Holds a pointer to para, which therefore has to live until XadesSignImpl returns.
    XML_SIGN_PARA signPara{sizeof signPara, &para};
    const std::string doc = "<Doc><Data>1</Data></Doc>";
    CRYPT_DATA_BLOB* blob = nullptr;
    EXPECT_TRUE(XadesSignImpl(&signPara, nullptr, FALSE, reinterpret_cast<const BYTE*>(doc.data()),
                              static_cast<DWORD>(doc.size()), &blob));
    // Copied by length before the blob is freed, since the returned string must not depend on the
    // blob's memory.
    std::string text(reinterpret_cast<const char*>(blob->pbData), blob->cbData);
    FreeBlob(blob);
    return text;
  }
  // Builds the reference from the certificate file and a hash OID, without looking at the
  // signature, so it can serve as the expected value for what is read back.
  static Tessarin::ASN1::COtherCertID Expected(const std::string& family, const char* hashOid) {
    const auto der = ReadBytes(PkiFile(family, "signer.cer"));
    Tessarin::ASN1::COtherCertID id;
    GetOtherCertID(id, Tessarin::CBlob(der), Tessarin::ASN1::CAlgorithmIdentifier(hashOid), true);
    return id;
  }
};

// Changes the first occurrence only. A missing text is reported as a failure, so a change in the
// written markup cannot turn an edited case into an unedited one unnoticed.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Returns the first stretch from open to close with both markers included, or an empty string if
// either is missing. For "a<x>1</x>b" with "<x>" and "</x>", from is 1 and to is 5, so 5 + 4 - 1 =
// 8 characters give "<x>1</x>".
std::string Between(const std::string& text, const std::string& open, const std::string& close) {
  const size_t from = text.find(open);
  const size_t to = text.find(close, from);
  return from == std::string::npos || to == std::string::npos ? "" : text.substr(from, to + close.size() - from);
}

TEST_F(SignedSignature, SigningCertificateReferenceReadsBackAsWritten) {
  // The hash follows the signer's key: the 256 family must come back with 1.2.643.7.1.1.2.2 and
  // the 512 family with 1.2.643.7.1.1.2.3.
  for (auto [family, oid] : {std::pair{"gost2012_256", "1.2.643.7.1.1.2.2"}, {"gost2012_512", "1.2.643.7.1.1.2.3"}}) {
    SCOPED_TRACE(family);
    Parsed p(SignBes(family));
    Tessarin::ASN1::COtherCertID read;
    ASSERT_EQ(ExtractSigningCertificateReference(p.Signature(), read), S_OK);
    EXPECT_TRUE(read == Expected(family, oid));
  }
}

TEST_F(SignedSignature, VersionOneAndMalformedReferences) {
  const std::string signed256 = SignBes("gost2012_256");
  const std::string issuerSerialV2 = Between(signed256, "<IssuerSerialV2>", "</IssuerSerialV2>");
  // Declares no ds prefix and relies on the declaration in scope where it is inserted.
  const std::string issuerSerialV1 = "<IssuerSerial><ds:X509IssuerName>CN=x</ds:X509IssuerName>"
                                     "<ds:X509SerialNumber>1</ds:X509SerialNumber></IssuerSerial>";
  {
    SCOPED_TRACE("IssuerSerial beside IssuerSerialV2: the hash alone");
    Parsed p(Replace(signed256, issuerSerialV2, issuerSerialV1 + issuerSerialV2));
    Tessarin::ASN1::COtherCertID read;
    ASSERT_EQ(ExtractSigningCertificateReference(p.Signature(), read), S_OK);
    EXPECT_EQ(read.get_issuerSerial(), nullptr);
  }
  {
    SCOPED_TRACE("version 1 with a digest outside the GOST table: no hash OID");
    // The closing tag needs a second replacement, because the text searched for here does not
    // match it and the XML would no longer parse.
    std::string v1 = Replace(signed256, "<SigningCertificateV2>", "<SigningCertificate>");
    v1 = Replace(v1, "</SigningCertificateV2>", "</SigningCertificate>");
    // Including xmlns:ds in the marker selects a DigestMethod that declares the prefix itself and
    // passes over any written without it.
    const std::string method = Between(v1, "<ds:DigestMethod xmlns:ds", "/>");
    v1 = Replace(v1, method, "<ds:DigestMethod xmlns:ds=\"" + std::string(kDs) +
                                 "\" Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>");
    Parsed p(v1);
    Tessarin::ASN1::COtherCertID read;
    ASSERT_EQ(ExtractSigningCertificateReference(p.Signature(), read), S_OK);
    // An unknown digest method does not make reading fail: the issuer and serial are still
    // returned. The digest value was not touched, yet the result must differ from the full
    // reference.
    EXPECT_NE(read.get_issuerSerial(), nullptr);
    EXPECT_FALSE(read == Expected("gost2012_256", "1.2.643.7.1.1.2.2"));
  }
  const std::string digestValue = Between(signed256, "<ds:DigestValue xmlns:ds", "</ds:DigestValue>");
  const struct {
    const char* name;
    std::string from, to;
    HRESULT hr;
  } refused[] = {
      {"no Cert", "<Cert>", "<Other>", kXmlDsigError},
      {"DigestValue without text", digestValue, "<ds:DigestValue xmlns:ds=\"" + std::string(kDs) + "\"/>",
       kXmlDsigError},
      {"IssuerSerialV2 without text", issuerSerialV2, "<IssuerSerialV2/>", kXmlDsigError},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    std::string text = Replace(signed256, c.from, c.to);
    // A row holds one replacement, but renaming Cert takes two. The name is wrapped in std::string
    // so that the text is compared, not the pointers.
    if (std::string(c.name) == "no Cert") text = Replace(text, "</Cert>", "</Other>");
    Parsed p(text);
    Tessarin::ASN1::COtherCertID read;
    EXPECT_EQ(ExtractSigningCertificateReference(p.Signature(), read), c.hr);
  }
}

// Without KeyInfo the signer is the CertificateValues certificate that the signing-certificate reference names.
TEST_F(SignedSignature, SignerFromCertificateValues) {
  const std::string signed256 = SignBes("gost2012_256");
  const std::string keyInfo = Between(signed256, "<ds:KeyInfo>", "</ds:KeyInfo>");
  std::string values;
  // The CA certificate comes first, so code that simply took the first value would return the
  // wrong one and fail the test.
  for (const char* name : {"ca.cer", "signer.cer"}) {
    const std::string cert = ReadFile(PkiFile("gost2012_256", name));
    CStringA text;
    BinaryToStringA(reinterpret_cast<const BYTE*>(cert.data()), static_cast<DWORD>(cert.size()), CRYPT_STRING_BASE64,
                    text);
    values += "<EncapsulatedX509Certificate>" + text.str() + "</EncapsulatedX509Certificate>";
  }
  // KeyInfo is removed so that only CertificateValues can supply the signer. The unsigned
  // properties go in as the next sibling of SignedProperties.
  const std::string withValues =
      Replace(Replace(signed256, keyInfo, ""), "</SignedProperties>",
              "</SignedProperties><UnsignedProperties><UnsignedSignatureProperties><CertificateValues>" + values +
                  "</CertificateValues></UnsignedSignatureProperties></UnsignedProperties>");
  Parsed p(withValues);
  PCCERT_CONTEXT found = nullptr;
  ASSERT_EQ(GetOneSignatureSigningCertificate(p.Signature(), p.doc, found), S_OK);
  EXPECT_TRUE(IsSigner(found));
  CertFreeCertificateContext(found);

  // Without a signing-certificate reference nothing matches.
  const std::string signingCertificate = Between(withValues, "<SigningCertificateV2>", "</SigningCertificateV2>");
  // Both certificates are still in the document; only the reference is gone, so the lookup must
  // refuse instead of guessing.
  Parsed unreferenced(Replace(withValues, signingCertificate, ""));
  PCCERT_CONTEXT none = nullptr;
  EXPECT_EQ(GetOneSignatureSigningCertificate(unreferenced.Signature(), unreferenced.doc, none), kXmlDsigError);
  EXPECT_EQ(none, nullptr);
}

// A document that cannot be written out (here: an encoding without converter) is a failure, not an empty result.
TEST(SignedDocument, ADocumentThatCannotBeWrittenOutFails) {
  Parsed p("<Doc>text</Doc>");
  CRYPT_DATA_BLOB* out = nullptr;
  // The same document is exported successfully first, so the later failure can come only from the
  // encoding.
  ASSERT_EQ(ExportSigned(p.doc, &out), S_OK);
  EXPECT_NE(std::string(reinterpret_cast<const char*>(out->pbData), out->cbData).find("<Doc>text</Doc>"), std::string::npos);
  FreeBlob(out);
  // Cleared after the free, so that the last check tests the failing export and not a stale
  // pointer.
  out = nullptr;
  // libxml2 frees the encoding together with the document, so it must be a string from libxml2's
  // own allocator.
  p.doc.document->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>("no-such-encoding"));
  EXPECT_EQ(ExportSigned(p.doc, &out), kXmlDsigError);
  EXPECT_EQ(out, nullptr);
}

TEST(SignerChainPolicy, EveryNonZeroVerdictIsARefusal) {
  EXPECT_EQ(ChainPolicyStatusResult(0), S_OK);
  // A value that is already a failing HRESULT passes through unchanged.
  EXPECT_EQ(ChainPolicyStatusResult(static_cast<DWORD>(CERT_E_UNTRUSTEDROOT)), CERT_E_UNTRUSTEDROOT);
  // A Win32 code from a provider is no success.
  EXPECT_EQ(ChainPolicyStatusResult(ERROR_ACCESS_DENIED), static_cast<HRESULT>(0x80070005u));
  // Taken as an HRESULT as it stands, 0x10B has a clear sign bit and would pass as success, so it
  // must be turned into a failing code.
  EXPECT_TRUE(FAILED(ChainPolicyStatusResult(0x10B)));
}

}  // namespace
}  // namespace tessarin::test
