// libcurl GET with the limits URL retrieval needs.
// OpenSSL first: wincrypt.h defines names (X509_NAME, ...) that OpenSSL's headers use for their own types.
#include <openssl/ssl.h>

#include <curl/curl.h>
#include <strings.h>
#include <wincrypt.h>

#include "platform/cryptnet/curl_global.h"
#include "platform/cryptnet/http_get.h"
#include "platform/cryptnet/root_trust.h"

namespace tessarin::platform::cryptnet {
namespace {

// Trusts, besides the system bundle, the roots of the emulated machine's and user's Root stores.
CURLcode AddEmulatedRoots(CURL*, void* sslCtx, void*) {
  // curl runs this callback once its own TLS settings are in place, so these roots are added to
  // the context's store and do not replace what it holds.
  AddEmulatedRootStores(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx)));
  return CURLE_OK;
}

}  // namespace

bool IsHttpUrl(const std::string& url) {
  return strncasecmp(url.c_str(), "http://", 7) == 0 || strncasecmp(url.c_str(), "https://", 8) == 0;
}

// Once a transfer has run, `body` is replaced whatever the outcome, so after an error it may hold
// a partial response or an error page. The return value decides whether it is usable.
DWORD HttpGet(const std::string& url, DWORD timeoutMs, std::vector<BYTE>& body) {
  if (!IsHttpUrl(url)) return ERROR_NOT_SUPPORTED;
  InitCurlOnce();
  CURL* curl = curl_easy_init();
  if (!curl) return ERROR_NOT_ENOUGH_MEMORY;
  CappedBody sink;
  SetCommonTransferOptions(curl, url.c_str(), static_cast<long>(timeoutMs), &sink);
  // Redirect targets have their own protocol list, apart from the one in the common options.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, AddEmulatedRoots);
  // Refuses a response whose announced length is over the cap before its body is read; Collect
  // enforces the same cap when no length is announced.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxResponseBytes));
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  body = std::move(sink.bytes);
  switch (rc) {
    case CURLE_OK: break;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_UNSUPPORTED_PROTOCOL: return ERROR_NOT_SUPPORTED;
    case CURLE_PEER_FAILED_VERIFICATION: return ERROR_INTERNET_INVALID_CA;
    case CURLE_FILESIZE_EXCEEDED: return ERROR_INVALID_DATA;
    case CURLE_WRITE_ERROR:
      // A refusal by Collect and other write failures share one curl code; the flag separates
      // them.
      if (sink.tooLarge) return ERROR_INVALID_DATA;
      [[fallthrough]];
    default: return ERROR_INTERNET_CONNECTION_ABORTED;
  }
  // With redirects followed, this is the status of the last response. Anything but 200, even
  // another 2xx, counts as not found.
  return status == 200 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

}  // namespace tessarin::platform::cryptnet
