// Memory and collection stores: add dispositions, enumeration order, deletion and collection membership.
#include <gtest/gtest.h>

#include "tests/platform_crypt32/pki.h"

using namespace tessarin::test;

namespace {

// Copies the encodings in the store's own order, so comparing the result checks both content and
// sequence.
std::vector<std::vector<BYTE>> Encodings(HCERTSTORE s) {
  std::vector<std::vector<BYTE>> out;
  for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(s, c)) != nullptr;)
    out.emplace_back(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
  // Null alone does not tell the end from a failure; this code does. It must be read straight
  // after the loop, before another call can change it.
  EXPECT_EQ(GetLastError(), DWORD(CRYPT_E_NOT_FOUND));
  return out;
}

std::vector<BYTE> DerOf(const char* name) { return ReadBytes(PkiFile("gost2012_256", std::string(name) + ".cer")); }

// The steps build on each other: the store holds signer and tsa until the last add, so their order
// matters.
TEST(Stores, AddDispositions) {
  Store s(MemoryStore());
  Cert signer(LoadCert("gost2012_256", "signer"));
  Cert tsa(LoadCert("gost2012_256", "tsa"));
  ASSERT_TRUE(CertAddCertificateContextToStore(s.h, signer.ctx, CERT_STORE_ADD_NEW, nullptr));
  ASSERT_TRUE(CertAddCertificateContextToStore(s.h, tsa.ctx, CERT_STORE_ADD_NEW, nullptr));

  EXPECT_FALSE(CertAddCertificateContextToStore(s.h, signer.ctx, CERT_STORE_ADD_NEW, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(CRYPT_E_EXISTS));
  // The same certificate is not newer than itself, so this disposition refuses it just as ADD_NEW
  // does.
  EXPECT_FALSE(CertAddCertificateContextToStore(s.h, signer.ctx, CERT_STORE_ADD_NEWER, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(CRYPT_E_EXISTS));
  EXPECT_FALSE(CertAddCertificateContextToStore(s.h, nullptr, CERT_STORE_ADD_ALWAYS, nullptr));
  // 99 is no known disposition, and must be refused as a bad argument rather than treated as a
  // duplicate.
  EXPECT_FALSE(CertAddCertificateContextToStore(s.h, signer.ctx, 99, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(E_INVALIDARG));

  // USE_EXISTING hands back the element already there and adds the new context's properties to it.
  BYTE v[] = {1};
  CRYPT_DATA_BLOB blob{1, v};
  // Set on the loose context after the store took its element, so finding it on existing below
  // proves that it was carried over.
  ASSERT_TRUE(CertSetCertificateContextProperty(signer.ctx, CERT_FIRST_USER_PROP_ID, 0, &blob));
  PCCERT_CONTEXT first = CertEnumCertificatesInStore(s.h, nullptr);
  PCCERT_CONTEXT existing = nullptr;
  ASSERT_TRUE(CertAddCertificateContextToStore(s.h, signer.ctx, CERT_STORE_ADD_USE_EXISTING, &existing));
  // Compares pointers, not contents: the store must return the very element it enumerates.
  EXPECT_EQ(existing, first);
  DWORD cb = 0;
  EXPECT_TRUE(CertGetCertificateContextProperty(existing, CERT_FIRST_USER_PROP_ID, nullptr, &cb));
  // Both pointers name one context, but each carries its own reference, so both must be freed.
  CertFreeCertificateContext(existing);
  CertFreeCertificateContext(first);

  // REPLACE_EXISTING keeps one element, in the old place.
  ASSERT_TRUE(CertAddCertificateContextToStore(s.h, signer.ctx, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
  // An add at the end instead of in place would give tsa before signer here.
  EXPECT_EQ(Encodings(s.h), (std::vector<std::vector<BYTE>>{DerOf("signer"), DerOf("tsa")}));
  // ALWAYS adds a second copy.
  ASSERT_TRUE(CertAddCertificateContextToStore(s.h, signer.ctx, CERT_STORE_ADD_ALWAYS, nullptr));
  EXPECT_EQ(CountCerts(s.h), 3);
}

TEST(Stores, DeleteFreesTheContextAndKeepsOthers) {
  Store s(MemoryStore());
  for (const char* n : {"signer", "tsa", "ocsp"}) {
    const auto der = DerOf(n);
    ASSERT_TRUE(CertAddEncodedCertificateToStore(s.h, X509_ASN_ENCODING, der.data(), DWORD(der.size()),
                                                 CERT_STORE_ADD_NEW, nullptr));
  }
  PCCERT_CONTEXT c = CertEnumCertificatesInStore(s.h, nullptr);
  // Passing c back frees the first context and moves on, so c must not be used under its old
  // value.
  c = CertEnumCertificatesInStore(s.h, c);  // tsa
  // The delete below frees the reference in c even when it fails; this second one keeps the
  // context readable afterwards.
  PCCERT_CONTEXT kept = CertDuplicateCertificateContext(c);
  ASSERT_TRUE(CertDeleteCertificateFromStore(c));
  EXPECT_EQ(Encodings(s.h), (std::vector<std::vector<BYTE>>{DerOf("signer"), DerOf("ocsp")}));
  // A context still held after its deletion stays readable, and deleting it again fails.
  EXPECT_EQ(std::vector<BYTE>(kept->pbCertEncoded, kept->pbCertEncoded + kept->cbCertEncoded), DerOf("tsa"));
  EXPECT_FALSE(CertDeleteCertificateFromStore(kept));  // frees it as well
  // Well-formed DER, an empty sequence, but no certificate, so the add must fail and leave the
  // count at 2.
  const BYTE junk[] = {0x30, 0x00};
  EXPECT_FALSE(CertAddEncodedCertificateToStore(s.h, X509_ASN_ENCODING, junk, sizeof junk, CERT_STORE_ADD_NEW, nullptr));
  EXPECT_EQ(CountCerts(s.h), 2);
}

TEST(Stores, CollectionsEnumerateMembersByPriorityAndAddToTheEnabledOne) {
  Store collection(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  // Plain handles instead of Store, because they are closed by hand below and a wrapper would
  // close them a second time.
  HCERTSTORE low = MemoryStore(), high = MemoryStore();
  const auto a = DerOf("signer"), b = DerOf("tsa"), c = DerOf("ocsp");
  ASSERT_TRUE(CertAddEncodedCertificateToStore(low, X509_ASN_ENCODING, a.data(), DWORD(a.size()), CERT_STORE_ADD_NEW, nullptr));
  ASSERT_TRUE(CertAddEncodedCertificateToStore(high, X509_ASN_ENCODING, b.data(), DWORD(b.size()), CERT_STORE_ADD_NEW, nullptr));
  ASSERT_TRUE(CertAddStoreToCollection(collection.h, low, 0, 1));
  // Only this member takes adds, and its priority of 2 puts it ahead of low with 1.
  ASSERT_TRUE(CertAddStoreToCollection(collection.h, high, CERT_PHYSICAL_STORE_ADD_ENABLE_FLAG, 2));
  // The collection keeps its members alive.
  CertCloseStore(low, 0);
  CertCloseStore(high, 0);
  // b comes first although low joined earlier, so priority decides and not the order of joining.
  EXPECT_EQ(Encodings(collection.h), (std::vector<std::vector<BYTE>>{b, a}));
  ASSERT_TRUE(CertAddEncodedCertificateToStore(collection.h, X509_ASN_ENCODING, c.data(), DWORD(c.size()),
                                               CERT_STORE_ADD_NEW, nullptr));
  // The new certificate landed in high, behind b, and therefore still comes before a from low.
  EXPECT_EQ(Encodings(collection.h), (std::vector<std::vector<BYTE>>{b, c, a}));

  // Without an add-enabled member a collection refuses adds; a collection cannot contain itself.
  Store other(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  // ADD_ALWAYS rules out a duplicate as the reason for the refusal.
  EXPECT_FALSE(CertAddEncodedCertificateToStore(other.h, X509_ASN_ENCODING, c.data(), DWORD(c.size()),
                                                CERT_STORE_ADD_ALWAYS, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(E_ACCESSDENIED));
  ASSERT_TRUE(CertAddStoreToCollection(other.h, collection.h, 0, 0));
  // other already contains collection, so this would close a loop through two stores and
  // enumeration could never end.
  EXPECT_FALSE(CertAddStoreToCollection(collection.h, other.h, 0, 0));
  EXPECT_FALSE(CertAddStoreToCollection(collection.h, collection.h, 0, 0));
  // Counts through two levels: other leads to collection, which yields b and c from high and a
  // from low.
  EXPECT_EQ(CountCerts(other.h), 3);
  Store memory(MemoryStore());
  // Only a collection can have members; a memory store must refuse one.
  EXPECT_FALSE(CertAddStoreToCollection(memory.h, other.h, 0, 0));
}

TEST(Stores, CrlsInStores) {
  Store s(MemoryStore());
  PCCRL_CONTEXT crl = LoadCrl("rsa", "ca");
  PCCRL_CONTEXT rootCrl = LoadCrl("rsa", "root");
  ASSERT_TRUE(CertAddCRLContextToStore(s.h, crl, CERT_STORE_ADD_NEW, nullptr));
  ASSERT_TRUE(CertAddCRLContextToStore(s.h, rootCrl, CERT_STORE_ADD_NEW, nullptr));
  EXPECT_FALSE(CertAddCRLContextToStore(s.h, crl, CERT_STORE_ADD_NEW, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(CRYPT_E_EXISTS));
  int n = 0;
  // The enumeration frees the previous CRL on each call, as with certificates.
  for (PCCRL_CONTEXT c = nullptr; (c = CertEnumCRLsInStore(s.h, c)) != nullptr;) ++n;
  EXPECT_EQ(n, 2);
  PCCRL_CONTEXT found = CertFindCRLInStore(s.h, X509_ASN_ENCODING, 0, CRL_FIND_EXISTING, crl, nullptr);
  ASSERT_NE(found, nullptr);
  // The delete frees found, so no separate free follows.
  EXPECT_TRUE(CertDeleteCRLFromStore(found));
  // crl is the caller's own context and still serves as the search key after the stored element is
  // gone.
  EXPECT_EQ(CertFindCRLInStore(s.h, X509_ASN_ENCODING, 0, CRL_FIND_EXISTING, crl, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(CRYPT_E_NOT_FOUND));
  CertFreeCRLContext(crl);
  CertFreeCRLContext(rootCrl);
}

}  // namespace
