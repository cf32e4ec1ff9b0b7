// libcurl's process-wide set-up, shared by URL retrieval and the Tessarin OCSP and time-stamp clients.
#ifndef TESSARIN_PLATFORM_CRYPTNET_CURL_GLOBAL_H
#define TESSARIN_PLATFORM_CRYPTNET_CURL_GLOBAL_H

namespace tessarin::platform::cryptnet {

// Runs curl_global_init once per process, after libcrypto was set up without reading a configuration file (so
// that curl's TLS back end finds it that way). Call it before the first curl_easy_init.
void InitCurlOnce();

}  // namespace tessarin::platform::cryptnet

#endif
