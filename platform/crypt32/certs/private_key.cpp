// The private key of a certificate (CryptAcquireCertificatePrivateKey) and public keys from
// SubjectPublicKeyInfo (CryptImportPublicKeyInfo(Ex)), over the providers' key containers.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "platform/core/runtime/gost_engine.h"
#include "platform/crypt32/certs/key_prov_info.h"
#include "platform/crypt32/certs/objects.h"
#include "platform/crypt32/certs/parsed_cert.h"
#include "platform/crypt32/certs/public_key.h"
#include "platform/csp/csp_internal.h"

using namespace tessarin::crypt32;
namespace der = tessarin::der;

namespace {

// True when the key pair keySpec of hProv is the certificate's key. The certificate's key is the one of its shared
// OpenSSL parse (decoded once per encoding), else decoded here.
bool SameKey(HCRYPTPROV hProv, DWORD keySpec, PCCERT_CONTEXT pCert, const CertObject& c) {
  // The handle is needed only long enough to take the EVP_PKEY from it. That key is a reference of
  // its own, freed below after the comparison.
  HCRYPTKEY hKey = 0;
  if (!CryptGetUserKey(hProv, keySpec, &hKey)) return false;
  EVP_PKEY* held = tessarin::csp::KeyToEvpPkey(hKey);
  CryptDestroyKey(hKey);
  const ParsedCert* parsed = ParsedCertificate(pCert);
  // X509_get0_pubkey lends the key without adding a reference, so it must not be freed here. The
  // decoded key is owned by its PkeyPtr and exists only when there is no shared one.
  EVP_PKEY* shared = parsed ? X509_get0_pubkey(parsed->x509()) : nullptr;
  tessarin::core::PkeyPtr decoded(shared ? nullptr : ToEvpKey(c.info.SubjectPublicKeyInfo));
  EVP_PKEY* cert = shared ? shared : decoded.get();
  // EVP_PKEY_eq answers 1 for equal keys, 0 for different ones and negative values for types it
  // cannot compare, so only an exact 1 counts as a match.
  const bool same = held && cert && EVP_PKEY_eq(held, cert) == 1;
  EVP_PKEY_free(held);
  tessarin::platform::ClearOpenSslErrors();
  return same;
}

BOOL Fail(HRESULT e) {
  SetLastError(DWORD(e));
  return FALSE;
}

}  // namespace

extern "C" {

// Takes the key from the context's own key context first, and only without one opens the container
// named by the key provider information. The outputs are written after every check has passed, so
// a failed call leaves them untouched.
BOOL WINAPI CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* /*pvParameters*/,
                                              HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey,
                                              DWORD* pdwKeySpec, BOOL* pfCallerFreeProvOrNCryptKey) {
  CertObject* c = LiveCert(pCert);
  if (!c) return FALSE;
  if (!phCryptProvOrNCryptKey) return Fail(E_INVALIDARG);
  const bool compare = dwFlags & CRYPT_ACQUIRE_COMPARE_KEY_FLAG;
  HCRYPTPROV hProv = 0;
  DWORD keySpec = 0;
  BOOL callerFree = TRUE;
  bool hasKeyContext = false;
  der::Bytes provInfo;
  {
    // The properties are copied under the lock and used after it is released.
    // CertSetCertificateContextProperty below takes the same non-recursive mutex and would
    // deadlock if it were still held.
    std::lock_guard<std::mutex> g(c->props.lock);
    hasKeyContext = c->props.hasKeyContext;
    if (hasKeyContext) {
      hProv = c->props.keyContext.hCryptProv;
      keySpec = c->props.keyContext.dwKeySpec;
    }
    if (auto it = c->props.values.find(CERT_KEY_PROV_INFO_PROP_ID); it != c->props.values.end())
      provInfo = it->second;
  }
  if (hasKeyContext) {
    // The handle still belongs to the key context, so the caller is told not to release it.
    callerFree = FALSE;
  } else {
    KeyProvInfo info;
    if (provInfo.empty() || !Deserialize(provInfo, info)) return Fail(CRYPT_E_NO_KEY_PROPERTY);
    // Of the stored flags only these two reach the provider. A stored CRYPT_NEWKEYSET, for
    // example, is dropped, so acquiring a key does not create a container.
    const DWORD acquireFlags = info.flags & (CRYPT_MACHINE_KEYSET | CRYPT_SILENT);
    // An empty name is passed as null, which asks for the default container or provider.
    if (!CryptAcquireContextW(&hProv, info.container.empty() ? nullptr : info.container.c_str(),
                              info.provider.empty() ? nullptr : info.provider.c_str(), info.provType,
                              acquireFlags | ((dwFlags & CRYPT_ACQUIRE_SILENT_FLAG) ? CRYPT_SILENT : 0)))
      return FALSE;  // the provider's error (NTE_BAD_KEYSET for a missing container)
    keySpec = info.keySpec;
  }
  if (compare && !SameKey(hProv, keySpec, pCert, *c)) {
    // Only a handle opened by this call is released, and before Fail, so that the release cannot
    // replace the error reported.
    if (callerFree) CryptReleaseContext(hProv, 0);
    return Fail(NTE_BAD_PUBLIC_KEY);
  }
  if (callerFree && (dwFlags & CRYPT_ACQUIRE_CACHE_FLAG)) {
    // Kept as the certificate's key context; the context releases it.
    CERT_KEY_CONTEXT k{sizeof(CERT_KEY_CONTEXT), {hProv}, keySpec};
    // Flags of 0 leave out CERT_STORE_NO_CRYPT_RELEASE_FLAG, which hands ownership of the handle
    // to the context. The next call finds it there and skips the container.
    CertSetCertificateContextProperty(pCert, CERT_KEY_CONTEXT_PROP_ID, 0, &k);
    callerFree = FALSE;
  }
  *phCryptProvOrNCryptKey = hProv;
  if (pdwKeySpec) *pdwKeySpec = keySpec;
  if (pfCallerFreeProvOrNCryptKey) *pfCallerFreeProvOrNCryptKey = callerFree;
  return TRUE;
}

BOOL WINAPI CryptImportPublicKeyInfoEx(HCRYPTPROV hCryptProv, DWORD dwCertEncodingType, PCERT_PUBLIC_KEY_INFO pInfo,
                                       ALG_ID /*aiKeyAlg*/, DWORD /*dwFlags*/, void* /*pvAuxInfo*/, HCRYPTKEY* phKey) {
  if (!KnownEncoding(dwCertEncodingType) || !pInfo || !phKey) return Fail(E_INVALIDARG);
  der::Bytes spki;
  if (!EncodeSpki(*pInfo, spki)) return Fail(CRYPT_E_OID_FORMAT);
  // A certificate context's key is decoded once and shared by every import of it.
  EVP_PKEY* decoded = nullptr;
  if (CertObject* c = CertOfPublicKeyInfo(pInfo)) {
    // Threads importing the same certificate's key at once wait here for a single decoding. The
    // pointer taken afterwards is borrowed from the context.
    std::call_once(c->providerKeyOnce, [&] {
      c->providerKey.reset(tessarin::csp::DecodeSubjectPublicKeyInfo(spki.data(), DWORD(spki.size())));
    });
    decoded = c->providerKey.get();
  }
  return tessarin::csp::ImportSubjectPublicKeyInfo(hCryptProv, spki.data(), DWORD(spki.size()), phKey, decoded);
}

BOOL WINAPI CryptImportPublicKeyInfo(HCRYPTPROV hCryptProv, DWORD dwCertEncodingType, PCERT_PUBLIC_KEY_INFO pInfo,
                                     HCRYPTKEY* phKey) {
  return CryptImportPublicKeyInfoEx(hCryptProv, dwCertEncodingType, pInfo, 0, 0, nullptr, phKey);
}

}  // extern "C"
