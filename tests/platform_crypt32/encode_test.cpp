// CryptEncodeObject / CryptDecodeObject against OpenSSL's encoding of the same values, OID information and
// certificate hashing.
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/x509.h>

#include <cstring>

#include "tests/common/test_env.h"
#include "tests/platform_crypt32/pki.h"

using namespace tessarin::test;

namespace {

// Runs values through CryptEncodeObject and CryptDecodeObject and compares the results with fixed
// DER bytes, with OpenSSL's encoding or with the original value. Encode and Decode wrap the
// two-call size convention and report failure as an empty vector, leaving the reason in
// GetLastError. A decoded structure lies at the start of the returned buffer and is viewed through
// As, so that buffer must outlive the view and any shallow copy of the structure. Other tests
// cover OID lookup, certificate hashing and a CMS signature made by the openssl command.
std::vector<BYTE> Encode(LPCSTR type, const void* value) {
  DWORD cb = 0;
  if (!CryptEncodeObject(X509_ASN_ENCODING, type, value, nullptr, &cb)) return {};
  std::vector<BYTE> out(cb);
  EXPECT_TRUE(CryptEncodeObject(X509_ASN_ENCODING, type, value, out.data(), &cb));
  out.resize(cb);
  return out;
}

// Asks for the size, then decodes into a buffer of that size. The pointers in the decoded
// structure refer to the same buffer, so keep the returned vector itself: a copy would still point
// into the first one. Nothing is trimmed afterwards, so tests that compare the vector's size also
// check the size reported by the first call.
std::vector<BYTE> Decode(LPCSTR type, const std::vector<BYTE>& der) {
  DWORD cb = 0;
  if (!CryptDecodeObject(X509_ASN_ENCODING, type, der.data(), DWORD(der.size()), 0, nullptr, &cb)) return {};
  std::vector<BYTE> out(cb);
  EXPECT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, type, der.data(), DWORD(der.size()), 0, out.data(), &cb));
  return out;
}

// Views the start of the buffer as a T without checking its size, so callers first make sure that
// decoding gave a non-empty result. The reference is valid only as long as the vector.
template <typename T>
const T& As(const std::vector<BYTE>& v) {
  return *reinterpret_cast<const T*>(v.data());
}

// Returns a pointer into the context, or null when the extension is absent. Value reads through
// the pointer without a check, so the two are combined only for extensions the test certificates
// carry.
const CERT_EXTENSION* Ext(PCCERT_CONTEXT c, const char* oid) {
  return CertFindExtension(oid, c->pCertInfo->cExtension, c->pCertInfo->rgExtension);
}

std::vector<BYTE> Value(const CERT_EXTENSION* e) { return std::vector<BYTE>(e->Value.pbData, e->Value.pbData + e->Value.cbData); }

// The certificate serial (little-endian, as in CERT_INFO) encodes to the DER INTEGER of the certificate.
TEST(Encode, SerialNumbersMatchTheCertificates) {
  for (const auto& family : kFamilies) {
    for (const char* name : {"root", "signer"}) {
      Cert c(LoadCert(family, name));
      const auto der = ReadBytes(PkiFile(family, std::string(name) + ".cer"));
      const unsigned char* p = der.data();
      X509* x = d2i_X509(nullptr, &p, long(der.size()));
      unsigned char* serial = nullptr;
      // With a null output pointer OpenSSL allocates the encoding, which is released with
      // OPENSSL_free after the comparison.
      const int n = i2d_ASN1_INTEGER(X509_get0_serialNumber(x), &serial);
      EXPECT_EQ(Encode(X509_MULTI_BYTE_INTEGER, &c->pCertInfo->SerialNumber), std::vector<BYTE>(serial, serial + n));
      OPENSSL_free(serial);
      X509_free(x);
    }
  }
}

TEST(Encode, IntegersBothWays) {
  struct Case {
    std::vector<BYTE> le;  // CRYPT_INTEGER_BLOB
    std::vector<BYTE> der;
  };
  // The blobs are little-endian and the DER content is big-endian. 80 00 is +128, and its zero
  // octet has to stay: without it the content 80 would read as -128.
  const Case cases[] = {
      {{0x00}, {0x02, 0x01, 0x00}},
      {{0x7F}, {0x02, 0x01, 0x7F}},
      {{0x80, 0x00}, {0x02, 0x02, 0x00, 0x80}},
      {{0xFF}, {0x02, 0x01, 0xFF}},               // -1: multi-byte integers are signed
      {{0x00, 0x01, 0x00, 0x00}, {0x02, 0x02, 0x01, 0x00}},  // redundant high bytes dropped
  };
  for (const Case& k : cases) {
    CRYPT_INTEGER_BLOB in{DWORD(k.le.size()), const_cast<BYTE*>(k.le.data())};
    EXPECT_EQ(Encode(X509_MULTI_BYTE_INTEGER, &in), k.der);
    const auto out = Decode(X509_MULTI_BYTE_INTEGER, k.der);
    ASSERT_FALSE(out.empty());
    const auto& blob = As<CRYPT_INTEGER_BLOB>(out);
    CRYPT_INTEGER_BLOB decoded = blob;
    // Compares values rather than lengths. The last case decodes to 00 01 while the input was 00
    // 01 00 00, and the comparison ignores such redundant high bytes.
    EXPECT_TRUE(CertCompareIntegerBlob(&decoded, &in));
  }
  CRYPT_INTEGER_BLOB big{1, const_cast<BYTE*>(std::vector<BYTE>{0x80}.data())};
  BYTE b80 = 0x80;
  big.pbData = &b80;
  // The unsigned type puts a zero octet before a set top bit, so 80 stays 128. The signed type
  // above leaves FF as it is, meaning -1.
  EXPECT_EQ(Encode(X509_MULTI_BYTE_UINT, &big), (std::vector<BYTE>{0x02, 0x02, 0x00, 0x80}));
  // The values sit around the points where the encoding grows: 127 fits one octet, 128 needs 00
  // 80, -129 needs FF 7F, and INT32_MIN fills all four octets.
  for (const int32_t v : {0, 1, -1, 127, 128, -129, 0x12345678, INT32_MIN}) {
    const auto der = Encode(X509_INTEGER, &v);
    const auto out = Decode(X509_INTEGER, der);
    ASSERT_EQ(out.size(), sizeof(int32_t));
    EXPECT_EQ(As<int32_t>(out), v);
  }
  // An INTEGER that does not fit a LONG, and the wrong tag.
  EXPECT_TRUE(Decode(X509_INTEGER, {0x02, 0x05, 0x01, 0, 0, 0, 0}).empty());
  // The content 01 00 00 00 00 is 2^32, which needs more than 32 bits.
  EXPECT_EQ(GetLastError(), DWORD(CRYPT_E_ASN1_LARGE));
  EXPECT_TRUE(Decode(X509_MULTI_BYTE_INTEGER, {0x04, 0x01, 0x00}).empty());
  EXPECT_EQ(GetLastError(), DWORD(CRYPT_E_ASN1_BADTAG));
}

TEST(Decode, ExtensionsOfTheTestCertificates) {
  Cert signer(LoadCert("gost2012_512", "signer"));
  Cert tsa(LoadCert("gost2012_512", "tsa"));
  const auto ku = Decode(X509_KEY_USAGE, Value(Ext(signer.ctx, szOID_KEY_USAGE)));
  ASSERT_FALSE(ku.empty());
  // Fatal, because the next check reads the first byte.
  ASSERT_GE(As<CRYPT_BIT_BLOB>(ku).cbData, 1u);
  EXPECT_EQ(As<CRYPT_BIT_BLOB>(ku).pbData[0], 0xC0);  // digitalSignature | nonRepudiation
  // Copies only the structure; its data pointer still leads into ku, which therefore has to stay
  // in scope.
  CRYPT_BIT_BLOB reencode = As<CRYPT_BIT_BLOB>(ku);
  EXPECT_EQ(Encode(X509_KEY_USAGE, &reencode), Value(Ext(signer.ctx, szOID_KEY_USAGE)));

  // Decoded through the OID string and encoded again through the numeric type below, so the two
  // ways of naming the structure must agree.
  const auto eku = Decode(szOID_ENHANCED_KEY_USAGE, Value(Ext(tsa.ctx, szOID_ENHANCED_KEY_USAGE)));
  ASSERT_FALSE(eku.empty());
  const auto& usage = As<CERT_ENHKEY_USAGE>(eku);
  ASSERT_EQ(usage.cUsageIdentifier, 1u);
  EXPECT_STREQ(usage.rgpszUsageIdentifier[0], szOID_PKIX_KP_TIMESTAMP_SIGNING);
  EXPECT_EQ(Encode(X509_ENHANCED_KEY_USAGE, &usage), Value(Ext(tsa.ctx, szOID_ENHANCED_KEY_USAGE)));

  // The public key info decodes to what CERT_INFO holds and encodes back to the certificate's bytes.
  const auto der = ReadBytes(PkiFile("gost2012_512", "signer.cer"));
  const unsigned char* p = der.data();
  X509* x = d2i_X509(nullptr, &p, long(der.size()));
  unsigned char* spki = nullptr;
  // OpenSSL extracts the SubjectPublicKeyInfo from the same file, which gives reference bytes that
  // do not depend on the code under test.
  const int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x), &spki);
  const std::vector<BYTE> spkiDer(spki, spki + n);
  OPENSSL_free(spki);
  X509_free(x);
  const auto info = Decode(X509_PUBLIC_KEY_INFO, spkiDer);
  ASSERT_FALSE(info.empty());
  EXPECT_STREQ(As<CERT_PUBLIC_KEY_INFO>(info).Algorithm.pszObjId, szOID_GOST_R3410_12_512);
  EXPECT_EQ(Encode(X509_PUBLIC_KEY_INFO, &signer->pCertInfo->SubjectPublicKeyInfo), spkiDer);

  // A name decodes into RDNs with their string types.
  const CERT_NAME_BLOB& subject = signer->pCertInfo->Subject;
  // Type number 7 gives a CERT_NAME_INFO here, and the same number turns it back into the
  // certificate's exact subject bytes below.
  const auto name = Decode(reinterpret_cast<LPCSTR>(7), std::vector<BYTE>(subject.pbData, subject.pbData + subject.cbData));
  ASSERT_FALSE(name.empty());
  const auto& ni = As<CERT_NAME_INFO>(name);
  // Fatal, because the common name is then read as the fourth RDN, at index 3.
  ASSERT_EQ(ni.cRDN, 4u);
  EXPECT_STREQ(ni.rgRDN[3].rgRDNAttr[0].pszObjId, szOID_COMMON_NAME);
  EXPECT_EQ(ni.rgRDN[3].rgRDNAttr[0].dwValueType, DWORD(CERT_RDN_PRINTABLE_STRING));
  EXPECT_EQ(Encode(reinterpret_cast<LPCSTR>(7), &ni), std::vector<BYTE>(subject.pbData, subject.pbData + subject.cbData));
}

TEST(Decode, SizeConventionTimesAndOctetStrings) {
  const std::vector<BYTE> octets = {0x04, 0x03, 1, 2, 3};
  DWORD cb = 0;
  ASSERT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, X509_OCTET_STRING, octets.data(), DWORD(octets.size()), 0, nullptr, &cb));
  std::vector<BYTE> buf(cb);
  // One byte less than needed: the call must fail with ERROR_MORE_DATA and write the full size
  // back, so a caller can allocate again and retry.
  DWORD small = cb - 1;
  EXPECT_FALSE(CryptDecodeObject(X509_ASN_ENCODING, X509_OCTET_STRING, octets.data(), DWORD(octets.size()), 0,
                                 buf.data(), &small));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MORE_DATA));
  EXPECT_EQ(small, cb);
  const auto blob = Decode(X509_OCTET_STRING, octets);
  EXPECT_EQ(std::vector<BYTE>(As<CRYPT_DATA_BLOB>(blob).pbData, As<CRYPT_DATA_BLOB>(blob).pbData + 3),
            (std::vector<BYTE>{1, 2, 3}));
  CRYPT_DATA_BLOB in = As<CRYPT_DATA_BLOB>(blob);
  EXPECT_EQ(Encode(X509_OCTET_STRING, &in), octets);

  // Times: UTCTime until 2049, GeneralizedTime from 2050, both read back.
  for (const WORD year : {WORD(1999), WORD(2049), WORD(2050)}) {
    // The third field is the day of the week, which SystemTimeToFileTime ignores, so 0 serves for
    // all three years. The milliseconds are zero, so whole seconds are enough for an exact round
    // trip.
    SYSTEMTIME st{year, 6, 0, 15, 12, 30, 45, 0};
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    const auto der = Encode(X509_CHOICE_OF_TIME, &ft);
    ASSERT_FALSE(der.empty());
    // 0x17 is the UTCTime tag and 0x18 the GeneralizedTime tag. The years 2049 and 2050 lie on
    // either side of the switch.
    EXPECT_EQ(der[0], year < 2050 ? 0x17 : 0x18);
    const auto back = Decode(X509_CHOICE_OF_TIME, der);
    ASSERT_EQ(back.size(), sizeof(FILETIME));
    EXPECT_EQ(CompareFileTime(&As<FILETIME>(back), &ft), 0);
  }
  EXPECT_FALSE(CryptEncodeObject(X509_ASN_ENCODING, reinterpret_cast<LPCSTR>(9999), &in, nullptr, &cb));
}

TEST(OidInfo, LookupsTheSystemMakes) {
  struct Case {
    const char* oid;
    DWORD group;
    ALG_ID alg;
  };
  // The group is part of each lookup. In the signature row the expected Algid is that of the hash,
  // CALG_GR3411_2012_512, not that of the public key.
  const Case cases[] = {{"1.2.643.2.2.9", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_GR3411},
                        {"1.2.643.7.1.1.2.2", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_GR3411_2012_256},
                        {"1.2.643.7.1.1.2.3", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_GR3411_2012_512},
                        {"1.3.14.3.2.26", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_SHA1},
                        {"2.16.840.1.101.3.4.2.1", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_SHA_256},
                        {"1.2.643.7.1.1.1.1", CRYPT_PUBKEY_ALG_OID_GROUP_ID, CALG_GR3410_12_256},
                        {"1.2.643.2.2.21", CRYPT_ENCRYPT_ALG_OID_GROUP_ID, CALG_G28147},
                        {"1.2.643.7.1.1.3.3", CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_GR3411_2012_512}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.oid);
    PCCRYPT_OID_INFO byOid = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>(k.oid), k.group);
    ASSERT_NE(byOid, nullptr);
    EXPECT_EQ(byOid->Algid, k.alg);
    EXPECT_EQ(byOid->cbSize, DWORD(sizeof(CRYPT_OID_INFO)));
    ALG_ID alg = k.alg;
    // The preference flag shares the key type argument, so the lookup has to separate it from the
    // key type and still find the entry. Searching by ALG_ID within the group must lead back to
    // the same OID.
    PCCRYPT_OID_INFO byAlg = CryptFindOIDInfo(CRYPT_OID_INFO_ALGID_KEY | CRYPT_OID_PREFER_CNG_ALGID_FLAG, &alg, k.group);
    ASSERT_NE(byAlg, nullptr);
    EXPECT_STREQ(byAlg->pszOID, k.oid);
  }
  // A signature key is a pair of ALG_IDs, the hash first and the public key algorithm second.
  ALG_ID sign[2] = {CALG_GR3411_2012_256, CALG_GR3410_12_256};
  PCCRYPT_OID_INFO s = CryptFindOIDInfo(CRYPT_OID_INFO_SIGN_KEY, sign, CRYPT_SIGN_ALG_OID_GROUP_ID);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->pszOID, "1.2.643.7.1.1.3.2");
  // This hash OID was found above in the hash group, so a null result here shows that the group
  // argument really restricts the search.
  EXPECT_EQ(CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>("1.2.643.7.1.1.2.2"), CRYPT_SIGN_ALG_OID_GROUP_ID),
            nullptr);
  EXPECT_EQ(CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, nullptr, 0), nullptr);
  // Names are passed as UTF-16 text, and group 0 leaves the search open to all groups.
  PCCRYPT_OID_INFO sha1 = CryptFindOIDInfo(CRYPT_OID_INFO_NAME_KEY, const_cast<char16_t*>(u"SHA1"), 0);
  ASSERT_NE(sha1, nullptr);
  EXPECT_EQ(sha1->Algid, ALG_ID(CALG_SHA1));

  int hashes = 0;
  // The lambda captures nothing, so it converts to the plain callback pointer, and the counter
  // travels through the void argument. Returning TRUE keeps the enumeration going.
  ASSERT_TRUE(CryptEnumOIDInfo(CRYPT_HASH_ALG_OID_GROUP_ID, 0, &hashes, [](PCCRYPT_OID_INFO i, void* arg) -> BOOL {
    EXPECT_EQ(i->dwGroupId, DWORD(CRYPT_HASH_ALG_OID_GROUP_ID));
    ++*static_cast<int*>(arg);
    return TRUE;
  }));
  // The table above already lists five hash OIDs, so the enumeration must report at least that
  // many.
  EXPECT_GE(hashes, 5);

  // CryptHashCertificate with the GOST ALG_IDs, and its size convention.
  const BYTE data[] = "abc";
  DWORD cb = 0;
  // A null output asks only for the digest size. The length 3 leaves out the terminating zero of
  // the literal.
  ASSERT_TRUE(CryptHashCertificate(0, CALG_GR3411, 0, data, 3, nullptr, &cb));
  EXPECT_EQ(cb, 32u);
  BYTE h[32];
  ASSERT_TRUE(CryptHashCertificate(0, CALG_GR3411, 0, data, 3, h, &cb));
  EXPECT_EQ(h[0], 0xb2);  // GOST R 34.11-94 ("abc") = b285056d...
  ASSERT_TRUE(CryptHashCertificate(0, CALG_GR3411, 0, data, 0, h, &cb));
  EXPECT_EQ(h[0], 0x98);  // the empty message: 981e5f3c..., not the engine's value
  ASSERT_TRUE(CryptHashCertificate2(u"sha256", 0, nullptr, data, 3, nullptr, &cb));
  EXPECT_EQ(cb, 32u);
  // RC4 is a cipher rather than a hash, so its ALG_ID is refused.
  EXPECT_FALSE(CryptHashCertificate(0, CALG_RC4, 0, data, 3, h, &cb));
  EXPECT_EQ(GetLastError(), DWORD(NTE_BAD_ALGID));
}

}  // namespace

namespace {

// The children of a constructed DER value (SEQUENCE, SET or a context tag), read through X509_SEQUENCE_OF_ANY.
std::vector<std::vector<BYTE>> Children(std::vector<BYTE> der) {
  // Overwrites the outer tag with SEQUENCE, so the decoder also accepts a SET or a context tag;
  // the length and content stay as they are. The parameter is taken by value, which leaves the
  // caller's bytes unchanged.
  der[0] = 0x30;
  const auto out = Decode(X509_SEQUENCE_OF_ANY, der);
  std::vector<std::vector<BYTE>> items;
  // Undecodable input gives an empty list, on which the at(0) calls in the test below throw
  // instead of reading out of bounds.
  if (out.empty()) return items;
  const auto& seq = As<CRYPT_SEQUENCE_OF_ANY>(out);
  for (DWORD i = 0; i < seq.cValue; ++i)
    items.emplace_back(seq.rgValue[i].pbData, seq.rgValue[i].pbData + seq.rgValue[i].cbData);
  return items;
}

// A SignerInfo that openssl cms made decodes into CMSG_CMS_SIGNER_INFO as OpenSSL reads it.
TEST(Decode, CmsSignerInfoOfAnOpensslSignature) {
  const auto dir = tessarin::test::MakeTempDir("cms");
  tessarin::test::WriteFile(dir / "data.txt", "signed content");
  // The assignment in front of the command sets OPENSSL_CONF for that one process, so the test's
  // own environment is not changed.
  const std::string cmd = "OPENSSL_CONF=" + PkiFile("gost2012_256", "../openssl.cnf").string() +
                          " openssl cms -sign -binary -in " + (dir / "data.txt").string() + " -signer " +
                          PkiFile("gost2012_256", "signer.pem").string() + " -inkey " +
                          PkiFile("gost2012_256", "signer.key").string() + " -outform DER -out " +
                          (dir / "sig.p7s").string();
  ASSERT_EQ(tessarin::test::RunCommand(cmd), 0);
  const auto p7s = ReadBytes(dir / "sig.p7s");
  // ContentInfo { contentType, [0] SignedData { ..., signerInfos SET { SignerInfo } } }
  const auto contentInfo = Children(p7s);
  ASSERT_EQ(contentInfo.size(), 2u);
  // The second child of ContentInfo is the [0] wrapper, and its only child is SignedData. The
  // signerInfos set is the last field there, so back() finds it whether or not the optional fields
  // before it are present.
  const auto signedData = Children(Children(contentInfo[1]).at(0));
  const auto signerInfo = Children(signedData.back()).at(0);

  const auto out = Decode(CMS_SIGNER_INFO, signerInfo);
  ASSERT_FALSE(out.empty()) << std::hex << GetLastError();
  const auto& si = As<CMSG_CMS_SIGNER_INFO>(out);

  const unsigned char* p = p7s.data();
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, long(p7s.size()));
  ASSERT_NE(cms, nullptr);
  // The signer info and the signature belong to cms, which is therefore freed only after the last
  // use of them.
  CMS_SignerInfo* osi = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
  const ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(osi);
  EXPECT_EQ(std::vector<BYTE>(si.EncryptedHash.pbData, si.EncryptedHash.pbData + si.EncryptedHash.cbData),
            std::vector<BYTE>(sig->data, sig->data + sig->length));
  EXPECT_EQ(si.AuthAttrs.cAttr, DWORD(CMS_signed_get_attr_count(osi)));
  EXPECT_EQ(si.UnauthAttrs.cAttr, 0u);
  X509_ALGOR* digest = nullptr;
  CMS_SignerInfo_get0_algs(osi, nullptr, nullptr, &digest, nullptr);
  char oid[64];
  OBJ_obj2txt(oid, sizeof oid, digest->algorithm, 1);
  EXPECT_STREQ(si.HashAlgorithm.pszObjId, oid);
  ASSERT_EQ(si.SignerId.dwIdChoice, DWORD(CERT_ID_ISSUER_SERIAL_NUMBER));
  Cert signer(LoadCert("gost2012_256", "signer"));
  // CertCompareCertificate looks only at the issuer and the serial number, so the other fields can
  // stay zero. The two blobs still point into out.
  CERT_INFO id{};
  id.Issuer = si.SignerId.IssuerSerialNumber.Issuer;
  id.SerialNumber = si.SignerId.IssuerSerialNumber.SerialNumber;
  EXPECT_TRUE(CertCompareCertificate(X509_ASN_ENCODING, signer->pCertInfo, &id));
  CMS_ContentInfo_free(cms);

  // The same bytes as a PKCS #7 signer info; a damaged one fails with an ASN.1 error.
  const auto p7 = Decode(reinterpret_cast<LPCSTR>(500), signerInfo);
  ASSERT_FALSE(p7.empty());
  EXPECT_EQ(As<CMSG_SIGNER_INFO>(p7).AuthAttrs.cAttr, si.AuthAttrs.cAttr);
  auto cut = signerInfo;
  // The outer length still promises the five bytes removed here, so decoding runs out of input and
  // reports CRYPT_E_ASN1_EOD.
  cut.resize(cut.size() - 5);
  EXPECT_TRUE(Decode(CMS_SIGNER_INFO, cut).empty());
  EXPECT_EQ(GetLastError(), DWORD(CRYPT_E_ASN1_EOD));
}

}  // namespace

namespace {

// Structure types are found by number or by the OID string that names the same structure; types without an
// encoder or decoder fail as CryptoAPI does.
TEST(Encode, StructureTypesByNumberAndOidString) {
  BYTE usageBits = 0x86;  // digitalSignature, nonRepudiation, CRL signing (trailing zero bit dropped)
  // The unused bit count is given as 0. In binary 0x86 is 1000 0110, so the encoder drops the one
  // trailing zero itself and writes 01 in front of the data byte, and decoding then reports one
  // unused bit.
  CRYPT_BIT_BLOB usage{1, &usageBits, 0};
  const auto byNumber = Encode(X509_KEY_USAGE, &usage);
  EXPECT_EQ(byNumber, (std::vector<BYTE>{0x03, 0x02, 0x01, 0x86}));
  EXPECT_EQ(Encode(szOID_KEY_USAGE, &usage), byNumber);
  for (LPCSTR type : {X509_KEY_USAGE, szOID_KEY_USAGE}) {
    const auto decoded = Decode(type, byNumber);
    ASSERT_GE(decoded.size(), sizeof(CRYPT_BIT_BLOB));
    const CRYPT_BIT_BLOB& bits = As<CRYPT_BIT_BLOB>(decoded);
    ASSERT_EQ(bits.cbData, 1u);
    EXPECT_EQ(bits.pbData[0], usageBits);
    EXPECT_EQ(bits.cUnusedBits, 1u);
  }

  // The first second of 2050 is just past what UTCTime can express, so it serves both as a value
  // PKCS_UTC_TIME can't encode and as the source of a GeneralizedTime for the decode case.
  SYSTEMTIME st{2050, 1, 0, 1, 0, 0, 0, 0};
  FILETIME late;
  ASSERT_TRUE(SystemTimeToFileTime(&st, &late));
  const std::vector<BYTE> generalized = Encode(X509_CHOICE_OF_TIME, &late);
  const std::vector<BYTE> octets = {0x04, 0x00};
  const std::vector<BYTE> longFormOctets = {0x04, 0x81, 0x01, 0x00};  // not DER: the length fits one octet
  // Encode rows fill value and leave der null; decode rows do the opposite. The pointers refer to
  // the locals above.
  const struct {
    const char* what;
    bool encode;
    LPCSTR type;
    const void* value;
    const std::vector<BYTE>* der;
    DWORD error;
  } failures[] = {
      {"encode an unknown number", true, reinterpret_cast<LPCSTR>(9999), &usage, nullptr, DWORD(ERROR_FILE_NOT_FOUND)},
      {"encode an unknown OID", true, "1.2.3.4", &usage, nullptr, DWORD(ERROR_FILE_NOT_FOUND)},
      {"encode a decode-only type", true, CMS_SIGNER_INFO, &usage, nullptr, DWORD(ERROR_FILE_NOT_FOUND)},
      {"encode a UTCTime after 2049", true, PKCS_UTC_TIME, &late, nullptr, DWORD(CRYPT_E_BAD_ENCODE)},
      {"decode an unknown OID", false, "1.2.3.4", nullptr, &octets, DWORD(ERROR_FILE_NOT_FOUND)},
      {"decode a GeneralizedTime as UTCTime", false, PKCS_UTC_TIME, nullptr, &generalized, DWORD(CRYPT_E_ASN1_BADTAG)},
      {"decode the wrong tag", false, X509_OCTET_STRING, nullptr, &byNumber, DWORD(CRYPT_E_ASN1_BADTAG)},
      {"decode a non-minimal length", false, X509_OCTET_STRING, nullptr, &longFormOctets, DWORD(CRYPT_E_ASN1_CORRUPT)},
  };
  for (const auto& c : failures) {
    DWORD cb = 0;
    // Clears the last error, so a code left by the previous row can't make this one pass.
    SetLastError(0);
    // The output pointer is null in both calls, so the errors must already appear when only the
    // size is asked for.
    const BOOL ok = c.encode ? CryptEncodeObject(X509_ASN_ENCODING, c.type, c.value, nullptr, &cb)
                             : CryptDecodeObject(X509_ASN_ENCODING, c.type, c.der->data(), DWORD(c.der->size()), 0,
                                                 nullptr, &cb);
    EXPECT_FALSE(ok) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
}

}  // namespace
