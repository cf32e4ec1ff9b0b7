// OpenSSL comes before the platform headers, whose CryptoAPI names (X509_NAME, ...) are macros.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <wincrypt.h>

#include "platform/bridge/internal_bridge.h"
#include "tessarin/base/Error.h"
#include "tessarin/pki/CertificateContexts.h"

namespace Tessarin::PKI::Detail {

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Turns the thread's last error into an HRESULT: 0 gives the fallback, a value with the top bit
// set passes through, and a Win32 code is wrapped, so 5 becomes 0x80070005. Call it before any
// other API call can overwrite the last error.
HRESULT LastErrorOr(HRESULT fallback) {
  const DWORD e = GetLastError();
  if (e == 0) return fallback;
  return (e & 0x80000000u) ? static_cast<HRESULT>(e) : HRESULT_FROM_WIN32(e);
}

std::vector<BYTE> Der(X509* cert) {
  const int n = i2d_X509(cert, nullptr);
  if (n <= 0) ThrowHResult(CRYPT_E_BAD_ENCODE);
  std::vector<BYTE> der(static_cast<size_t>(n));
  // i2d_X509 moves the pointer it is given past the bytes written, so it gets a copy and not the
  // vector's own pointer.
  BYTE* p = der.data();
  i2d_X509(cert, &p);
  return der;
}

}  // namespace

tessarin::core::X509Ptr X509FromContext(PCCERT_CONTEXT context) {
  if (!context || !context->pbCertEncoded) ThrowHResult(E_INVALIDARG);
  tessarin::core::X509Ptr cert(tessarin_internal_certificate_x509(context));
  if (!cert) ThrowHResult(LastErrorOr(CRYPT_E_ASN1_BADTAG));
  return cert;
}

PCCERT_CONTEXT ContextFromX509(X509* cert) {
  const std::vector<BYTE> der = Der(cert);
  PCCERT_CONTEXT context = CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size()));
  if (!context) ThrowHResult(LastErrorOr(CRYPT_E_ASN1_BADTAG));
  return context;
}

COwnedContexts::~COwnedContexts() {
  for (PCCERT_CONTEXT c : contexts_) CertFreeCertificateContext(c);
}

// Ownership passes in at the call, even when it fails: if the list cannot grow, the context is
// freed before the exception goes on, and the caller must not free it again.
PCCERT_CONTEXT COwnedContexts::keep(PCCERT_CONTEXT context) {
  if (!context) return nullptr;
  try {
    const std::lock_guard<std::mutex> hold(lock_);
    contexts_.push_back(context);
  } catch (...) {
    CertFreeCertificateContext(context);
    throw;
  }
  return context;
}

COwnedStore::~COwnedStore() { reset(nullptr); }

// The old handle is closed before the new one is stored, so the argument must be a reference of
// its own and not the one already held. Null just closes.
void COwnedStore::reset(HCERTSTORE store) {
  if (store_) CertCloseStore(store_, 0);
  store_ = store;
}

EVP_PKEY* PrivateKeyOfCertificate(PCCERT_CONTEXT certificate) {
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
  DWORD keySpec = 0;
  BOOL callerFree = FALSE;
  // The silent flag forbids any user interface, so a key that needs a prompt fails here instead of
  // blocking.
  if (!CryptAcquireCertificatePrivateKey(certificate, CRYPT_ACQUIRE_SILENT_FLAG, nullptr, &prov, &keySpec,
                                         &callerFree))
    ThrowHResult(LastErrorOr(CRYPT_E_NO_KEY_PROPERTY));
  HCRYPTKEY key = 0;
  EVP_PKEY* pkey = nullptr;
  HRESULT hr = S_OK;
  if (!CryptGetUserKey(prov, keySpec, &key)) {
    // The error is saved now because the clean-up calls below may change the last error; the throw
    // waits until the handles are released.
    hr = LastErrorOr(NTE_NO_KEY);
  } else {
    pkey = tessarin_internal_key_to_evp_pkey(key);
    if (!pkey) hr = LastErrorOr(NTE_BAD_KEY);
    CryptDestroyKey(key);
  }
  // The provider is released only if the acquisition says it belongs to the caller; otherwise the
  // handle is still owned elsewhere.
  if (callerFree) CryptReleaseContext(prov, 0);
  if (!pkey) ThrowHResult(hr);
  return pkey;
}

HCERTSTORE MemoryStoreFromCertificates(const STACK_OF(X509) * certs) {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (!store) ThrowHResult(LastErrorOr(E_FAIL));
  for (int i = 0; i < sk_X509_num(certs); ++i) {
    const std::vector<BYTE> der = Der(sk_X509_value(certs, i));
    // A certificate already in the store is kept and the call succeeds, so duplicates in the input
    // leave the store with fewer entries than the stack.
    if (!CertAddEncodedCertificateToStore(store, kEncoding, der.data(), static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_USE_EXISTING, nullptr)) {
      // Read before CertCloseStore, which could replace the last error.
      const HRESULT hr = LastErrorOr(E_FAIL);
      CertCloseStore(store, 0);
      ThrowHResult(hr);
    }
  }
  return store;
}

PCCERT_CONTEXT FindCertificate(const STACK_OF(X509) * certs, void* const* stores, DWORD count,
                               const std::function<bool(X509*)>& matches) {
  // sk_X509_num gives -1 for a null stack, so the loop is skipped and the search starts with the
  // stores.
  for (int i = 0; i < sk_X509_num(certs); ++i) {
    X509* cert = sk_X509_value(certs, i);
    if (matches(cert)) return ContextFromX509(cert);
  }
  for (DWORD s = 0; stores && s < count; ++s) {
    if (!stores[s]) continue;
    PCCERT_CONTEXT context = nullptr;
    // Each call frees the context passed in and returns the next one, so the loop must not free
    // contexts itself. At the end it yields null with nothing left to release.
    while ((context = CertEnumCertificatesInStore(stores[s], context)) != nullptr) {
      tessarin::core::X509Ptr cert(tessarin_internal_certificate_x509(context));
      // A store entry that OpenSSL cannot parse is passed over instead of ending the search with
      // an error.
      if (cert && matches(cert.get())) return context;  // the enumeration's reference goes to the caller
    }
  }
  return nullptr;
}

}  // namespace Tessarin::PKI::Detail
