// Small helpers shared by the provider functions: failing with a last error, the CryptoAPI output-buffer
// convention, owned OpenSSL objects and byte buffers that are wiped when released.
#ifndef TESSARIN_PLATFORM_CSP_CSP_UTIL_H
#define TESSARIN_PLATFORM_CSP_CSP_UTIL_H

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/openssl_ptr.h"
#include "wincrypt_prov.h"

namespace tessarin::csp {

// Sets the thread's last error and returns FALSE.
BOOL Fail(DWORD error);
inline BOOL Fail(HRESULT error) { return Fail(static_cast<DWORD>(error)); }

// Copies `size` bytes to pbData following CryptoAPI's rule: pbData null gives the size only; a buffer shorter than
// the size gives ERROR_MORE_DATA with the size in *pdwDataLen.
BOOL CopyOut(const void* data, size_t size, BYTE* pbData, DWORD* pdwDataLen);

// Key material: wiped with OPENSSL_cleanse when it is destroyed or replaced.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t n) : bytes_(n) {}
  SecretBytes(const BYTE* p, size_t n) : bytes_(p, p + n) {}
  SecretBytes(const SecretBytes&) = default;
  SecretBytes& operator=(const SecretBytes& other) {
    if (this != &other) {
      Wipe();
      bytes_ = other.bytes_;
    }
    return *this;
  }
  ~SecretBytes() { Wipe(); }

  BYTE* data() { return bytes_.data(); }
  const BYTE* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

 private:
  void Wipe() {
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  }
  std::vector<BYTE> bytes_;
};

// Fills buffer with cryptographic random bytes.
bool RandomBytes(BYTE* buffer, size_t size);

// UTF-16 <-> UTF-8; nullopt for ill-formed text.
std::optional<std::string> ToUtf8(std::u16string_view text);
std::optional<std::u16string> ToUtf16(std::string_view text);

// A NUL-terminated UTF-16 string as a view (empty for null).
std::u16string_view WideView(LPCWSTR text);

}  // namespace tessarin::csp

#endif
