// CryptDecryptXml over any document, in a machine whose current user holds the GOST 2012-256 recipient key of the
// seeds' test PKI in "My" (make_seeds.py encrypts most seeds for that recipient), so that inputs reach the key
// transport and the content decryption and not only the parser.
#include <wincrypt.h>
#include <xades.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The password of the test PKI's PFX files (tests/pki/make_pki.py), from which the seeds come.
constexpr char16_t kPassword[] = u"tessarin-test";

void ImportRecipientKey() {
  std::ifstream in(TESSARIN_FUZZ_PKI_DIR "/gost2012_256/recipient.pfx", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
  HCERTSTORE imported = PFXImportCertStore(&blob, kPassword, 0);
  HCERTSTORE my = CertOpenSystemStoreW(0, u"My");
  if (!imported || !my) std::abort();
  for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(imported, c)) != nullptr;) {
    DWORD size = 0;
    if (CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) &&
        !CertAddCertificateContextToStore(my, c, CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
      std::abort();
  }
  CertCloseStore(my, 0);
  CertCloseStore(imported, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (ImportRecipientKey(), true);
  (void)ready;
  CRYPT_DECRYPT_MESSAGE_PARA para{};
  para.cbSize = sizeof para;
  CRYPT_DATA_BLOB* out = nullptr;
  // libFuzzer hands the input over in a buffer of its exact size, so a read past the document's end is caught.
  if (CryptDecryptXml(&para, data, static_cast<DWORD>(size), &out)) XadesFreeBlob(out);
  return 0;
}
