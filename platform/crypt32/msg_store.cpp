// Filling a store from the certificates and CRLs of a CMS message.
#include "platform/crypt32/msg_store.h"

#include "platform/crypt32/msg_message.h"

namespace tessarin::platform::msg {

BOOL FillStoreFromMessage(HCERTSTORE store, HCRYPTMSG hCryptMsg) {
  Message* m = FindDecoded(hCryptMsg);
  if (!m) return FALSE;
  std::vector<der::Bytes> certificates, crls;
  {
    // Copies both lists under the message's lock, so the store calls below run without holding it
    // and work on a stable snapshot.
    std::lock_guard<std::mutex> g(m->lock);
    certificates = m->body.certificates;
    crls = m->body.crls;
  }
  constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  for (const der::Bytes& c : certificates) {
    if (c.empty() || c[0] != der::tag::kSequence) continue;  // not the plain Certificate choice
    // CERT_STORE_ADD_ALWAYS adds a certificate even if the store already has an equal one. A
    // failure returns at once and leaves the elements added before it in the store.
    if (!CertAddEncodedCertificateToStore(store, kEncoding, c.data(), static_cast<DWORD>(c.size()),
                                          CERT_STORE_ADD_ALWAYS, nullptr))
      return FALSE;
  }
  for (const der::Bytes& c : crls) {
    if (c.empty() || c[0] != der::tag::kSequence) continue;  // an OtherRevocationInfoFormat
    if (!CertAddEncodedCRLToStore(store, kEncoding, c.data(), static_cast<DWORD>(c.size()), CERT_STORE_ADD_ALWAYS,
                                  nullptr))
      return FALSE;
  }
  return TRUE;
}

}  // namespace tessarin::platform::msg
