// The test PKI keeps the contract other tests rely on: profiles, URLs with the given ports, validity periods,
// revocation, and pki.json naming every file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/platform_crypt32/pki.h"

using namespace tessarin::test;

namespace {

// Returns the extension's raw DER with its explicit length, so zero bytes inside survive. URLs
// stand in it as plain ASCII, which lets callers search without decoding. A missing extension
// gives an empty string, in which the searches below find nothing.
std::string ExtensionText(PCCERT_CONTEXT c, const char* oid) {
  PCERT_EXTENSION e = CertFindExtension(oid, c->pCertInfo->cExtension, c->pCertInfo->rgExtension);
  return e ? std::string(reinterpret_cast<const char*>(e->Value.pbData), e->Value.cbData) : std::string();
}

double Days(const FILETIME& from, const FILETIME& to) {
  // FILETIME counts 100 ns ticks, so a day is 86400 * 10^7 = 864e9 of them. Converting to double
  // before subtracting lets a reversed pair give a negative result instead of wrapping around.
  const auto ticks = [](const FILETIME& f) { return double(uint64_t(f.dwHighDateTime) << 32 | f.dwLowDateTime); };
  return (ticks(to) - ticks(from)) / 864e9;
}

class PkiContract : public ::testing::TestWithParam<std::string> {};

TEST_P(PkiContract, ProfilesUrlsValidityAndRevocation) {
  const std::string& family = GetParam();
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  for (const char* name : {"root", "ca", "signer", "revoked", "tsa", "ocsp", "recipient"}) {
    SCOPED_TRACE(name);
    Cert c(LoadCert(family, name));
    ASSERT_TRUE(c);
    const bool isCa = std::string(name) == "root" || std::string(name) == "ca";
    // Passes only while NotBefore lies 0.9 to 1.1 days back, about 21.6 to 26.4 hours, so the PKI
    // must be freshly generated for the run.
    EXPECT_NEAR(Days(c->pCertInfo->NotBefore, now), 1.0, 0.1);
    // 3652 days are ten years with two leap days, 730 are two plain years; one day of slack
    // absorbs the calendar.
    EXPECT_NEAR(Days(c->pCertInfo->NotBefore, c->pCertInfo->NotAfter), isCa ? 3652 : 730, 1);
    // The root has no issuer above it, so the URL and issuer checks below start with the ca.
    if (std::string(name) == "root") continue;
    const std::string issuer = std::string(name) == "ca" ? "root" : "ca";
    EXPECT_NE(ExtensionText(c.ctx, szOID_CRL_DIST_POINTS).find("http://127.0.0.1:1/" + family + "/" + issuer + ".crl"),
              std::string::npos);
    const std::string aia = ExtensionText(c.ctx, szOID_AUTHORITY_INFO_ACCESS);
    EXPECT_NE(aia.find("http://127.0.0.1:1/" + family + "/" + issuer + ".cer"), std::string::npos);
    EXPECT_NE(aia.find("http://127.0.0.1:2/" + family), std::string::npos);
    Cert issuerCert(LoadCert(family, issuer));
    // The flags go in as the checks wanted and come back holding those that failed. The call can
    // return TRUE with a bad signature, so the comparison with 0 is what proves both checks
    // passed.
    DWORD flags = CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG;
    ASSERT_TRUE(CertVerifySubjectCertificateContext(c.ctx, issuerCert.ctx, &flags));
    EXPECT_EQ(flags, 0u);
  }

  // Key and signature algorithms: GOST on the parameter set 1.2.643.2.2.35.1 (2012-512: 1.2.643.7.1.2.1.2.1) with
  // the digest of its size, RSA 2048 with SHA-256.
  struct Algorithms {
    const char* family;
    const char* key;
    const char* signature;
    std::vector<BYTE> curve;  // the curve OID's DER, inside the key parameters
  };
  const Algorithms algorithms[] = {
      {"gost2001", szOID_GOST_R3410_2001, szOID_GOST_R3411_94_R3410_2001, {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01}},
      {"gost2012_256", szOID_GOST_R3410_12_256, szOID_GOST_R3411_12_256_R3410, {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01}},
      {"gost2012_512", szOID_GOST_R3410_12_512, szOID_GOST_R3411_12_512_R3410,
       {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x01}},
      {"rsa", szOID_RSA_RSA, szOID_RSA_SHA256RSA, {}}};
  Cert signer(LoadCert(family, "signer"));
  for (const Algorithms& a : algorithms) {
    // Just the row of the current family is checked. A family added to kFamilies needs a row here,
    // since without one none of these algorithm checks run for it.
    if (family != a.family) continue;
    const CERT_PUBLIC_KEY_INFO& key = signer->pCertInfo->SubjectPublicKeyInfo;
    EXPECT_STREQ(key.Algorithm.pszObjId, a.key);
    EXPECT_STREQ(signer->pCertInfo->SignatureAlgorithm.pszObjId, a.signature);
    const std::string params(reinterpret_cast<const char*>(key.Algorithm.Parameters.pbData), key.Algorithm.Parameters.cbData);
    // The rsa row has no curve, and an empty needle matches at position 0. This line therefore
    // tests the GOST families, and the key length below covers RSA.
    EXPECT_NE(params.find(std::string(a.curve.begin(), a.curve.end())), std::string::npos);
    if (a.curve.empty()) {
      EXPECT_EQ(CertGetPublicKeyLength(X509_ASN_ENCODING, const_cast<PCERT_PUBLIC_KEY_INFO>(&key)), 2048u);
    }
  }
  PCERT_EXTENSION ku = CertFindExtension(szOID_KEY_USAGE, signer->pCertInfo->cExtension, signer->pCertInfo->rgExtension);
  ASSERT_NE(ku, nullptr);
  EXPECT_TRUE(ku->fCritical);
  // The value is a DER BIT STRING whose last byte holds the usage bits, for example 03 02 06 C0.
  // The mask looks at the top two bits, so further usages would not fail the test.
  EXPECT_EQ(ku->Value.pbData[ku->Value.cbData - 1] & 0xC0, 0xC0);  // digitalSignature, nonRepudiation

  Cert tsa(LoadCert(family, "tsa"));
  PCERT_EXTENSION eku = CertFindExtension(szOID_ENHANCED_KEY_USAGE, tsa->pCertInfo->cExtension, tsa->pCertInfo->rgExtension);
  ASSERT_NE(eku, nullptr);
  EXPECT_TRUE(eku->fCritical);
  DWORD cb = 0;
  // The first call has no buffer and reports the size, the second decodes. The decoded structure
  // points into the same buffer, so usage must outlive u.
  ASSERT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, eku->Value.pbData, eku->Value.cbData, 0,
                                nullptr, &cb));
  std::vector<BYTE> usage(cb);
  ASSERT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, eku->Value.pbData, eku->Value.cbData, 0,
                                usage.data(), &cb));
  const auto* u = reinterpret_cast<const CERT_ENHKEY_USAGE*>(usage.data());
  ASSERT_EQ(u->cUsageIdentifier, 1u);
  EXPECT_STREQ(u->rgpszUsageIdentifier[0], szOID_PKIX_KP_TIMESTAMP_SIGNING);

  Cert ocsp(LoadCert(family, "ocsp"));
  EXPECT_NE(CertFindExtension(szOID_PKIX_OCSP_NOCHECK, ocsp->pCertInfo->cExtension, ocsp->pCertInfo->rgExtension), nullptr);
  // Searches the undecoded extension, so unlike the tsa check above it would accept other usages
  // beside this one.
  EXPECT_NE(ExtensionText(ocsp.ctx, szOID_ENHANCED_KEY_USAGE).find("\x2b\x06\x01\x05\x05\x07\x03\x09"), std::string::npos);

  // ca.crl lists "revoked" and nobody else; the ca database says the same.
  PCCRL_CONTEXT crl = LoadCrl(family, "ca");
  ASSERT_NE(crl, nullptr);
  Cert revoked(LoadCert(family, "revoked"));
  PCRL_ENTRY entry = nullptr;
  // TRUE only says that the search ran; a certificate that is not listed also gives TRUE, with a
  // null entry. Hence the separate check of entry.
  ASSERT_TRUE(CertFindCertificateInCRL(revoked.ctx, crl, 0, nullptr, &entry));
  EXPECT_NE(entry, nullptr);
  EXPECT_EQ(crl->pCrlInfo->cCRLEntry, 1u);
  CertFreeCRLContext(crl);
  std::ifstream index(PkiFile(family, "ca-index.txt"));
  const std::string db((std::istreambuf_iterator<char>(index)), std::istreambuf_iterator<char>());
  // In an openssl database a line starts with its status and a tab, R meaning revoked; the reason
  // follows the revocation date.
  EXPECT_NE(db.find("R\t"), std::string::npos);
  EXPECT_NE(db.find("keyCompromise"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Families, PkiContract, ::testing::ValuesIn(kFamilies));

TEST(PkiContractJson, ListsEveryFile) {
  // Climbs out of the family folder, because pki.json lies beside the families and not inside one.
  std::ifstream in(PkiFile("rsa", "../pki.json"));
  const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const auto& family : kFamilies) {
    for (const char* name : {"root", "ca", "signer", "revoked", "tsa", "ocsp", "recipient"}) {
      // The needle is the full path in quotes, so pki.json must spell paths exactly as PkiFile
      // builds them. Keys are looked for on disk only.
      EXPECT_NE(json.find("\"" + PkiFile(family, std::string(name) + ".cer").string() + "\""), std::string::npos);
      EXPECT_TRUE(std::filesystem::exists(PkiFile(family, std::string(name) + ".key")));
    }
    // No .pfx is expected for root and ca, so they are left out of this list.
    for (const char* name : {"signer", "revoked", "tsa", "ocsp", "recipient"})
      EXPECT_NE(json.find(PkiFile(family, std::string(name) + ".pfx").string()), std::string::npos);
    EXPECT_NE(json.find(PkiFile(family, "ca.crl").string()), std::string::npos);
  }
  // These are plain text searches: pki.json must keep one space after the colon, and the password
  // must stay equal to PkiPassword().
  EXPECT_NE(json.find("\"password\": \"tessarin-test\""), std::string::npos);
  EXPECT_NE(json.find("\"tsa\": 3"), std::string::npos);
}

}  // namespace
