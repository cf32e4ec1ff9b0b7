// The CMS and reference building blocks of the long-term forms: unsigned attributes added to a CMS signer (checked by the
// openssl command line), certificate values collected through nested time-stamp tokens, and the end certificate
// taken out of collected references and values.
#include <gtest/gtest.h>

#include <wincrypt.h>

#include <functional>
#include <string>
#include <vector>

#include "ades-core/CadesMsgGetSigningCertId.h"
#include "ades-core/SignerCertAttributes.h"
#include "support/Results.h"
#include "tests/common/test_env.h"
#include "tests/common/thrown_hresult.h"
#include "tests/platform_crypt32/pki.h"
#include "xades/EndCertificateRemoval.h"
#include "xades/TimestampDecoding.h"
#include "xades/UnsignedAttribute.h"

namespace {

using namespace tessarin::test;
using Tessarin::CBlob;
using Tessarin::ASN1::CAlgorithmIdentifier;
using Tessarin::ASN1::CCertificateValue;
using Tessarin::ASN1::CCertificateValues;
using Tessarin::ASN1::COtherCertID;

constexpr char kTokenOid[] = "1.2.840.113549.1.9.16.2.14";
constexpr char kCertificateValuesOid[] = "1.2.840.113549.1.9.16.2.23";

CBlob FileBlob(const std::string& family, const std::string& file) {
  std::vector<BYTE> bytes = ReadBytes(PkiFile(family, file));
  return CBlob(bytes);
}

// A CMS SignedData over a few bytes, made by the openssl command line with the rsa signer.
CBlob SignedMessage() {
  const auto dir = MakeTempDir("cms");
  WriteFile(dir / "data.txt", "payload");
  // -nodetach puts the payload inside the message, so a later verification needs no separate data
  // file, and -binary keeps openssl from converting line ends. The result has no unsigned
  // attributes, which the tests use as their starting point.
  const std::string command = "openssl cms -sign -binary -nodetach -outform DER -in " + (dir / "data.txt").string() +
                              " -signer " + PkiFile("rsa", "signer.pem").string() + " -inkey " +
                              PkiFile("rsa", "signer.key").string() + " -out " + (dir / "msg.der").string();
  EXPECT_EQ(RunCommand(command), 0);
  std::vector<BYTE> bytes = ReadBytes(dir / "msg.der");
  return CBlob(bytes);
}

// Holds a decoding handle for one complete message and closes it at the end of the scope.
// Attributes are added through h and become visible outside by asking for the encoding again, so
// Encoded has to be called after the last change.
struct Message {
  HCRYPTMSG h;
  explicit Message(const CBlob& der)
      : h(CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr)) {
    EXPECT_NE(h, nullptr);
    // TRUE marks this as the last piece: the whole message is handed over at once.
    EXPECT_TRUE(CryptMsgUpdate(h, der.pbData(), der.cbData(), TRUE));
  }
  ~Message() { CryptMsgClose(h); }
  CBlob Encoded() const {
    // The first call asks only for the size. The second may report fewer bytes than were reserved,
    // so the blob is cut to the final cb; leftover bytes would otherwise trail the DER.
    DWORD cb = 0;
    EXPECT_TRUE(CryptMsgGetParam(h, CMSG_ENCODED_MESSAGE, 0, nullptr, &cb));
    CBlob out(cb);
    EXPECT_TRUE(CryptMsgGetParam(h, CMSG_ENCODED_MESSAGE, 0, out.pbData(), &cb));
    out.resize_to(cb);
    return out;
  }
};

// The certificates are encoded in the order of the list, and the tests rely on that when they
// compare results by position.
CBlob ValuesOf(std::initializer_list<const char*> files, const std::string& family = "rsa") {
  CCertificateValues values;
  for (const char* f : files) values.push_back(CCertificateValue(FileBlob(family, f)));
  return values.encode();
}

// The certificates CadesMsgGetCertificateValuesImplEx finds in signer 0's unsigned attributes of a message.
std::vector<CBlob> CollectedCertificates(const CBlob& der) {
  // The message and the buffer given to GetUnauthAttr stay in scope until the collector has run,
  // since the attributes are read out of them.
  Message m(der);
  CStringA buffer;
  const CRYPT_ATTRIBUTES* attributes = GetUnauthAttr(m.h, 0, buffer);
  XADES_BLOB_ARRAY* array = nullptr;
  EXPECT_TRUE(CadesMsgGetCertificateValuesImplEx(attributes, &array));
  CAutoBlobArray held(array);
  std::vector<CBlob> out;
  for (DWORD i = 0; i < array->cBlob; ++i) out.emplace_back(array->rgBlob[i].pbData, array->rgBlob[i].cbData);
  return out;
}

// A new signed message whose signer carries the given unsigned attributes, added in order.
CBlob WithAttributes(const std::vector<std::pair<const char*, CBlob>>& attributes) {
  // Every call signs a fresh message, so attributes do not pile up between tests. Each pair
  // becomes an attribute of its own with one value, on signer 0, the only signer there is.
  Message m(SignedMessage());
  for (const auto& [oid, value] : attributes) AddSingleValueUnsignedAttribute(m.h, 0, oid, value);
  return m.Encoded();
}

TEST(UnsignedAttributes, AddedAttributeKeepsTheSignatureValidForOpenssl) {
  const CBlob der = WithAttributes({{kCertificateValuesOid, ValuesOf({"ca.cer", "root.cer"})}});
  const auto dir = MakeTempDir("verify");
  WriteFile(dir / "msg.der", std::string(reinterpret_cast<const char*>(der.pbData()), der.cbData()));
  std::string printed;
  // Unsigned attributes lie outside the signed data, so adding one must leave the signature
  // intact. -noverify skips only the check of the signer's certificate chain; the signature itself
  // is still verified.
  EXPECT_EQ(RunCommand("openssl cms -verify -noverify -inform DER -in " + (dir / "msg.der").string() +
                       " -out /dev/null 2>&1"), 0);
  // Printing the message shows that the attribute really is in the encoding and that openssl
  // recognizes its type, independently of the collector used below.
  ASSERT_EQ(RunCommand("openssl cms -cmsout -print -inform DER -in " + (dir / "msg.der").string(), &printed), 0);
  EXPECT_NE(printed.find("unsignedAttrs"), std::string::npos);
  EXPECT_NE(printed.find("id-smime-aa-ets-certValues"), std::string::npos);

  // Reads the certificates back out of the finished encoding: two went in as ca, root, and the
  // same two must come out in that order.
  const std::vector<CBlob> certificates = CollectedCertificates(der);
  ASSERT_EQ(certificates.size(), 2u);
  EXPECT_EQ(certificates[0], FileBlob("rsa", "ca.cer"));
  EXPECT_EQ(certificates[1], FileBlob("rsa", "root.cer"));
}

TEST(UnsignedAttributes, NestedTokensComeInAttributeOrder) {
  // The inner message stands in the place of a token although it is an ordinary signed message:
  // only its unsigned attributes matter to the collector. The walk enters it first and finds
  // tsa.cer, then goes on to the outer values and finds ca.cer, hence the expected order tsa, ca.
  const CBlob inner = WithAttributes({{kCertificateValuesOid, ValuesOf({"tsa.cer"})}});
  const CBlob outer = WithAttributes({{kTokenOid, inner}, {kCertificateValuesOid, ValuesOf({"ca.cer"})}});
  const std::vector<CBlob> certificates = CollectedCertificates(outer);
  ASSERT_EQ(certificates.size(), 2u);
  EXPECT_EQ(certificates[0], FileBlob("rsa", "tsa.cer"));
  EXPECT_EQ(certificates[1], FileBlob("rsa", "ca.cer"));
  // A token without unsigned attributes contributes nothing.
  EXPECT_EQ(CollectedCertificates(WithAttributes({{kTokenOid, SignedMessage()}})).size(), 0u);
}

TEST(UnsignedAttributes, MalformedAttributesAreRefused) {
  // Two values in one CertificateValues attribute.
  Message two(SignedMessage());
  CRYPT_ATTR_BLOB values[2];
  const CBlob v = ValuesOf({"ca.cer"});
  // Both entries point to the same well-formed value, so the only thing wrong with the attribute
  // is that it has two values. The structures take non-const pointers, which is why the constness
  // is cast away for data that is only input here.
  values[0] = values[1] = {v.cbData(), const_cast<BYTE*>(v.pbData())};
  CRYPT_ATTRIBUTE attribute{const_cast<char*>(kCertificateValuesOid), 2, values};
  CRYPT_ATTRIBUTES attributes{1, &attribute};
  XADES_BLOB_ARRAY* array = nullptr;
  EXPECT_EQ(ThrownHResult([&] { CadesMsgGetCertificateValuesImplEx(&attributes, &array); }), CRYPT_E_BAD_MSG);
  // The refusal comes as a thrown HRESULT and must leave the output pointer as it was, so a caller
  // has nothing to free.
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(ThrownHResult([&] { CadesMsgGetCertificateValuesImplEx(nullptr, &array); }), E_INVALIDARG);
  // The attributes passed here are the malformed ones, yet the expected code is E_INVALIDARG: the
  // missing output is noticed before the content is read.
  EXPECT_EQ(ThrownHResult([&] { CadesMsgGetCertificateValuesImplEx(&attributes, nullptr); }), E_INVALIDARG);
}

COtherCertID IdOf(const std::string& family, const char* file, const char* hashOid, bool withParameters = false) {
  CAlgorithmIdentifier algorithm(hashOid);
  // 05 00 is the DER encoding of NULL. Without the flag the parameters are absent altogether,
  // which gives two identifiers for the same certificate and hash that differ only in this field.
  if (withParameters) algorithm.put_parameters(CBlob(std::vector<BYTE>{0x05, 0x00}));
  COtherCertID id;
  GetOtherCertID(id, FileBlob(family, file), algorithm, true);
  return id;
}

TEST(EndCertificateRemoval, TheEndCertificateLeavesReferencesAndValues) {
  constexpr char kStreebog[] = "1.2.643.7.1.1.2.2";
  const std::string family = "gost2012_256";
  Tessarin::CDllList<COtherCertID> refs;
  for (const char* f : {"signer.cer", "ca.cer", "root.cer"}) refs.push_back(IdOf(family, f, kStreebog));
  // The end identifier as computed when signing may carry NULL parameters: they do not count.
  RemoveEndCertificateFromRefs(IdOf(family, "signer.cer", kStreebog, true), refs);
  // Three references went in and one was taken out. With the CA now in front, it was the signer's
  // reference that left, even though the identifier passed in had the extra NULL parameters.
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_TRUE(refs.front() == IdOf(family, "ca.cer", kStreebog));
  // The reference is already gone, and a second removal throws instead of passing quietly: callers
  // must pass a list that still contains the end certificate.
  EXPECT_EQ(ThrownHResult([&] { RemoveEndCertificateFromRefs(IdOf(family, "signer.cer", kStreebog), refs); }),
            E_UNEXPECTED);

  CCertificateValues values;
  // The signer stands in the middle this time, so taking out the first or the last entry would not
  // pass. These entries are whole certificates while the identifier holds a hash, so a match
  // depends on hashing with the identifier's algorithm.
  for (const char* f : {"ca.cer", "signer.cer", "root.cer"}) values.push_back(CCertificateValue(FileBlob(family, f)));
  RemoveEndCertificateFromCertValues(IdOf(family, "signer.cer", kStreebog), values);
  ASSERT_EQ(values.size(), 2u);
  // The neighbours keep their order and their exact bytes.
  EXPECT_EQ(values.front().encode(), FileBlob(family, "ca.cer"));
  EXPECT_EQ(values.back().encode(), FileBlob(family, "root.cer"));
  EXPECT_EQ(ThrownHResult([&] { RemoveEndCertificateFromCertValues(IdOf(family, "signer.cer", kStreebog), values); }),
            E_UNEXPECTED);
}

}  // namespace
