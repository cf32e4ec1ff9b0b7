/*
 * Gives a curl handle its shared options and gathers the response through a write callback that
 * curl calls for each chunk, appending to the caller's CappedBody until the size cap is hit.
 */
#include <curl/curl.h>

#include "platform/cryptnet/curl_transfer.h"

namespace tessarin::platform::cryptnet {
namespace {

size_t Collect(char* data, size_t size, size_t count, void* arg) {
  auto* body = static_cast<CappedBody*>(arg);
  const size_t n = size * count;
  if (body->bytes.size() + n > kMaxResponseBytes) {
    // Lets the caller tell the cap from other write errors.
    body->tooLarge = true;
    return 0;  // makes curl stop with CURLE_WRITE_ERROR
  }
  body->bytes.insert(body->bytes.end(), data, data + n);
  return n;
}

}  // namespace

void SetCommonTransferOptions(CURL* curl, const char* url, long timeoutMs, CappedBody* body) {
  curl_easy_setopt(curl, CURLOPT_URL, url);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  // curl keeps this pointer, so `body` must live until the transfer ends.
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, body);
}

}  // namespace tessarin::platform::cryptnet
