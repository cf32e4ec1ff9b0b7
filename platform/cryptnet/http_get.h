// HTTP(S) GET for URL retrieval: schemes http and https only (redirects too), one timeout over the whole
// transfer, a size cap, TLS peers verified against the system bundle and the emulated Root stores.
#ifndef TESSARIN_PLATFORM_CRYPTNET_HTTP_GET_H
#define TESSARIN_PLATFORM_CRYPTNET_HTTP_GET_H

#include <wincrypt.h>

#include <string>
#include <vector>

#include "platform/cryptnet/curl_transfer.h"

namespace tessarin::platform::cryptnet {

// True when the URL starts with http:// or https:// (any case).
bool IsHttpUrl(const std::string& url);

// Fetches url; on success body holds the response of a 200 answer. Otherwise the Win32 error: ERROR_INTERNET_TIMEOUT,
// ERROR_INTERNET_CANNOT_CONNECT, ERROR_INTERNET_INVALID_CA (TLS peer not trusted), ERROR_FILE_NOT_FOUND (HTTP
// error status), ERROR_NOT_SUPPORTED (scheme), ERROR_INVALID_DATA (larger than the cap) or
// ERROR_INTERNET_CONNECTION_ABORTED.
DWORD HttpGet(const std::string& url, DWORD timeoutMs, std::vector<BYTE>& body);

}  // namespace tessarin::platform::cryptnet

#endif
