// CryptMsgGetAndVerifySigner: finds a signer's certificate in the given stores (and, unless only trusted stores
// are to be searched, among the message's own certificates) and verifies the signer's signature with it.
#include <wincrypt.h>

#include "platform/crypt32/msg/message.h"
#include "platform/crypt32/msg/verify.h"

using namespace tessarin::platform;
namespace core = tessarin::core;
namespace der = tessarin::der;
using msg::Fail;

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The first certificate naming signer s in the stores, then (when allowed) in the message; a new reference.
PCCERT_CONTEXT FindSignerCertificate(const msg::SignerInfo& s, DWORD cStores, HCERTSTORE* stores,
                                     const std::vector<der::Bytes>* messageCerts) {
  for (DWORD i = 0; i < cStores; ++i) {
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(stores[i], c)) != nullptr)
      if (msg::SignerIdMatches(s, c)) return c;  // the enumeration's reference is handed out
  }
  if (messageCerts) {
    for (const der::Bytes& der : *messageCerts) {
      PCCERT_CONTEXT c = CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size()));
      if (c && msg::SignerIdMatches(s, c)) return c;
      if (c) CertFreeCertificateContext(c);
    }
  }
  return nullptr;
}

}  // namespace

extern "C" BOOL WINAPI CryptMsgGetAndVerifySigner(HCRYPTMSG hCryptMsg, DWORD cSignerStore,
                                                  HCERTSTORE* rghSignerStore, DWORD dwFlags,
                                                  PCCERT_CONTEXT* ppSigner, DWORD* pdwSignerIndex) {
  if (cSignerStore && !rghSignerStore) return Fail(E_INVALIDARG);
  if ((dwFlags & CMSG_USE_SIGNER_INDEX_FLAG) && !pdwSignerIndex) return Fail(E_INVALIDARG);
  if (ppSigner) *ppSigner = nullptr;
  const std::shared_ptr<msg::Message> m = msg::FindDecoded(hCryptMsg);
  if (!m) return FALSE;
  // A copy, so that no message lock is held while the stores are searched (they take their own lock).
  msg::SignedMessage body;
  {
    std::lock_guard<std::mutex> g(m->lock);
    body = m->body;
  }
  DWORD first = 0, last = static_cast<DWORD>(body.signers.size());
  if (dwFlags & CMSG_USE_SIGNER_INDEX_FLAG) {
    if (*pdwSignerIndex >= body.signers.size()) return Fail(CRYPT_E_INVALID_INDEX);
    first = *pdwSignerIndex;
    last = first + 1;
  }
  const std::vector<der::Bytes>* messageCerts = (dwFlags & CMSG_TRUSTED_SIGNER_FLAG) ? nullptr : &body.certificates;
  HRESULT failure = CRYPT_E_NO_TRUSTED_SIGNER;
  for (DWORD i = first; i < last; ++i) {
    const msg::SignerInfo& s = body.signers[i];
    PCCERT_CONTEXT cert = FindSignerCertificate(s, cSignerStore, rghSignerStore, messageCerts);
    if (!cert) continue;
    if (!(dwFlags & CMSG_SIGNER_ONLY_FLAG)) {
      core::PkeyPtr key = msg::KeyFromCertificate(cert);
      const HRESULT hr = key ? msg::VerifySigner(body, s, key.get()) : CRYPT_E_UNKNOWN_ALGO;
      if (hr != S_OK) {
        failure = hr;
        CertFreeCertificateContext(cert);
        continue;
      }
    }
    if (ppSigner)
      *ppSigner = cert;
    else
      CertFreeCertificateContext(cert);
    if (pdwSignerIndex) *pdwSignerIndex = i;
    return TRUE;
  }
  return Fail(failure);
}
