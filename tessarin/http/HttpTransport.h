// The HTTP(S) transport of the OCSP and time-stamp clients: one POST with the request's credentials, proxy and
// client certificate, a time limit on the whole transfer, a cap on the response size, http and https only, TLS
// peers verified against the system's CA bundle and the emulated Root stores, no redirects followed, no proxy
// taken from the environment. Failures are thrown as Tessarin::CHResultException.
#ifndef TESSARIN_HTTP_TRANSPORT_H
#define TESSARIN_HTTP_TRANSPORT_H

#include <wincrypt_base.h>
#include <winerror.h>

#include <string>
#include <vector>

#include "platform/bridge/internal_bridge.h"

namespace Tessarin::PKI {

// Authentication types of the clients' connection settings (put_TSAAuthType, put_ProxyAuthType).
enum enumAuthTypes : DWORD {
  AuthType_None = 0,       // no authentication scheme chosen: with a user name, any scheme but Basic
  AuthType_Basic = 1,      // HTTP Basic (refused over plain http except to a loopback host)
  AuthType_Digest = 2,     // HTTP Digest
  AuthType_NTLM = 3,       // NTLM
  AuthType_Negotiate = 4,  // SPNEGO / Kerberos
};

// The time limit of one transfer when the request sets none.
inline constexpr DWORD kDefaultTransferTimeoutMs = 30000;
// The largest response accepted.
inline constexpr size_t kMaxResponseBytes = tessarin::platform::kMaxResponseBytes;

// Error codes of the transport (the WinHTTP / WinINet codes a Windows client reports for the same conditions).
inline constexpr HRESULT kErrInvalidUrl = static_cast<HRESULT>(0x80072EE5);          // 12005
inline constexpr HRESULT kErrUnrecognizedScheme = static_cast<HRESULT>(0x80072EE6);  // 12006
inline constexpr HRESULT kErrNameNotResolved = static_cast<HRESULT>(0x80072EE7);     // 12007
inline constexpr HRESULT kErrTimeout = HRESULT_FROM_WIN32(ERROR_INTERNET_TIMEOUT);
inline constexpr HRESULT kErrCannotConnect = HRESULT_FROM_WIN32(ERROR_INTERNET_CANNOT_CONNECT);
inline constexpr HRESULT kErrConnectionAborted = static_cast<HRESULT>(0x80072EFE);  // 12030
inline constexpr HRESULT kErrSecureFailure = static_cast<HRESULT>(0x80072F8F);      // 12175
inline constexpr HRESULT kErrResponseTooLarge = static_cast<HRESULT>(0x800700DF);   // ERROR_FILE_TOO_LARGE
// An HTTP status other than 200 is reported as 0x80190000 + the status (the HTTP_E_STATUS_* family).
inline constexpr HRESULT HResultFromHttpStatus(DWORD status) {
  return static_cast<HRESULT>(0x80190000u | (status & 0xFFFFu));
}

namespace Net {

// A password or other secret: wiped from memory when it is replaced or destroyed, never traced.
class CSecret {
 public:
  CSecret() = default;
  CSecret(const CSecret& other) : text_(other.text_) {}
  CSecret& operator=(const CSecret& other);
  ~CSecret();
  void assign(const std::string& text);
  // The UTF-8 form of UTF-16 text (NULL: empty); the converted copy is wiped as well.
  void assignWide(LPCWSTR text);
  const std::string& str() const { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  void wipe();
  std::string text_;
};

// A certificate context held as a duplicate of its own: copies duplicate it again, destruction frees it.
class CHeldCertificate {
 public:
  CHeldCertificate() = default;
  CHeldCertificate(const CHeldCertificate& other) { reset(other.context_); }
  CHeldCertificate& operator=(const CHeldCertificate& other);
  ~CHeldCertificate() { reset(nullptr); }
  // Holds a duplicate of the certificate (NULL holds none).
  void reset(PCCERT_CONTEXT certificate);
  PCCERT_CONTEXT get() const { return context_; }

 private:
  PCCERT_CONTEXT context_ = nullptr;
};

struct CCredentials {
  enumAuthTypes authType = AuthType_None;
  std::string userName;
  CSecret password;
};

// Everything one POST needs.
struct CConnectionSettings {
  std::string address;  // UTF-8 URL, http:// or https://
  CCredentials server;
  std::string proxyAddress;  // empty: direct connection; host:port means http://host:port
  CCredentials proxy;
  CHeldCertificate clientCertificate;
  DWORD timeoutMs = kDefaultTransferTimeoutMs;
};

// POSTs body with the given content type and returns the body of the 200 answer.
std::vector<BYTE> HttpPost(const CConnectionSettings& settings, const char* contentType, const BYTE* body,
                           size_t cbBody);

// UTF-16 text from the Windows-style setters as UTF-8 (NULL gives empty text).
std::string Utf8FromWide(LPCWSTR text);
// An authentication type from a setter; a value that is not one of enumAuthTypes throws E_INVALIDARG.
enumAuthTypes CheckedAuthType(DWORD value);

}  // namespace Net
}  // namespace Tessarin::PKI

#endif
