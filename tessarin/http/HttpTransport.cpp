// OpenSSL comes before the platform headers, whose CryptoAPI names (X509_NAME, ...) are macros.
#include <openssl/crypto.h>
#include <curl/curl.h>

#include <wincrypt_cert.h>

#include <memory>

#include "platform/bridge/internal_bridge.h"
#include "tessarin/base/Error.h"
#include "tessarin/base/Utf.h"
#include "tessarin/http/HttpTransport.h"
#include "platform/core/openssl_ptr.h"
#include "tessarin/http/TlsSetup.h"

namespace Tessarin::PKI::Net {

CSecret& CSecret::operator=(const CSecret& other) {
  // Self-assignment is skipped because assign wipes text_ before it reads its argument, which
  // would then be empty.
  if (this != &other) assign(other.text_);
  return *this;
}

CSecret::~CSecret() { wipe(); }

void CSecret::assign(const std::string& text) {
  // The old secret is cleansed before the assignment, which could otherwise leave it in a released
  // buffer or past the end of a shorter text.
  wipe();
  text_ = text;
}

void CSecret::assignWide(LPCWSTR text) {
  std::string converted = Utf8FromWide(text);
  assign(converted);
  OPENSSL_cleanse(converted.data(), converted.size());
}

void CSecret::wipe() {
  // The cleansing comes before clear, which sets the size to zero and would leave nothing to
  // cleanse.
  OPENSSL_cleanse(text_.data(), text_.size());
  text_.clear();
}

CHeldCertificate& CHeldCertificate::operator=(const CHeldCertificate& other) {
  if (this != &other) reset(other.context_);
  return *this;
}

void CHeldCertificate::reset(PCCERT_CONTEXT certificate) {
  // The new context is duplicated before the old one is freed, so resetting to the context already
  // held does not drop its last reference in between.
  PCCERT_CONTEXT copy = certificate ? CertDuplicateCertificateContext(certificate) : nullptr;
  if (context_) CertFreeCertificateContext(context_);
  context_ = copy;
}

std::string Utf8FromWide(LPCWSTR text) { return text ? Tessarin::Utf16ToUtf8(text) : std::string(); }

enumAuthTypes CheckedAuthType(DWORD value) {
  // DWORD is unsigned, so one upper bound is enough: 0 to 4 pass and 5 throws.
  if (value > AuthType_Negotiate) ThrowHResult(E_INVALIDARG);
  return static_cast<enumAuthTypes>(value);
}

namespace {

bool IsLoopbackHost(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

// The scheme and host of an absolute http(s) URL; anything else is refused before libcurl sees it.
struct CUrlParts {
  bool https = false;
  std::string host;
};

CUrlParts CheckUrl(const std::string& url) {
  tessarin::core::OwnedPtr<CURLU, curl_url_cleanup> u(curl_url());
  // Without flags libcurl guesses no scheme, so text without one is refused here as an invalid
  // URL.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) ThrowHResult(kErrInvalidUrl);
  char* scheme = nullptr;
  char* host = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK ||
      curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    // When only the host is missing, scheme is already allocated and must be freed; curl_free
    // accepts the NULL it holds if the first call failed.
    curl_free(scheme);
    ThrowHResult(kErrInvalidUrl);
  }
  CUrlParts parts;
  const std::string s = scheme;
  parts.host = host;
  // Both strings are copied and freed before the scheme is judged, so that the throw below leaks
  // neither.
  curl_free(scheme);
  curl_free(host);
  if (s != "http" && s != "https") ThrowHResult(kErrUnrecognizedScheme);
  parts.https = s == "https";
  return parts;
}

// A proxy given as host:port, as Windows settings write it, is an http proxy.
std::string ProxyUrl(const std::string& address) {
  if (address.empty() || address.find("://") != std::string::npos) return address;
  return "http://" + address;
}

long CurlAuth(const CCredentials& c) {
  switch (c.authType) {
    case AuthType_Basic: return CURLAUTH_BASIC;
    case AuthType_Digest: return CURLAUTH_DIGEST;
    case AuthType_NTLM: return CURLAUTH_NTLM;
    case AuthType_Negotiate: return CURLAUTH_NEGOTIATE;
    // No scheme chosen leaves the switch for CURLAUTH_ANYSAFE, with which libcurl picks among the
    // methods the peer offers.
    case AuthType_None: break;
  }
  return CURLAUTH_ANYSAFE;
}

HRESULT FromCurlCode(CURLcode code, bool tooLarge) {
  // The size flag is tested before the code, because the curl code of such a transfer does not say
  // that the size was the reason.
  if (tooLarge) return kErrResponseTooLarge;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return kErrTimeout;
    case CURLE_COULDNT_CONNECT: return kErrCannotConnect;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return kErrNameNotResolved;
    case CURLE_UNSUPPORTED_PROTOCOL: return kErrUnrecognizedScheme;
    case CURLE_URL_MALFORMAT: return kErrInvalidUrl;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CLIENTCERT: return kErrSecureFailure;
    case CURLE_OUT_OF_MEMORY: return E_OUTOFMEMORY;
    default: return kErrConnectionAborted;
  }
}

void SetCredentials(CURL* c, const CCredentials& cred, CURLoption auth, CURLoption user, CURLoption password) {
  // With neither a name nor a password no authentication is set up, whatever authType says; one of
  // the two is enough to set all three options.
  if (cred.userName.empty() && cred.password.empty()) return;
  curl_easy_setopt(c, auth, CurlAuth(cred));
  curl_easy_setopt(c, user, cred.userName.c_str());
  curl_easy_setopt(c, password, cred.password.str().c_str());
}

}  // namespace

// Both URLs and the Basic rule are checked before a handle exists, so a refused request opens no
// connection. The handle then borrows body, sink, headers and tls, which must all live until
// curl_easy_perform returns. A failed transfer is reported from its curl code, and only a
// completed one is judged by its HTTP status.
std::vector<BYTE> HttpPost(const CConnectionSettings& settings, const char* contentType, const BYTE* body,
                           size_t cbBody) {
  tessarin_internal_init_curl();
  const CUrlParts target = CheckUrl(settings.address);
  // An empty proxy address stays empty text, which libcurl takes as an order to use no proxy,
  // whereas an unset option would let it read the environment.
  const std::string proxy = ProxyUrl(settings.proxyAddress);
  const bool proxyHttps = !proxy.empty() && CheckUrl(proxy).https;
  // Basic sends the password as it stands: only inside TLS or to this machine.
  if (settings.server.authType == AuthType_Basic && !target.https && !IsLoopbackHost(target.host))
    ThrowHResult(E_ACCESSDENIED);

  tessarin::core::OwnedPtr<CURL, curl_easy_cleanup> curl(curl_easy_init());
  if (!curl) ThrowHResult(E_OUTOFMEMORY);
  CURL* c = curl.get();
  const std::string header = std::string("Content-Type: ") + contentType;
  tessarin::core::OwnedPtr<curl_slist, curl_slist_free_all> headers(curl_slist_append(nullptr, header.c_str()));
  if (!headers) ThrowHResult(E_OUTOFMEMORY);
  tessarin::platform::CappedBody sink;
  const long timeout = settings.timeoutMs ? settings.timeoutMs : kDefaultTransferTimeoutMs;  // libcurl's type

  tessarin_internal_set_transfer_options(c, settings.address.c_str(), timeout, &sink);
  // Later options win over those of the shared set-up call. With redirects off, a 302 answer ends
  // as a status other than 200 and throws 0x8019012E.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying the bytes; the explicit size lets the body contain
  // zero bytes.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body);
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(cbBody));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // The connection goes exactly where the settings say: no proxy taken from the environment.
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
  if (!proxy.empty()) {
    SetCredentials(c, settings.proxy, CURLOPT_PROXYAUTH, CURLOPT_PROXYUSERNAME, CURLOPT_PROXYPASSWORD);
  }
  SetCredentials(c, settings.server, CURLOPT_HTTPAUTH, CURLOPT_USERNAME, CURLOPT_PASSWORD);
  // TLS set-up only where TLS is spoken: a client certificate means nothing over plain http.
  std::unique_ptr<CTlsSetup> tls;
  // An https proxy needs the TLS set-up even when the target itself is plain http.
  if (target.https || proxyHttps) {
    tls = std::make_unique<CTlsSetup>(settings.clientCertificate.get());
    tls->apply(c);
  }

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) ThrowHResult(FromCurlCode(rc, sink.tooLarge));
  long status = 0;  // libcurl's type
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) ThrowHResult(HResultFromHttpStatus(static_cast<DWORD>(status)));
  return std::move(sink.bytes);
}

}  // namespace Tessarin::PKI::Net
