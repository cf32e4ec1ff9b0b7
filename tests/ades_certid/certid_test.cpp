// Signing-certificate identifiers: hashes, issuer and serial, matching, the CERT_ID blob, and the ESS attributes of
// CMS signers (time-stamp tokens made by the command line, and attribute sets built here).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ades-core/CadesMsgGetSigningCertId.h"
#include "ades-core/SignerCertAttributes.h"
#include "platform/atl/exceptions.h"
#include "tessarin/asn1/SigningCertificate.h"
#include "tessarin/base/Error.h"
#include "tests/common/test_env.h"
#include "tests/platform_crypt32/pki.h"

namespace {

using namespace tessarin::test;
using Tessarin::CBlob;
using namespace Tessarin::ASN1;

// Checks how certificates are identified by hash, issuer and serial, from single helpers up to the
// attributes of a signed message. Expected values come from outside the tested code where
// possible: hashes and time-stamp tokens are made by the openssl command, while attribute sets
// that it does not produce are assembled by ValuesFor and Attributes. Errors are compared through
// Thrown, which reduces both exception families of the libraries to an HRESULT. The tests need the
// certificate files of the PKI directory, and those that run openssl need the command, with its
// gost engine for the hash comparison.
constexpr HRESULT kBadFormat = HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);

CBlob CertDer(const std::string& family, const std::string& name) {
  const auto bytes = ReadBytes(PkiFile(family, name + ".cer"));
  return CBlob(bytes.data(), DWORD(bytes.size()));
}

std::string Hex(const CBlob& b) {
  std::string out;
  // Two digits and the terminating zero. The digits are lower case because the result is compared
  // with the output of openssl dgst.
  char two[3];
  for (DWORD i = 0; i < b.cbData(); ++i) {
    std::snprintf(two, sizeof two, "%02x", b.pbData()[i]);
    out += two;
  }
  return out;
}

// The HRESULT thrown by f, S_OK when nothing is thrown.
template <class F>
HRESULT Thrown(F f) {
  try {
    f();
  } catch (CException* e) {
    // These exceptions are thrown as pointers and the catcher must delete them, so the code is
    // read before Delete. The cast assumes that whatever f throws this way is a COleException.
    const HRESULT hr = static_cast<COleException*>(e)->m_sc;
    e->Delete();
    return hr;
  } catch (const Tessarin::CHResultException& e) {
    return e.hr;
  }
  return S_OK;
}

TEST(GetCertHash, AgreesWithTheCommandLine) {
  struct Case {
    const char* oid;
    const char* md;
    DWORD size;
  };
  // The size column is the digest length in bytes, checked apart from the value, so a wrong length
  // shows up even in the second pass, where no command runs.
  const Case cases[] = {{"1.2.643.2.2.9", "md_gost94", 32},
                        {"1.2.643.7.1.1.2.2", "md_gost12_256", 32},
                        {"1.2.643.7.1.1.2.3", "md_gost12_512", 64},
                        {"1.3.14.3.2.26", "sha1", 20}};
  const std::string file = PkiFile("gost2012_256", "signer.cer").string();
  // The second pass finds the hashes of the first one again, after another certificate's hash.
  std::vector<std::string> expected;
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.oid);
      CBlob hash;
      GetCertHash(hash, CertDer("gost2012_256", "signer"), c.oid);
      EXPECT_EQ(hash.cbData(), c.size);
      // The second pass compares with the values stored by the first and skips the command.
      if (pass == 1) {
        EXPECT_EQ(Hex(hash), expected[i]);
        continue;
      }
      std::string out;
      // With -r the command prints the hash, a space and then the file name, so the text before
      // the first space is the hash.
      const std::string command = "openssl dgst -engine gost -" + std::string(c.md) + " -r '" + file + "'";
      ASSERT_EQ(RunCommand(command + " 2>/dev/null", &out), 0);
      expected.push_back(out.substr(0, out.find(' ')));
      EXPECT_EQ(Hex(hash), expected[i]);
    }
    // Runs at the end of each pass, so the second pass starts after a different certificate was
    // hashed with the algorithm of cases[1]. A result that ignored the certificate would equal
    // expected[1] and fail here.
    CBlob other;
    GetCertHash(other, CertDer("gost2012_256", "revoked"), cases[1].oid);
    EXPECT_NE(Hex(other), expected[1]);
  }
  CBlob hash;
  // The OID names no known hash; the test asks only for some failure, not for a particular code.
  EXPECT_NE(Thrown([&] { GetCertHash(hash, CertDer("rsa", "signer"), "1.2.3.4"); }), S_OK);
}

TEST(CheckOtherCertID, MatchesHashAndWhenPresentIssuerAndSerial) {
  const CBlob signer = CertDer("gost2012_256", "signer"), other = CertDer("gost2012_256", "revoked");
  // Without issuer and serial the hash alone has to tell the two certificates apart; with them
  // both parts take part in the match.
  for (bool withIssuerSerial : {false, true}) {
    SCOPED_TRACE(withIssuerSerial);
    COtherCertID id;
    GetOtherCertID(id, signer, CAlgorithmIdentifier("1.2.643.7.1.1.2.2"), withIssuerSerial);
    EXPECT_EQ(id.get_issuerSerial() != nullptr, withIssuerSerial);
    EXPECT_TRUE(CheckOtherCertID(id, signer));
    EXPECT_FALSE(CheckOtherCertID(id, other));
  }
  // The same hash with another certificate's serial number does not match.
  COtherCertID id;
  GetOtherCertID(id, signer, CAlgorithmIdentifier("1.3.14.3.2.26"), true);
  CIssuerSerial foreign;
  GetIssuerSerial(foreign, other);
  // Keeps the signer's hash and takes only the issuer and serial from the other certificate, so a
  // check that stopped at the hash would wrongly succeed.
  COtherCertID mixed = id;
  mixed.put_issuerSerial(&foreign);
  EXPECT_FALSE(CheckOtherCertID(mixed, signer));
}

TEST(GetCertIDFromIssuerSerial, LaysOutTheIssuerAndTheReversedSerial) {
  Cert signer(LoadCert("gost2012_256", "signer"));
  CIssuerSerial issuerSerial;
  GetIssuerSerial(issuerSerial, CertDer("gost2012_256", "signer"));
  // A short serial whose two bytes differ, so that a reversal is visible: 01 02 goes in and 02 01
  // is expected in the blob, as CryptoAPI stores integers with the lowest byte first.
  const BYTE serial[] = {0x01, 0x02};
  CBigInteger number;
  number.put_value(CBlob(serial, 2));
  issuerSerial.put_serialNumber(number);

  CRYPT_DATA_BLOB* blob = nullptr;
  CadesMsgGetSigningCertIdNamespace::GetCertIDFromIssuerSerial(issuerSerial, &blob);
  ASSERT_NE(blob, nullptr);
  const auto* id = reinterpret_cast<const CERT_ID*>(blob->pbData);
  const DWORD cbIssuer = signer->pCertInfo->Issuer.cbData;
  // The blob is one block: the CERT_ID structure, then the issuer, then the serial. On a 64-bit
  // platform the structure takes 40 bytes: 4 for the choice, 4 of padding and two blobs of 16.
  EXPECT_EQ(blob->cbData, 40 + cbIssuer + 2);
  EXPECT_EQ(id->dwIdChoice, DWORD(CERT_ID_ISSUER_SERIAL_NUMBER));
  // The pointers inside the structure must lead into the same block, right behind it, and not to
  // separate memory.
  EXPECT_EQ(id->IssuerSerialNumber.Issuer.pbData, blob->pbData + 40);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(id->IssuerSerialNumber.Issuer.pbData), cbIssuer),
            std::string(reinterpret_cast<const char*>(signer->pCertInfo->Issuer.pbData), cbIssuer));
  ASSERT_EQ(id->IssuerSerialNumber.SerialNumber.cbData, 2u);
  EXPECT_EQ(id->IssuerSerialNumber.SerialNumber.pbData, blob->pbData + 40 + cbIssuer);
  EXPECT_EQ(id->IssuerSerialNumber.SerialNumber.pbData[0], 0x02);
  EXPECT_EQ(id->IssuerSerialNumber.SerialNumber.pbData[1], 0x01);
  // The block and the blob header are two allocations. Issuer and serial lie inside the block and
  // are not freed by themselves.
  free(blob->pbData);
  free(blob);

  // A CERT_ID has room for one issuer name, so two names and no name at all must both be refused
  // with the same code.
  CIssuerSerial two = issuerSerial;
  CGeneralNames names = two.get_issuer();
  names.push_back(names.front());
  two.put_issuer(names);
  EXPECT_EQ(Thrown([&] { CadesMsgGetSigningCertIdNamespace::GetCertIDFromIssuerSerial(two, &blob); }),
            CRYPT_E_ISSUER_SERIALNUMBER);
  CIssuerSerial none = issuerSerial;
  none.put_issuer(CGeneralNames());
  EXPECT_EQ(Thrown([&] { CadesMsgGetSigningCertIdNamespace::GetCertIDFromIssuerSerial(none, &blob); }),
            CRYPT_E_ISSUER_SERIALNUMBER);
}

// A time-stamp token of the RSA time-stamp authority with the ESS attribute of the given digest (sha1: the
// version 1 attribute, otherwise version 2).
std::vector<BYTE> MakeToken(const std::string& essDigest) {
  // The digest is part of the directory name, which keeps the files of the sha1 and sha256 tokens
  // apart.
  const auto d = MakeTempDir("ts-" + essDigest);
  const std::string dir = d.string(), f = PkiFile("rsa", "").string();
  WriteFile(d / "data.txt", "content to be stamped\n");
  // ess_cert_id_alg decides which version of the attribute the reply carries; the digest of the
  // signature stays sha256 in both cases.
  WriteFile(d / "tsa.cnf", "[tsa]\ndefault_tsa = t\n[t]\nserial = " + dir + "/serial\ncrypto_device = builtin\n" +
                               "signer_cert = " + f + "/tsa.pem\nsigner_key = " + f + "/tsa.key\n" +
                               "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\ndigests = sha256\n" +
                               "ess_cert_id_alg = " + essDigest + "\n");
  WriteFile(d / "serial", "01\n");
  // A failed command is recorded with EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  EXPECT_EQ(0, RunCommand("openssl ts -query -data '" + dir + "/data.txt' -sha256 -cert -out '" + dir +
                          "/req.tsq' 2>&1"));
  // With -token_out the command writes the bare token without the response around it, which is the
  // form CryptMsgUpdate is given.
  EXPECT_EQ(0, RunCommand("openssl ts -reply -config '" + dir + "/tsa.cnf' -queryfile '" + dir +
                          "/req.tsq' -token_out -out '" + dir + "/token.der' 2>&1"));
  const std::string bytes = ReadFile(d / "token.der");
  return std::vector<BYTE>(bytes.begin(), bytes.end());
}

// The command line writes the authority's hash without issuer and serial: the attribute identifies and checks the
// authority, but the identifier that requires issuer and serial is refused.
TEST(GetSignerCertId, TokensOfTheCommandLineIdentifyTheirAuthorityByHash) {
  const CBlob tsa = CertDer("rsa", "tsa"), signer = CertDer("rsa", "signer");
  struct Case {
    const char* ess;
    const char* hashOid;
  };
  for (const Case& c : {Case{"sha1", kOidSha1}, Case{"sha256", kOidSha256}}) {
    SCOPED_TRACE(c.ess);
    const std::vector<BYTE> token = MakeToken(c.ess);
    // The message type 0 leaves it to the decoder to read the type from the token itself.
    HCRYPTMSG msg = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr);
    // TRUE marks this as the last piece: the token is passed in one call, and the signer can be
    // queried only after that.
    ASSERT_TRUE(CryptMsgUpdate(msg, token.data(), DWORD(token.size()), TRUE));
    EXPECT_TRUE(Tessarin::PKI::CheckSignerCertId(msg, 0, tsa, TRUE));
    EXPECT_FALSE(Tessarin::PKI::CheckSignerCertId(msg, 0, signer, TRUE));
    COtherCertID id;
    EXPECT_EQ(Thrown([&] { GetSignerCertId(id, msg, 0); }), kBadFormat);

    CMSG_CMS_SIGNER_INFO* info = nullptr;
    CStringA buffer;
    ASSERT_EQ(GetEncodedSignerInfo(&msg, 0, buffer, &info), S_OK);
    auto found = std::string(c.ess) == "sha1" ? Tessarin::PKI::GetSignCertAttr(&info->AuthAttrs, false)
                                              : Tessarin::PKI::GetSignCertAttrV2(&info->AuthAttrs, false);
    ASSERT_NE(found, nullptr);
    // The version 1 attribute has no algorithm field, as its hash is SHA-1 by definition. The
    // SHA-1 OID expected here therefore has to be filled in when the entry is converted to a
    // COtherCertID.
    EXPECT_STREQ(found->get_otherCertHash().get_otherHash()->get_hashAlgorithm().get_algorithm(), c.hashOid);
    EXPECT_EQ(found->get_issuerSerial(), nullptr);
    EXPECT_TRUE(CheckOtherCertID(*found, tsa));
    CryptMsgClose(msg);
  }
  // A NULL message has to give FALSE; an exception would escape and fail the test.
  EXPECT_FALSE(Tessarin::PKI::CheckSignerCertId(nullptr, 0, tsa, TRUE));
}

// Attribute sets built here: each attribute's value encoded by the ASN.1 classes for the TSA certificate.
class Attributes {
 public:
  // With copies above 1 the attribute still occurs once but holds the same value several times.
  // Calling Add twice with one OID gives two attributes instead, which is a different malformed
  // set.
  void Add(const char* oid, const CBlob& value, int copies = 1) {
    values_.push_back(value);
    blobs_.push_back(std::vector<CRYPT_ATTR_BLOB>(copies, {values_.back().cbData(), values_.back().pbData()}));
    oids_.push_back(oid);
  }
  // Rebuilds the array on each call, so it can be called again after another Add. The result
  // points into this object and must not be used after the object is gone or has been changed.
  const CRYPT_ATTRIBUTES* get() {
    attrs_.clear();
    for (size_t i = 0; i < oids_.size(); ++i)
      attrs_.push_back({const_cast<char*>(oids_[i]), DWORD(blobs_[i].size()), blobs_[i].data()});
    set_ = {DWORD(attrs_.size()), attrs_.data()};
    return &set_;
  }

 private:
  std::vector<CBlob> values_;
  std::vector<std::vector<CRYPT_ATTR_BLOB>> blobs_;
  std::vector<const char*> oids_;
  std::vector<CRYPT_ATTRIBUTE> attrs_;
  CRYPT_ATTRIBUTES set_{};
};

struct EssValues {
  CBlob v1, other, v2, v1WithoutIssuerSerial;
};

EssValues ValuesFor(const CBlob& cert) {
  CIssuerSerial issuerSerial;
  GetIssuerSerial(issuerSerial, cert);
  CBlob sha1, sha256;
  GetCertHash(sha1, cert, kOidSha1);
  GetCertHash(sha256, cert, kOidSha256);
  EssValues v;
  CAttrSigningCertificate v1;
  CESSCertID entry;
  entry.put_certHash(sha1);
  v1.get_certs().push_back(entry);
  // Encoded before the issuer and serial are added, so this value has the hash only. The same
  // entry is then completed in place and encoded again as v1.
  v.v1WithoutIssuerSerial = v1.encode();
  v1.get_certs().front().put_issuerSerial(&issuerSerial);
  v.v1 = v1.encode();
  CAttrSigningCertificateV2 v2;
  // No hash algorithm is set on the entry: the version 2 attribute takes SHA-256 when none is
  // given, which fits the hash stored next.
  CESSCertIDv2 entry2;
  entry2.put_certHash(sha256);
  entry2.put_issuerSerial(&issuerSerial);
  v2.get_certs().push_back(entry2);
  v.v2 = v2.encode();
  CAttrOtherSigningCertificate other;
  COtherCertID otherId;
  GetOtherCertID(otherId, cert, CAlgorithmIdentifier(kOidSha256), true);
  other.get_certs().push_back(otherId);
  v.other = other.encode();
  return v;
}

constexpr char kV1[] = "1.2.840.113549.1.9.16.2.12", kOther[] = "1.2.840.113549.1.9.16.2.19",
               kV2[] = "1.2.840.113549.1.9.16.2.47";

TEST(GetSignerCertIdEx, AcceptsTheAllowedCombinationsOnly) {
  const CBlob tsa = CertDer("rsa", "tsa");
  const EssValues v = ValuesFor(tsa);
  struct Case {
    const char* name;
    bool v1, other, v2;
    HRESULT expected;
    const char* hashOid;  // of the identifier chosen
  };
  // V2 is accepted alone or with one of the other two attributes, and V1 only alone or with V2.
  // The hash OID shows the choice between V1 and V2, since their values are made with SHA-1 and
  // SHA-256: for V1 and V2 together SHA-256 is expected, so V2 wins.
  const Case cases[] = {
      {"V1 alone", true, false, false, S_OK, kOidSha1},
      {"V2 alone", false, false, true, S_OK, kOidSha256},
      {"V1 and V2", true, false, true, S_OK, kOidSha256},
      {"other and V2", false, true, true, S_OK, kOidSha256},
      {"other alone", false, true, false, kBadFormat, nullptr},
      {"V1 and other", true, true, false, kBadFormat, nullptr},
      {"all three", true, true, true, kBadFormat, nullptr},
      {"none", false, false, false, CRYPT_E_NOT_FOUND, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Attributes attrs;
    if (c.v1) attrs.Add(kV1, v.v1);
    if (c.other) attrs.Add(kOther, v.other);
    if (c.v2) attrs.Add(kV2, v.v2);
    COtherCertID id;
    // An empty set has a code of its own, so a caller can tell a signer without the attributes
    // from one with a forbidden combination.
    EXPECT_EQ(Thrown([&] { Tessarin::PKI::GetSignerCertIdEx(id, attrs.get()); }), c.expected);
    // Rows that expect a failure have no OID, and the identifier is not looked at after a throw.
    if (c.hashOid) {
      EXPECT_STREQ(id.get_otherCertHash().get_otherHash()->get_hashAlgorithm().get_algorithm(), c.hashOid);
      EXPECT_TRUE(CheckOtherCertID(id, tsa));
    }
  }
}

TEST(SignerAttributes, MalformedSetsThrowAndChecksFollowTheRequirement) {
  const CBlob tsa = CertDer("rsa", "tsa"), signer = CertDer("rsa", "signer");
  const EssValues v = ValuesFor(tsa);
  COtherCertID id;
  {
    // The same attribute listed twice is refused even though both values agree.
    Attributes twice;
    twice.Add(kV1, v.v1);
    twice.Add(kV1, v.v1);
    EXPECT_EQ(Thrown([&] { Tessarin::PKI::GetSignerCertIdEx(id, twice.get()); }), kBadFormat);
    // Here there is one attribute with two equal values, which is refused as well.
    Attributes twoValues;
    twoValues.Add(kV1, v.v1, 2);
    EXPECT_EQ(Thrown([&] { Tessarin::PKI::GetSignerCertIdEx(id, twoValues.get()); }), kBadFormat);
    Attributes noIssuerSerial;
    noIssuerSerial.Add(kV1, v.v1WithoutIssuerSerial);
    EXPECT_EQ(Thrown([&] { Tessarin::PKI::GetSignerCertIdEx(id, noIssuerSerial.get()); }), kBadFormat);
    // Checking does not require issuer and serial: the hash alone decides.
    EXPECT_TRUE(Tessarin::PKI::CheckSignerCertIdEx(noIssuerSerial.get(), tsa, TRUE));
  }
  Attributes none;
  // The last argument says whether an attribute is required: the same empty set passes with FALSE
  // and fails with TRUE.
  EXPECT_TRUE(Tessarin::PKI::CheckSignerCertIdEx(none.get(), tsa, FALSE));
  EXPECT_FALSE(Tessarin::PKI::CheckSignerCertIdEx(none.get(), tsa, TRUE));

  // With V1 and V2 both must match: a V1 of another certificate fails the check.
  Attributes mismatched;
  // The V2 value belongs to tsa and would pass alone, so the failure can come only from the V1
  // value of the other certificate.
  mismatched.Add(kV1, ValuesFor(signer).v1);
  mismatched.Add(kV2, v.v2);
  EXPECT_FALSE(Tessarin::PKI::CheckSignerCertIdEx(mismatched.get(), tsa, TRUE));
  // The counterpart with both values made for tsa shows that the pair itself is no reason to fail.
  Attributes both;
  both.Add(kV1, v.v1);
  both.Add(kV2, v.v2);
  EXPECT_TRUE(Tessarin::PKI::CheckSignerCertIdEx(both.get(), tsa, TRUE));
}

}  // namespace
