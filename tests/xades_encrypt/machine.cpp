/*
 * Prepares the user's certificate store for a test by pointing an environment variable at a new
 * directory and loading a PFX into "My". UseFreshUserTree goes first, since the import fills the
 * tree that is current at that time.
 */
#include "tests/xades_encrypt/machine.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/common/test_env.h"
#include "tests/platform_crypt32/pki.h"

namespace tessarin::test {

void UseFreshUserTree() { ::setenv("TESSARIN_USER_DIR", MakeTempDir("user").c_str(), 1); }

void ImportIntoMy(const std::string& family, const std::string& name) {
  std::vector<BYTE> bytes = ReadBytes(PkiFile(family, name + ".pfx"));
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
  const std::u16string password = WidePkiPassword();
  Store imported(PFXImportCertStore(&blob, password.c_str(), 0));
  ASSERT_TRUE(imported);
  Store my(CertOpenSystemStoreW(0, u"My"));
  ASSERT_TRUE(my);
  // The enumeration frees the context passed back to it, so the body must not free c.
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(imported.h, nullptr); c;
       c = CertEnumCertificatesInStore(imported.h, c)) {
    DWORD size = 0;
    // A null buffer just asks whether the property exists; certificates without a private key,
    // such as an issuer's, are skipped.
    if (!CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) continue;
    ASSERT_TRUE(CertAddCertificateContextToStore(my.h, c, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
  }
}

}  // namespace tessarin::test
