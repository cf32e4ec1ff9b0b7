// Certificate and CRL contexts: the parsed fields against OpenSSL's view of the same bytes, malformed input, and
// handle and reference rules.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <ctime>

#include "platform/bridge/internal_bridge.h"
#include "tests/platform_crypt32/pki.h"

using namespace tessarin::test;

namespace {

// Compares certificate and CRL contexts with OpenSSL's reading of the same files, then exercises
// malformed input, reference counting and public key import. The small helpers turn both sides
// into comparable values: byte vectors, dotted OID text and 100-nanosecond ticks. The field tests
// run once per key family, while the others name the family they use. Contexts and OpenSSL objects
// lend pointers into their own memory, so values are copied out or compared before the owner is
// freed.
std::vector<BYTE> Bytes(const BYTE* p, DWORD n) { return std::vector<BYTE>(p, p + n); }

// The encoder is a template argument, so one body serves names, integers and algorithm
// identifiers. Given a null output pointer, OpenSSL's i2d functions allocate the buffer
// themselves, which is why it is copied and then released with OPENSSL_free. A negative result,
// meaning failure, becomes an empty vector.
template <typename T, int (*I2d)(const T*, unsigned char**)>
std::vector<BYTE> Der(const T* object) {
  unsigned char* out = nullptr;
  const int n = I2d(object, &out);
  std::vector<BYTE> v(out, out + (n > 0 ? n : 0));
  OPENSSL_free(out);
  return v;
}

std::vector<BYTE> NameDer(const X509_NAME* n) { return Der<X509_NAME, i2d_X509_NAME>(n); }

// The two 32-bit halves are joined into one 64-bit count of 100-nanosecond units since 1601.
uint64_t Ticks(const FILETIME& f) { return uint64_t(f.dwHighDateTime) << 32 | f.dwLowDateTime; }

// Converts to the FILETIME scale: seconds since 1970 plus the 11644473600 seconds between 1601 and
// 1970, times ten million. The Unix epoch itself gives 116444736000000000. timegm is used because
// the broken-down time is UTC; mktime would apply the local zone.
uint64_t Ticks(const ASN1_TIME* t) {
  struct tm tm {};
  ASN1_TIME_to_tm(t, &tm);
  return (uint64_t(timegm(&tm)) + 11644473600ULL) * 10000000ULL;
}

std::string Oid(const ASN1_OBJECT* o) {
  char buf[128];
  OBJ_obj2txt(buf, sizeof buf, o, 1);
  return buf;
}

// Serial as CryptoAPI keeps it: the INTEGER's content octets, least significant first.
std::vector<BYTE> SerialLe(const ASN1_INTEGER* serial) {
  std::vector<BYTE> der = Der<ASN1_INTEGER, i2d_ASN1_INTEGER>(serial);
  // Reading backwards and stopping two bytes early leaves out the tag and the length, so 02 02 00
  // 80 gives 80 00. This needs a length that fits one octet, that is, fewer than 128 content
  // octets.
  return std::vector<BYTE>(der.rbegin(), der.rend() - 2);
}

class CertInfoTest : public ::testing::TestWithParam<std::string> {};

TEST_P(CertInfoTest, FieldsMatchOpenSsl) {
  tessarin_internal_gost_engine();
  for (const char* name : {"root", "ca", "signer", "tsa", "ocsp"}) {
    SCOPED_TRACE(name);
    const auto der = ReadBytes(PkiFile(GetParam(), std::string(name) + ".cer"));
    // d2i_X509 advances the pointer it is given, so it gets a separate one.
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, long(der.size()));
    ASSERT_NE(x, nullptr);
    Cert c(LoadCert(GetParam(), name));
    ASSERT_TRUE(c);
    const CERT_INFO* i = c->pCertInfo;
    EXPECT_EQ(Bytes(c->pbCertEncoded, c->cbCertEncoded), der);
    EXPECT_EQ(i->dwVersion, DWORD(X509_get_version(x)));
    EXPECT_EQ(Bytes(i->SerialNumber.pbData, i->SerialNumber.cbData), SerialLe(X509_get0_serialNumber(x)));
    EXPECT_EQ(Bytes(i->Issuer.pbData, i->Issuer.cbData), NameDer(X509_get_issuer_name(x)));
    EXPECT_EQ(Bytes(i->Subject.pbData, i->Subject.cbData), NameDer(X509_get_subject_name(x)));
    EXPECT_EQ(Ticks(i->NotBefore), Ticks(X509_get0_notBefore(x)));
    EXPECT_EQ(Ticks(i->NotAfter), Ticks(X509_get0_notAfter(x)));
    const X509_ALGOR* sig = nullptr;
    X509_get0_signature(nullptr, &sig, x);
    EXPECT_EQ(i->SignatureAlgorithm.pszObjId, Oid(sig->algorithm));

    const ASN1_OBJECT* keyAlg = nullptr;
    const unsigned char* keyBits = nullptr;
    int keyLen = 0;
    X509_ALGOR* keyAlgor = nullptr;
    // The get0 call lends pointers into x, so x must stay alive until the comparisons below are
    // done.
    X509_PUBKEY_get0_param(const_cast<ASN1_OBJECT**>(&keyAlg), &keyBits, &keyLen, &keyAlgor, X509_get_X509_PUBKEY(x));
    EXPECT_EQ(i->SubjectPublicKeyInfo.Algorithm.pszObjId, Oid(keyAlg));
    EXPECT_EQ(Bytes(i->SubjectPublicKeyInfo.PublicKey.pbData, i->SubjectPublicKeyInfo.PublicKey.cbData),
              std::vector<BYTE>(keyBits, keyBits + keyLen));
    // The parameters: what follows the OID inside the AlgorithmIdentifier.
    const std::vector<BYTE> algDer = Der<X509_ALGOR, i2d_X509_ALGOR>(keyAlgor);
    // Finds where the OID starts after the SEQUENCE header. A short length takes one octet, giving
    // offset 2; in the long form the low seven bits count the extra length octets, so 30 81 ..
    // gives 3.
    const size_t oidAt = algDer[1] & 0x80 ? 2 + (algDer[1] & 0x7F) : 2;
    // Skips the OID's tag, length and content. With 30 0D 06 09 and nine OID octets, the
    // parameters start at 2 + 2 + 9 = 13. The OID length is read as a single octet.
    const std::vector<BYTE> paramDer(algDer.begin() + ptrdiff_t(oidAt + 2 + algDer[oidAt + 1]), algDer.end());
    EXPECT_EQ(Bytes(i->SubjectPublicKeyInfo.Algorithm.Parameters.pbData,
                    i->SubjectPublicKeyInfo.Algorithm.Parameters.cbData),
              paramDer);

    // Fatal on a mismatch, because the loop uses this count to index both lists.
    ASSERT_EQ(i->cExtension, DWORD(X509_get_ext_count(x)));
    for (DWORD k = 0; k < i->cExtension; ++k) {
      const X509_EXTENSION* e = X509_get_ext(x, int(k));
      EXPECT_EQ(i->rgExtension[k].pszObjId, Oid(X509_EXTENSION_get_object(const_cast<X509_EXTENSION*>(e))));
      EXPECT_EQ(i->rgExtension[k].fCritical != 0, X509_EXTENSION_get_critical(e) != 0);
      const ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(const_cast<X509_EXTENSION*>(e));
      EXPECT_EQ(Bytes(i->rgExtension[k].Value.pbData, i->rgExtension[k].Value.cbData),
                std::vector<BYTE>(v->data, v->data + v->length));
    }
    X509_free(x);
  }
}

TEST_P(CertInfoTest, CrlFieldsMatchOpenSsl) {
  tessarin_internal_gost_engine();
  const auto der = ReadBytes(PkiFile(GetParam(), "ca.crl"));
  const unsigned char* p = der.data();
  X509_CRL* x = d2i_X509_CRL(nullptr, &p, long(der.size()));
  ASSERT_NE(x, nullptr);
  PCCRL_CONTEXT crl = LoadCrl(GetParam(), "ca");
  ASSERT_NE(crl, nullptr);
  const CRL_INFO* i = crl->pCrlInfo;
  EXPECT_EQ(i->dwVersion, DWORD(X509_CRL_get_version(x)));
  EXPECT_EQ(Bytes(i->Issuer.pbData, i->Issuer.cbData), NameDer(X509_CRL_get_issuer(x)));
  EXPECT_EQ(Ticks(i->ThisUpdate), Ticks(X509_CRL_get0_lastUpdate(x)));
  EXPECT_EQ(Ticks(i->NextUpdate), Ticks(X509_CRL_get0_nextUpdate(x)));
  STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(x);
  // Both count checks are fatal because entry 0 is read from each list below.
  ASSERT_EQ(i->cCRLEntry, DWORD(sk_X509_REVOKED_num(revoked)));
  ASSERT_EQ(i->cCRLEntry, 1u);
  const X509_REVOKED* r = sk_X509_REVOKED_value(revoked, 0);
  EXPECT_EQ(Bytes(i->rgCRLEntry[0].SerialNumber.pbData, i->rgCRLEntry[0].SerialNumber.cbData),
            SerialLe(X509_REVOKED_get0_serialNumber(r)));
  EXPECT_EQ(Ticks(i->rgCRLEntry[0].RevocationDate), Ticks(X509_REVOKED_get0_revocationDate(r)));
  EXPECT_EQ(i->rgCRLEntry[0].cExtension, DWORD(X509_REVOKED_get_ext_count(r)));  // the reason code
  ASSERT_EQ(i->cExtension, DWORD(X509_CRL_get_ext_count(x)));
  EXPECT_NE(CertFindExtension(szOID_CRL_NUMBER, i->cExtension, i->rgExtension), nullptr);
  CertFreeCRLContext(crl);
  X509_CRL_free(x);
}

INSTANTIATE_TEST_SUITE_P(Families, CertInfoTest, ::testing::ValuesIn(kFamilies));

// Every prefix and a set of single-byte corruptions of a certificate and a CRL: each either fails with an ASN.1
// error or (for a corruption inside a value) decodes; nothing crashes.
TEST(MalformedDer, TruncatedAndCorruptedInputFailsCleanly) {
  for (const char* file : {"signer.cer", "ca.crl"}) {
    const bool isCrl = std::strstr(file, ".crl") != nullptr;
    const auto der = ReadBytes(PkiFile("gost2012_256", file));
    // Returns whether a context was created. The last error is cleared first, so a code left by an
    // earlier call can't satisfy the checks. The free also runs with null after a failure, and the
    // caller reads GetLastError afterwards, so that free must leave the error alone.
    auto create = [&](const std::vector<BYTE>& bytes) -> bool {
      SetLastError(0);
      if (isCrl) {
        PCCRL_CONTEXT c = CertCreateCRLContext(X509_ASN_ENCODING, bytes.data(), DWORD(bytes.size()));
        CertFreeCRLContext(c);
        return c != nullptr;
      }
      PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, bytes.data(), DWORD(bytes.size()));
      CertFreeCertificateContext(c);
      return c != nullptr;
    };
    // Starts at one byte, since empty input is an argument error rather than an ASN.1 one and is
    // checked at the end of the test.
    for (size_t n = 1; n < der.size(); ++n) {
      ASSERT_FALSE(create(std::vector<BYTE>(der.begin(), der.begin() + ptrdiff_t(n)))) << file << " prefix " << n;
      const DWORD e = GetLastError();
      ASSERT_TRUE(e == DWORD(CRYPT_E_ASN1_EOD) || e == DWORD(CRYPT_E_ASN1_CORRUPT) || e == DWORD(CRYPT_E_ASN1_BADTAG))
          << file << " prefix " << n << " error " << std::hex << e;
    }
    for (size_t at = 0; at < der.size(); at += 7) {
      auto bad = der;
      // XOR with a non-zero value is certain to change the byte. The result of create is ignored
      // because both outcomes are allowed here.
      bad[at] ^= 0xA5;
      create(bad);
    }
    // The outer length no longer covers the whole input, and one extra zero byte is enough for
    // refusal.
    auto trailing = der;
    trailing.push_back(0);
    EXPECT_FALSE(create(trailing)) << file;
  }
  // A well-formed SET holding INTEGER 1; only the outer tag differs from the SEQUENCE a
  // certificate starts with.
  const BYTE wrongTag[] = {0x31, 0x03, 0x02, 0x01, 0x01};
  EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, wrongTag, sizeof wrongTag), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(CRYPT_E_ASN1_BADTAG));
  EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(E_INVALIDARG));
}

TEST(Handles, FreedAndForeignValuesAreRefused) {
  PCCERT_CONTEXT c = LoadCert("rsa", "signer");
  ASSERT_NE(c, nullptr);
  // Duplicating returns the same pointer with one more reference, so two frees are needed. After
  // the second, c is stale, and the calls below must fail with E_INVALIDARG.
  PCCERT_CONTEXT dup = CertDuplicateCertificateContext(c);
  EXPECT_EQ(dup, c);
  EXPECT_TRUE(CertFreeCertificateContext(dup));
  EXPECT_TRUE(CertFreeCertificateContext(c));
  DWORD cb = 0;
  EXPECT_FALSE(CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, nullptr, &cb));
  EXPECT_EQ(GetLastError(), DWORD(E_INVALIDARG));
  EXPECT_FALSE(CertFreeCertificateContext(c));

  // Freeing a store's element more often than it was handed out is refused; the store keeps it.
  {
    Store s(MemoryStore());
    Cert source(LoadCert("rsa", "tsa"));
    ASSERT_TRUE(CertAddCertificateContextToStore(s.h, source.ctx, CERT_STORE_ADD_NEW, nullptr));
    // The enumeration hands out one reference. The first free gives it back, and the second has
    // nothing left to release, so the store's own reference must survive it.
    PCCERT_CONTEXT element = CertEnumCertificatesInStore(s.h, nullptr);
    EXPECT_TRUE(CertFreeCertificateContext(element));
    EXPECT_FALSE(CertFreeCertificateContext(element));
    EXPECT_EQ(GetLastError(), DWORD(E_INVALIDARG));
    EXPECT_EQ(CountCerts(s.h), 1);
  }

  // A zeroed structure on the stack that the library never created. It is tried as a certificate
  // context here and as a store handle further down.
  CERT_CONTEXT fake{};
  EXPECT_EQ(CertDuplicateCertificateContext(&fake), nullptr);
  HCERTSTORE s = MemoryStore();
  EXPECT_TRUE(CertCloseStore(s, 0));
  EXPECT_FALSE(CertCloseStore(s, 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_EQ(CertEnumCertificatesInStore(&fake, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

// A context taken from a store outlives the store's last handle, and so does its hCertStore.
TEST(Handles, StoreContextOutlivesClose) {
  HCERTSTORE s = MemoryStore();
  Cert source(LoadCert("gost2012_512", "signer"));
  Cert crlIssuer(LoadCert("gost2012_512", "ca"));
  PCCERT_CONTEXT inStore = nullptr;
  // inStore receives the store's own context with a reference for the caller, and that reference
  // keeps the store alive after CertCloseStore.
  ASSERT_TRUE(CertAddCertificateContextToStore(s, source.ctx, CERT_STORE_ADD_NEW, &inStore));
  EXPECT_EQ(inStore->hCertStore, s);
  ASSERT_TRUE(CertCloseStore(s, 0));
  EXPECT_EQ(CountCerts(inStore->hCertStore), 1);
  // A handle can still be duplicated after the close. It has the same value as s and needs its own
  // close, which leaves the context as the last holder.
  HCERTSTORE again = CertDuplicateStore(inStore->hCertStore);
  EXPECT_EQ(again, s);
  EXPECT_TRUE(CertCloseStore(again, 0));
  EXPECT_EQ(std::vector<BYTE>(inStore->pbCertEncoded, inStore->pbCertEncoded + inStore->cbCertEncoded),
            ReadBytes(PkiFile("gost2012_512", "signer.cer")));
  EXPECT_TRUE(CertFreeCertificateContext(inStore));
  EXPECT_FALSE(CertCloseStore(s, 0));  // gone with its last context
}

// A context's public key is decoded once and shared by its imports: the key handles outlive the context, a
// provider of another family still refuses the key, and a copy of the key information imports the same key.
TEST(PublicKeys, ImportsOfAContextShareOneDecodedKey) {
  PCCERT_CONTEXT cert = LoadCert("gost2012_256", "signer");
  ASSERT_NE(cert, nullptr);
  HCRYPTPROV gost = 0, rsa = 0;
  ASSERT_TRUE(CryptAcquireContextW(&gost, nullptr, nullptr, PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT));
  ASSERT_TRUE(CryptAcquireContextW(&rsa, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
  PCERT_PUBLIC_KEY_INFO info = &cert->pCertInfo->SubjectPublicKeyInfo;
  // A shallow copy: its blobs and OID still point into the certificate's memory, so it has to be
  // imported before cert is freed. Only the address of the structure differs from info.
  CERT_PUBLIC_KEY_INFO copy = *info;
  // Exports the public key blob with a size call followed by a filling call. Failure of either
  // gives an empty vector, which is why expected is checked for being non-empty before it serves
  // as a reference.
  auto exported = [](HCRYPTKEY k) {
    DWORD len = 0;
    std::vector<BYTE> blob;
    if (CryptExportKey(k, 0, PUBLICKEYBLOB, 0, nullptr, &len)) {
      blob.resize(len);
      if (!CryptExportKey(k, 0, PUBLICKEYBLOB, 0, blob.data(), &len)) blob.clear();
    }
    return blob;
  };
  HCRYPTKEY keys[3] = {};
  ASSERT_TRUE(CryptImportPublicKeyInfo(gost, X509_ASN_ENCODING, info, &keys[0]));
  ASSERT_TRUE(CryptImportPublicKeyInfo(gost, X509_ASN_ENCODING, info, &keys[1]));
  HCRYPTKEY refused = 0;
  // Tried after two successful GOST imports, so a key already decoded for this context must not
  // get past the RSA provider's own check.
  EXPECT_FALSE(CryptImportPublicKeyInfo(rsa, X509_ASN_ENCODING, info, &refused));
  EXPECT_EQ(GetLastError(), DWORD(NTE_BAD_KEY));
  ASSERT_TRUE(CryptImportPublicKeyInfo(gost, X509_ASN_ENCODING, &copy, &keys[2]));
  const std::vector<BYTE> expected = exported(keys[2]);
  EXPECT_FALSE(expected.empty());
  // The context goes before the loop, so the exports that follow show that the key handles do not
  // depend on it.
  EXPECT_TRUE(CertFreeCertificateContext(cert));
  for (HCRYPTKEY k : keys) {
    EXPECT_EQ(exported(k), expected);
    EXPECT_TRUE(CryptDestroyKey(k));
  }
  // The providers are released only after the keys made from them have been destroyed.
  CryptReleaseContext(gost, 0);
  CryptReleaseContext(rsa, 0);
}

}  // namespace
