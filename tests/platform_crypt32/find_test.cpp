// Find types, CRL lookups and membership, signature checks and certificate comparisons.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/platform_crypt32/pki.h"

using namespace tessarin::test;

namespace {

// A store with the whole gost2012_256 hierarchy and its CRLs, in a fixed order.
class FindTest : public ::testing::Test {
 protected:
  // The order in which the files are added is the order the finds are expected to give back, so
  // the name lists in EveryFindType depend on it. A failed ASSERT here skips the test body, while
  // TearDown still runs.
  void SetUp() override {
    store_ = MemoryStore();
    // The root issues itself and the CA; the CA issues the other five. "revoked" has a CN that
    // also ends in "Signer", which is why an issuer search can give that word twice.
    for (const char* n : {"root", "ca", "signer", "revoked", "tsa", "ocsp", "recipient"}) {
      const auto der = ReadBytes(PkiFile("gost2012_256", std::string(n) + ".cer"));
      ASSERT_TRUE(CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(), DWORD(der.size()),
                                                   CERT_STORE_ADD_NEW, nullptr));
    }
    for (const char* n : {"root", "ca"}) {
      const auto der = ReadBytes(PkiFile("gost2012_256", std::string(n) + ".crl"));
      ASSERT_TRUE(CertAddEncodedCRLToStore(store_, X509_ASN_ENCODING, der.data(), DWORD(der.size()),
                                           CERT_STORE_ADD_NEW, nullptr));
    }
  }
  void TearDown() override { CertCloseStore(store_, 0); }

  // The subjects' CNs found for a find type, following the prev chain to the end.
  std::vector<std::string> FindAll(DWORD type, const void* para) {
    std::vector<std::string> out;
    PCCERT_CONTEXT c = nullptr;
    // Passing c back hands its reference to the search, which frees it and returns the next match
    // or null. The loop therefore leaves no context to release, even when nothing matches.
    while ((c = CertFindCertificateInStore(store_, X509_ASN_ENCODING, 0, type, para, c)) != nullptr) {
      char cn[128];
      CertGetNameStringA(c, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME), cn, sizeof cn);
      // Keeps the last word of the CN, so "Tessarin GOST 2012-256 Signer" becomes "Signer". This
      // relies on a space in the CN of each certificate in the store.
      out.push_back(std::strrchr(cn, ' ') + 1);
    }
    // The last error still comes from the final find, the one that returned null. A search that
    // ran out of matches must report "not found" and not some other failure.
    EXPECT_EQ(GetLastError(), DWORD(CRYPT_E_NOT_FOUND));
    return out;
  }

  HCERTSTORE store_ = nullptr;
};

using Names = std::vector<std::string>;

TEST_F(FindTest, EveryFindType) {
  Cert signer(LoadCert("gost2012_256", "signer"));
  Cert ca(LoadCert("gost2012_256", "ca"));
  BYTE hash[20];
  // cb carries the buffer size in and the property's real length out. It is set again before each
  // query and then becomes the length of the blob built from the result.
  DWORD cb = sizeof hash;
  ASSERT_TRUE(CertGetCertificateContextProperty(signer.ctx, CERT_SHA1_HASH_PROP_ID, hash, &cb));
  CRYPT_HASH_BLOB sha1{cb, hash};
  BYTE md5[16];
  cb = sizeof md5;
  ASSERT_TRUE(CertGetCertificateContextProperty(signer.ctx, CERT_MD5_HASH_PROP_ID, md5, &cb));
  CRYPT_HASH_BLOB md5Blob{cb, md5};
  BYTE keyId[64];
  cb = sizeof keyId;
  ASSERT_TRUE(CertGetCertificateContextProperty(signer.ctx, CERT_KEY_IDENTIFIER_PROP_ID, keyId, &cb));
  CRYPT_HASH_BLOB keyIdBlob{cb, keyId};

  EXPECT_EQ(FindAll(CERT_FIND_SHA1_HASH, &sha1), Names{"Signer"});
  EXPECT_EQ(FindAll(CERT_FIND_MD5_HASH, &md5Blob), Names{"Signer"});
  EXPECT_EQ(FindAll(CERT_FIND_KEY_IDENTIFIER, &keyIdBlob), Names{"Signer"});
  EXPECT_EQ(FindAll(CERT_FIND_EXISTING, signer.ctx), Names{"Signer"});
  EXPECT_EQ(FindAll(CERT_FIND_SUBJECT_NAME, &signer->pCertInfo->Subject), Names{"Signer"});
  // Searching by issuer with the CA's subject gives the five certificates the CA issued, in SetUp
  // order: signer, revoked, tsa, ocsp and recipient. The root and the CA are left out because the
  // root issued both.
  EXPECT_EQ(FindAll(CERT_FIND_ISSUER_NAME, &ca->pCertInfo->Subject),
            (Names{"Signer", "Signer", "Authority", "Responder", "Recipient"}));
  // The string finds take any part of the name and ignore case, so this lower-case text matches
  // the one OCSP certificate.
  EXPECT_EQ(FindAll(CERT_FIND_SUBJECT_STR_W, u"gost 2012-256 ocsp"), Names{"Responder"});
  EXPECT_EQ(FindAll(CERT_FIND_SUBJECT_STR_A, "ROOT CA"), Names{"CA"});
  // Two results, both ending in "CA": the root, which is its own issuer, and the issuing CA below
  // it.
  EXPECT_EQ(FindAll(CERT_FIND_ISSUER_STR_W, u"Root CA"), (Names{"CA", "CA"}));
  // The parameter is the subject here, and the search returns the certificate that issued it.
  EXPECT_EQ(FindAll(CERT_FIND_ISSUER_OF, signer.ctx), Names{"CA"});
  EXPECT_EQ(FindAll(CERT_FIND_PUBLIC_KEY, &signer->pCertInfo->SubjectPublicKeyInfo), Names{"Signer"});

  // Issuer and serial: the serial given without its high-order zero byte, and with an extra one, both match.
  std::vector<BYTE> serial(signer->pCertInfo->SerialNumber.pbData,
                           signer->pCertInfo->SerialNumber.pbData + signer->pCertInfo->SerialNumber.cbData);
  // Serial bytes are stored little-endian, so a byte appended at the end is the most significant
  // one. A zero there leaves the number as it was: 05 and 05 00 are both 5.
  serial.push_back(0);
  CERT_INFO id{};
  id.Issuer = signer->pCertInfo->Issuer;
  // The blob points into the vector and holds no copy. It must be filled after push_back, which
  // may move the bytes, and it sees any later change made to them.
  id.SerialNumber = {DWORD(serial.size()), serial.data()};
  EXPECT_EQ(FindAll(CERT_FIND_SUBJECT_CERT, &id), Names{"Signer"});
  CERT_ID certId{};
  certId.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
  certId.IssuerSerialNumber.Issuer = signer->pCertInfo->Issuer;
  certId.IssuerSerialNumber.SerialNumber = id.SerialNumber;
  EXPECT_EQ(FindAll(CERT_FIND_CERT_ID, &certId), Names{"Signer"});
  // The choice says which member of the union is read. KeyId shares its storage with the issuer
  // and serial set above, so the search by serial has to be finished before this assignment.
  certId.dwIdChoice = CERT_ID_KEY_IDENTIFIER;
  certId.KeyId = keyIdBlob;
  EXPECT_EQ(FindAll(CERT_FIND_CERT_ID, &certId), Names{"Signer"});

  // A serial that differs only in a significant byte matches nothing.
  serial[0] ^= 1;
  // id still points at the vector, so it now carries the serial with its lowest bit flipped. The
  // issuer still matches, which shows that both parts are compared.
  EXPECT_EQ(FindAll(CERT_FIND_SUBJECT_CERT, &id), Names{});
  // An unknown find type is an invalid argument and not an empty result. The call is made directly
  // because FindAll expects the "not found" error at the end of a search.
  EXPECT_EQ(CertFindCertificateInStore(store_, X509_ASN_ENCODING, 0, 0x12345, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(E_INVALIDARG));
  EXPECT_EQ(CertFindCertificateInStore(store_, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_NAME, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(E_INVALIDARG));
}

TEST_F(FindTest, CrlsByIssuerAndRevocation) {
  Cert ca(LoadCert("gost2012_256", "ca"));
  Cert root(LoadCert("gost2012_256", "root"));
  Cert signer(LoadCert("gost2012_256", "signer"));
  Cert revoked(LoadCert("gost2012_256", "revoked"));
  // The first pass matches CRLs by issuer name alone. The second also asks for the authority key
  // identifier to match and for the CA's key to verify the signature. Both must select the same
  // CRL.
  const DWORD flags[] = {0, CRL_FIND_ISSUED_BY_AKI_FLAG | CRL_FIND_ISSUED_BY_SIGNATURE_FLAG};
  for (DWORD f : flags) {
    PCCRL_CONTEXT crl = CertFindCRLInStore(store_, X509_ASN_ENCODING, f, CRL_FIND_ISSUED_BY, ca.ctx, nullptr);
    ASSERT_NE(crl, nullptr);
    EXPECT_TRUE(CertCompareCertificateName(X509_ASN_ENCODING, &crl->pCrlInfo->Issuer, &ca->pCertInfo->Subject));
    // The search releases the context it continues from, and finds no second CRL of the CA.
    EXPECT_EQ(CertFindCRLInStore(store_, X509_ASN_ENCODING, f, CRL_FIND_ISSUED_BY, ca.ctx,
                                 CertDuplicateCRLContext(crl)),
              nullptr);

    PCRL_ENTRY entry = nullptr;
    // The return value says that the CRL could be searched, and the entry says whether the
    // certificate is listed. The entry points into the CRL context, so it is not freed separately
    // and must not be used after crl is released.
    EXPECT_TRUE(CertFindCertificateInCRL(revoked.ctx, crl, 0, nullptr, &entry));
    EXPECT_NE(entry, nullptr);
    // entry is still set from the revoked certificate, so the null below proves that the call
    // clears it when the certificate is not listed.
    EXPECT_TRUE(CertFindCertificateInCRL(signer.ctx, crl, 0, nullptr, &entry));
    EXPECT_EQ(entry, nullptr);
    EXPECT_TRUE(CertIsValidCRLForCertificate(signer.ctx, crl, 0, nullptr));
    // A null time means now, and 0 means that now lies within the CRL's validity period. The test
    // therefore needs CRL files that are current on the day it runs.
    EXPECT_EQ(CertVerifyCRLTimeValidity(nullptr, crl->pCrlInfo), 0);
    // Signed by the CA, not by the root.
    EXPECT_TRUE(CryptVerifyCertificateSignature(0, X509_ASN_ENCODING, crl->pbCrlEncoded, crl->cbCrlEncoded,
                                                &ca->pCertInfo->SubjectPublicKeyInfo));
    // The root's key is well formed but is the wrong one, so the error has to be a bad signature
    // and not a decoding failure.
    EXPECT_FALSE(CryptVerifyCertificateSignature(0, X509_ASN_ENCODING, crl->pbCrlEncoded, crl->cbCrlEncoded,
                                                 &root->pCertInfo->SubjectPublicKeyInfo));
    EXPECT_EQ(GetLastError(), DWORD(NTE_BAD_SIGNATURE));
    CertFreeCRLContext(crl);
  }
}

// Issuer checks of every family: signature, time and revocation flags as CryptoAPI reports them.
TEST(SubjectChecks, SignatureTimeAndRevocationFlags) {
  for (const auto& family : kFamilies) {
    SCOPED_TRACE(family);
    Store s(MemoryStore());
    Cert ca(LoadCert(family, "ca"));
    Cert root(LoadCert(family, "root"));
    Cert signer(LoadCert(family, "signer"));
    Cert revoked(LoadCert(family, "revoked"));
    PCCERT_CONTEXT caInStore = nullptr;
    // The context returned here belongs to s, unlike ca.ctx. The revocation check looks for CRLs
    // in the store of the issuer context it is given, so caInStore is the one to pass.
    ASSERT_TRUE(CertAddCertificateContextToStore(s.h, ca.ctx, CERT_STORE_ADD_NEW, &caInStore));
    Cert caHeld(caInStore);

    constexpr DWORD kAll = CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG | CERT_STORE_REVOCATION_FLAG;
    // flags names the wanted checks on input, and on return keeps the bits of those that failed.
    // It has to be filled again before each call, and a TRUE result alone does not mean that the
    // checks passed.
    DWORD flags = kAll;
    ASSERT_TRUE(CertVerifySubjectCertificateContext(signer.ctx, caInStore, &flags));
    EXPECT_EQ(flags, DWORD(CERT_STORE_REVOCATION_FLAG | CERT_STORE_NO_CRL_FLAG));  // no CRL in the CA's store yet

    const auto crl = ReadBytes(PkiFile(family, "ca.crl"));
    ASSERT_TRUE(CertAddEncodedCRLToStore(s.h, X509_ASN_ENCODING, crl.data(), DWORD(crl.size()), CERT_STORE_ADD_NEW, nullptr));
    flags = kAll;
    ASSERT_TRUE(CertVerifySubjectCertificateContext(signer.ctx, caInStore, &flags));
    EXPECT_EQ(flags, 0u);
    // For the revoked certificate the signature and time bits are cleared and the revocation bit
    // stays. Without the NO_CRL bit, this means that a CRL was found and lists the certificate.
    flags = kAll;
    ASSERT_TRUE(CertVerifySubjectCertificateContext(revoked.ctx, caInStore, &flags));
    EXPECT_EQ(flags, DWORD(CERT_STORE_REVOCATION_FLAG));
    flags = CERT_STORE_SIGNATURE_FLAG;
    ASSERT_TRUE(CertVerifySubjectCertificateContext(signer.ctx, root.ctx, &flags));
    EXPECT_EQ(flags, DWORD(CERT_STORE_SIGNATURE_FLAG));  // the root did not sign the signer

    // A changed byte in the signed part breaks the signature.
    std::vector<BYTE> tampered(signer->pbCertEncoded, signer->pbCertEncoded + signer->cbCertEncoded);
    // The signed part comes first in the encoding and the signature last, so the middle byte falls
    // in the signed part as long as that takes up more than half.
    tampered[tampered.size() / 2] ^= 1;
    EXPECT_FALSE(CryptVerifyCertificateSignature(0, X509_ASN_ENCODING, tampered.data(), DWORD(tampered.size()),
                                                 &ca->pCertInfo->SubjectPublicKeyInfo));
    // The untouched bytes with the same key must pass, which ties the failure above to the one
    // flipped bit.
    EXPECT_TRUE(CryptVerifyCertificateSignature(0, X509_ASN_ENCODING, signer->pbCertEncoded, signer->cbCertEncoded,
                                                &ca->pCertInfo->SubjectPublicKeyInfo));
  }
}

TEST(Compare, CertificatesNamesIntegersAndTimes) {
  Cert a(LoadCert("rsa", "signer"));
  Cert b(LoadCert("rsa", "signer"));
  Cert c(LoadCert("rsa", "tsa"));
  // a and b are loaded separately, so the match comes from their contents and not from a shared
  // pointer.
  EXPECT_TRUE(CertCompareCertificate(X509_ASN_ENCODING, a->pCertInfo, b->pCertInfo));
  EXPECT_FALSE(CertCompareCertificate(X509_ASN_ENCODING, a->pCertInfo, c->pCertInfo));
  EXPECT_TRUE(CertCompareCertificateName(X509_ASN_ENCODING, &a->pCertInfo->Issuer, &c->pCertInfo->Issuer));
  EXPECT_FALSE(CertCompareCertificateName(X509_ASN_ENCODING, &a->pCertInfo->Subject, &c->pCertInfo->Subject));

  struct Case {
    std::vector<BYTE> x, y;
    bool equal;
  };
  // The integers are little-endian, so zero bytes at the end add nothing: 01 and 01 00 are both 1,
  // and an empty blob equals a zero. A high bit in the last byte is not taken as a sign, so 80
  // equals 80 00. The last pair is 257 against 1.
  const Case cases[] = {{{0x01}, {0x01, 0x00}, true}, {{0x80, 0x00}, {0x80}, true}, {{0x01}, {0x02}, false},
                        {{}, {0x00}, true},           {{0x01, 0x01}, {0x01}, false}};
  for (const Case& k : cases) {
    CRYPT_INTEGER_BLOB x{DWORD(k.x.size()), const_cast<BYTE*>(k.x.data())}, y{DWORD(k.y.size()), const_cast<BYTE*>(k.y.data())};
    EXPECT_EQ(CertCompareIntegerBlob(&x, &y) != 0, k.equal);
  }

  EXPECT_EQ(CertVerifyTimeValidity(nullptr, a->pCertInfo), 0);
  FILETIME before = a->pCertInfo->NotBefore;
  // One unit of the high half is 2^32 steps of 100 ns, about 429 seconds. This moves the time some
  // seven minutes before NotBefore without a borrow from the low half.
  before.dwHighDateTime -= 1;
  EXPECT_EQ(CertVerifyTimeValidity(&before, a->pCertInfo), -1);
  FILETIME after = a->pCertInfo->NotAfter;
  after.dwHighDateTime += 1;
  EXPECT_EQ(CertVerifyTimeValidity(&after, a->pCertInfo), 1);

  EXPECT_EQ(CertGetPublicKeyLength(X509_ASN_ENCODING, &a->pCertInfo->SubjectPublicKeyInfo), 2048u);
  Cert gost(LoadCert("gost2012_512", "signer"));
  // A GOST public key is a curve point, and its length counts both coordinates: 2 * 512 = 1024
  // bits. For RSA above it is the length of the modulus.
  EXPECT_EQ(CertGetPublicKeyLength(X509_ASN_ENCODING, &gost->pCertInfo->SubjectPublicKeyInfo), 1024u);
  // The result points into the certificate's own extension array, so there is nothing to free. An
  // OID that is not in the array gives null.
  EXPECT_NE(CertFindExtension(szOID_SUBJECT_KEY_IDENTIFIER, a->pCertInfo->cExtension, a->pCertInfo->rgExtension), nullptr);
  EXPECT_EQ(CertFindExtension("1.2.3.4", a->pCertInfo->cExtension, a->pCertInfo->rgExtension), nullptr);
}

}  // namespace
