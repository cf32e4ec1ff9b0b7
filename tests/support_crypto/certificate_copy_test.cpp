// A certificate copied out of its store keeps its settable properties and outlives the store.
#include <gtest/gtest.h>

#include <set>

#include "support/CertificateCopy.h"
#include "tests/platform_crypt32/pki.h"

namespace {

using namespace tessarin::test;

// Passing 0 starts the enumeration and each returned id is the cursor for the next call, so the
// loop stops at the 0 that marks the end. The set makes comparisons independent of the order.
std::set<DWORD> Properties(PCCERT_CONTEXT cert) {
  std::set<DWORD> ids;
  for (DWORD id = CertEnumCertificateContextProperties(cert, 0); id; id = CertEnumCertificateContextProperties(cert, id))
    ids.insert(id);
  return ids;
}

TEST(CopyCertificateContext, KeepsTheKeyLinkAndSettablePropertiesButNotComputedOnes) {
  HCERTSTORE store = MemoryStore();
  ASSERT_NE(store, nullptr);
  PCCERT_CONTEXT cert = nullptr;
  {
    // The inner scope ends the loaded certificate's holder early; what follows works on the
    // context that the store returned through the last argument.
    Cert loaded(LoadCert("gost2012_256", "signer"));
    ASSERT_TRUE(CertAddCertificateContextToStore(store, loaded.ctx, CERT_STORE_ADD_NEW, &cert));
  }
  std::u16string container = u"copy-test", provider = u"Tessarin GOST Cryptographic Service Provider";
  CRYPT_KEY_PROV_INFO keyInfo{container.data(), provider.data(), PROV_GOST_2012_256, 0, 0, nullptr, AT_KEYEXCHANGE};
  ASSERT_TRUE(CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &keyInfo));
  std::u16string friendly = u"copied";
  // The blob counts bytes with the terminator: "copied" has 6 units, so (6 + 1) * 2 = 14.
  CRYPT_DATA_BLOB friendlyBlob{static_cast<DWORD>((friendly.size() + 1) * sizeof(char16_t)),
                               reinterpret_cast<BYTE*>(friendly.data())};
  ASSERT_TRUE(CertSetCertificateContextProperty(cert, CERT_FRIENDLY_NAME_PROP_ID, 0, &friendlyBlob));
  BYTE sha1[20];
  DWORD cb = sizeof sha1;
  // Asking for the hash makes CryptoAPI keep it as a property. Without this step its absence from
  // the copy would prove nothing.
  ASSERT_TRUE(CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, sha1, &cb));  // computed now
  ASSERT_TRUE(Properties(cert).count(CERT_SHA1_HASH_PROP_ID));

  // The call replaces the pointer in place, so the old value is kept for comparison.
  PCCERT_CONTEXT original = cert;
  ASSERT_EQ(CopyCertificateContext(&cert), S_OK);
  EXPECT_NE(cert, original);
  // The store is closed before the reads below, so they show that the copy stands without it.
  CertCloseStore(store, 0);

  EXPECT_EQ(Properties(cert), (std::set<DWORD>{CERT_KEY_PROV_INFO_PROP_ID, CERT_FRIENDLY_NAME_PROP_ID}));
  cb = 0;
  // The first call gives the size. The strings in the structure lie in the same buffer, which must
  // therefore live as long as the pointers into it are used.
  ASSERT_TRUE(CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &cb));
  std::vector<BYTE> buffer(cb);
  ASSERT_TRUE(CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &cb));
  const auto* copied = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
  EXPECT_EQ(std::u16string(copied->pwszContainerName), container);
  EXPECT_EQ(std::u16string(copied->pwszProvName), provider);
  EXPECT_EQ(copied->dwProvType, DWORD(PROV_GOST_2012_256));
  EXPECT_EQ(copied->dwKeySpec, DWORD(AT_KEYEXCHANGE));
  CertFreeCertificateContext(cert);

  PCCERT_CONTEXT none = nullptr;
  EXPECT_EQ(CopyCertificateContext(&none), E_FAIL);
}

}  // namespace
