// PFX import: PFXIsPFXBlob, PFXVerifyPassword and PFXImportCertStore, with the test PKI's password (keys kept in
// memory only) and with the empty password (keys persisted in the user tree). Every imported certificate is read
// back with its private key; persisted containers are deleted again so that the tree does not grow.
#include <wincrypt.h>

#include "fuzz/walk.h"

using namespace tessarin::fuzz;

namespace {

// The password of the test PKI's PFX files (tests/pki/make_pki.py), from which the seeds come.
constexpr char16_t kPassword[] = u"tessarin-test";

void ReadBack(HCERTSTORE store) {
  for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store, c)) != nullptr;) {
    Touch(*c->pCertInfo);
    ReadOut([&](void* p, DWORD* n) { return CertGetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, p, n); });
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
    DWORD keySpec = 0;
    BOOL callerFrees = FALSE;
    if (CryptAcquireCertificatePrivateKey(c, CRYPT_ACQUIRE_SILENT_FLAG, nullptr, &key, &keySpec, &callerFrees)) {
      HCRYPTKEY user = 0;
      if (CryptGetUserKey(key, keySpec, &user)) CryptDestroyKey(user);
      if (callerFrees) CryptReleaseContext(key, 0);
    }
    if (auto info = ReadOut(
            [&](void* p, DWORD* n) { return CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, p, n); })) {
      const auto& k = *reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(info->data());
      HCRYPTPROV gone = 0;
      CryptAcquireContextW(&gone, k.pwszContainerName, k.pwszProvName, k.dwProvType, k.dwFlags | CRYPT_DELETEKEYSET);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CRYPT_DATA_BLOB pfx{DWORD(size), const_cast<BYTE*>(data)};
  if (!PFXIsPFXBlob(&pfx)) return 0;
  struct Attempt {
    const char16_t* password;
    DWORD flags;
  };
  for (const Attempt& a : {Attempt{kPassword, PKCS12_NO_PERSIST_KEY | CRYPT_EXPORTABLE}, Attempt{u"", CRYPT_USER_KEYSET}}) {
    if (!PFXVerifyPassword(&pfx, a.password, 0)) continue;
    if (HCERTSTORE store = PFXImportCertStore(&pfx, a.password, a.flags)) {
      ReadBack(store);
      CertCloseStore(store, 0);
    }
  }
  return 0;
}
