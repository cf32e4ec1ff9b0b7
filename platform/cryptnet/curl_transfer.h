// What every libcurl transfer of URL retrieval and of the Tessarin OCSP and time-stamp clients has in common: the
// limits and TLS verification, and the response body collected up to a size cap.
#ifndef TESSARIN_PLATFORM_CRYPTNET_CURL_TRANSFER_H
#define TESSARIN_PLATFORM_CRYPTNET_CURL_TRANSFER_H

#include <cstddef>
#include <cstdint>
#include <vector>

typedef void CURL;

namespace tessarin::platform::cryptnet {

// The largest response body accepted.
inline constexpr size_t kMaxResponseBytes = 16u << 20;

// A response body being received; tooLarge tells that the transfer was stopped (CURLE_WRITE_ERROR) at the cap.
struct CappedBody {
  std::vector<uint8_t> bytes;
  bool tooLarge = false;
};

// Sets the URL and the options every transfer shares: http and https only, timeoutMs over the whole transfer and for
// connecting, no signals, TLS peers and host names verified, the body collected into `body`.
void SetCommonTransferOptions(CURL* curl, const char* url, long timeoutMs, CappedBody* body);

}  // namespace tessarin::platform::cryptnet

#endif
