// Keys made from certificates: public and private GOST keys through the current user's personal store, a
// certificate whose key the machine does not hold, and the strict provider-type setting of the machine.
#include <gtest/gtest.h>

#include <xmlsec/keys.h>

#include <string>

#include "mscrypto/crypto.h"
#include "support/CXMLDoc.h"
#include "tests/common/trace_capture.h"
#include "tests/platform_crypt32/pki.h"
#include "tests/registry/registry_fixture.h"
#include "tests/xades_encrypt/machine.h"
#include "xades/CXMLSecKeyPtrEx.h"
#include "xades/XmlInit.h"

namespace tessarin::test {
namespace {

class KeyFromCertificate : public ::testing::Test {
 protected:
  void SetUp() override {
    libxml2_init();
    UseFreshUserTree();
    WriteMachineRegistry("");
  }
};

// Whether the key's X.509 data carries the certificate it was made from, and only that one.
bool CarriesCertificate(xmlSecKeyPtr key, PCCERT_CONTEXT cert) {
  xmlSecKeyDataPtr x509 = xmlSecKeyGetData(key, xmlSecMSCryptoKeyDataX509Id);
  if (!x509 || xmlSecMSCryptoKeyDataX509GetCertsSize(x509) != 1) return false;
  Cert held(xmlSecMSCryptoKeyDataX509GetCert(x509, 0));
  return held && CertCompareCertificate(X509_ASN_ENCODING, held->pCertInfo, cert->pCertInfo);
}

TEST_F(KeyFromCertificate, GostKeysOfCertificatesWhoseKeysAreInTheMachine) {
  for (const char* family : {"gost2001", "gost2012_256", "gost2012_512"}) {
    SCOPED_TRACE(family);
    ImportIntoMy(family, "signer");
    // Decoded from its file, the certificate has no key-provider property: the key is found through "My".
    Cert cert(LoadCert(family, "signer"));
    for (DWORD type : {CXMLSecKeyPtrEx::kPublicKey, CXMLSecKeyPtrEx::kPublicAndPrivateKey}) {
      CXMLSecKeyPtrEx key;
      ASSERT_EQ(key.InitByCertificate(cert.ctx, type), S_OK);
      ASSERT_NE(key.get(), nullptr);
      EXPECT_TRUE(xmlSecKeyCheckId(key.get(), xmlSecMSCryptoKeyDataGost2001Id));
      EXPECT_EQ(xmlSecKeyGetType(key.get()), static_cast<xmlSecKeyDataType>(type));
      EXPECT_TRUE(CarriesCertificate(key.get(), cert.ctx));
      EXPECT_EQ(key.get()->usage, xmlSecKeyUsageAny);
      EXPECT_EQ(xmlSecMSCryptoKeyDataGetMSCryptoKeySpec(xmlSecKeyGetValue(key.get())) != 0,
                type == CXMLSecKeyPtrEx::kPublicAndPrivateKey);
    }
  }
}

TEST_F(KeyFromCertificate, CertificateWithoutKeyGivesOnlyItsPublicKey) {
  Cert cert(LoadCert("gost2012_512", "recipient"));  // nothing imported: the machine holds no key
  CXMLSecKeyPtrEx key;
  ASSERT_EQ(key.InitByCertificate(cert.ctx, CXMLSecKeyPtrEx::kPublicKey), S_OK);
  xmlSecKeyPtr publicKey = key.get();
  {
    TraceCapture trace;
    EXPECT_EQ(key.InitByCertificate(cert.ctx, CXMLSecKeyPtrEx::kPublicAndPrivateKey), kXmlDsigError);
    EXPECT_TRUE(trace.Has("Failed to create xmlsec keyData\n"));
  }
  EXPECT_EQ(key.get(), publicKey);  // a failure keeps the key held before
  EXPECT_EQ(key.InitByCertificate(nullptr, CXMLSecKeyPtrEx::kPublicKey), E_INVALIDARG);
  // The caller's certificate is still whole after the failures.
  EXPECT_NE(cert->pCertInfo, nullptr);
}

TEST_F(KeyFromCertificate, StrictProviderTypeAdmitsOnlyGostProviders) {
  const std::string key = "[HKEY_LOCAL_MACHINE\\Software\\Tessarin\\CAdES]\r\n";
  struct Case {
    const char* name;
    std::string registry;
    bool strict;
  };
  const Case cases[] = {
      {"no setting", "", false},
      {"zero", key + "\"ProviderTypeStrictMode\"=dword:00000000\r\n", false},
      {"one", key + "\"ProviderTypeStrictMode\"=dword:00000001\r\n", true},
      {"any other number", key + "\"ProviderTypeStrictMode\"=dword:00000100\r\n", true},
      {"a string", key + "\"ProviderTypeStrictMode\"=\"1\"\r\n", false},
      {"a quad word", key + "\"ProviderTypeStrictMode\"=hex(b):01,00,00,00,00,00,00,00\r\n", false},
  };
  Cert rsa(LoadCert("rsa", "recipient"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteMachineRegistry(c.registry);
    TraceCapture trace;
    for (const char* family : {"gost2001", "gost2012_256", "gost2012_512"}) {
      Cert gost(LoadCert(family, "recipient"));
      CXMLSecKeyPtrEx holder;
      EXPECT_EQ(holder.InitByCertificate(gost.ctx, CXMLSecKeyPtrEx::kPublicKey), S_OK) << family;
    }
    CXMLSecKeyPtrEx holder;
    EXPECT_EQ(holder.InitByCertificate(rsa.ctx, CXMLSecKeyPtrEx::kPublicKey), c.strict ? NTE_BAD_PROVIDER : S_OK);
    EXPECT_EQ(holder.get() == nullptr, c.strict);
    EXPECT_EQ(trace.Has("Strict Mode for provider type is set\n"), c.strict);
    EXPECT_EQ(trace.Has("Strict Mode for provider type is set and provider type mismatch \n"), c.strict);
  }
  WriteMachineRegistry("");
}

}  // namespace
}  // namespace tessarin::test
