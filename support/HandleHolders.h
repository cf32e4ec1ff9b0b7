// Single-owner holders of CryptoAPI handles: each holds one handle (NULL when empty), releases it on destruction
// and is not copied.
#ifndef TESSARIN_SUPPORT_HANDLE_HOLDERS_H
#define TESSARIN_SUPPORT_HANDLE_HOLDERS_H

#include <windows.h>
#include <wincrypt.h>

template <class Handle, BOOL (*Release)(Handle)>
class CSingleHandleHolder {
 public:
  CSingleHandleHolder() = default;
  explicit CSingleHandleHolder(Handle h) : h_(h) {}
  CSingleHandleHolder(const CSingleHandleHolder&) = delete;
  CSingleHandleHolder& operator=(const CSingleHandleHolder&) = delete;
  ~CSingleHandleHolder() {
    if (h_) Release(h_);
    h_ = Handle();
  }

  Handle get() const { return h_; }
  operator Handle() const { return h_; }
  Handle detach() {
    Handle h = h_;
    h_ = Handle();
    return h;
  }

 protected:
  Handle h_ = Handle();
};

namespace handle_holders_detail {
inline BOOL FreeChainEngine(HCERTCHAINENGINE engine) {
  CertFreeCertificateChainEngine(engine);
  return TRUE;
}
inline BOOL ReleaseProvider(HCRYPTPROV prov) { return CryptReleaseContext(prov, 0); }
}  // namespace handle_holders_detail

using CCryptMsgHolder = CSingleHandleHolder<HCRYPTMSG, CryptMsgClose>;
using CCrlContextHolder = CSingleHandleHolder<PCCRL_CONTEXT, CertFreeCRLContext>;
using CChainEngineHolder = CSingleHandleHolder<HCERTCHAINENGINE, handle_holders_detail::FreeChainEngine>;
using CAutoHash = CSingleHandleHolder<HCRYPTHASH, CryptDestroyHash>;
using CCertContextHolder = CSingleHandleHolder<PCCERT_CONTEXT, CertFreeCertificateContext>;

// A provider handle whose release can fail: release() keeps the handle on failure and reports why.
class CHCryptProv : public CSingleHandleHolder<HCRYPTPROV, handle_holders_detail::ReleaseProvider> {
 public:
  using CSingleHandleHolder::CSingleHandleHolder;
  // CryptReleaseContext(h, 0): S_OK and empty afterwards, or the last error's HRESULT with the handle still held.
  HRESULT release();
};

#endif
