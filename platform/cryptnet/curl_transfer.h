// What every libcurl transfer of URL retrieval and of the Tessarin OCSP and time-stamp clients has in common: the
// limits and TLS verification, and the response body collected up to a size cap (CappedBody, kMaxResponseBytes:
// the internal bridge defines them, since the Tessarin clients use them through it).
#ifndef TESSARIN_PLATFORM_CRYPTNET_CURL_TRANSFER_H
#define TESSARIN_PLATFORM_CRYPTNET_CURL_TRANSFER_H

#include "platform/bridge/internal_bridge.h"

namespace tessarin::platform::cryptnet {

// Sets the URL and the options every transfer shares: http and https only, timeoutMs over the whole transfer and for
// connecting, no signals, TLS peers and host names verified, the body collected into `body`.
void SetCommonTransferOptions(CURL* curl, const char* url, long timeoutMs, CappedBody* body);

}  // namespace tessarin::platform::cryptnet

#endif
