// CERT_STORE_PROV_MSG: CertOpenStore(CERT_STORE_PROV_MSG, encoding, 0, flags, hCryptMsg) gives a memory store with
// the certificates and CRLs of a decoded message. Elements of other kinds (attribute certificates, other revocation
// formats) are left out.
#include "platform/crypt32/certs/store.h"
#include "platform/crypt32/msg/message.h"

namespace tessarin::platform::msg {
namespace {

// Called by CertOpenStore with the store lock held.
crypt32::StoreObject* OpenMessageStore(DWORD, HCRYPTPROV_LEGACY, DWORD, const void* pvPara) {
  const std::shared_ptr<Message> m = FindDecoded(const_cast<void*>(pvPara));
  if (!m) return nullptr;
  std::vector<der::Bytes> certificates, crls;
  {
    std::lock_guard<std::mutex> g(m->lock);
    for (const der::Bytes& c : m->body.certificates)
      if (!c.empty() && c[0] == der::kSequence) certificates.push_back(c);
    for (const der::Bytes& c : m->body.crls)
      if (!c.empty() && c[0] == der::kSequence) crls.push_back(c);
  }
  std::vector<der::View> certViews, crlViews;
  for (const der::Bytes& c : certificates) certViews.push_back(der::View(c));
  for (const der::Bytes& c : crls) crlViews.push_back(der::View(c));
  return crypt32::MakeMemoryStore(certViews, crlViews);
}

const bool kRegistered = [] {
  crypt32::RegisterStoreProvider(reinterpret_cast<ULONG_PTR>(CERT_STORE_PROV_MSG), OpenMessageStore);
  return true;
}();

}  // namespace
}  // namespace tessarin::platform::msg
