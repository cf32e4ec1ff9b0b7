// Each bridge function hands over to the platform service it names.
// OpenSSL first: wincrypt.h defines names (X509_NAME, ...) that OpenSSL's headers use for their own types.
#include <openssl/x509.h>

#include "platform/bridge/internal_bridge.h"

#include "platform/core/runtime/gost_engine.h"
#include "platform/crypt32/certs/parsed_cert.h"
#include "platform/cryptnet/curl_global.h"
#include "platform/cryptnet/curl_transfer.h"
#include "platform/cryptnet/root_trust.h"
#include "platform/csp/csp_internal.h"

ENGINE* tessarin_internal_gost_engine(void) { return tessarin::platform::GostEngine(); }

void tessarin_internal_clear_openssl_errors(void) { tessarin::platform::ClearOpenSslErrors(); }

EVP_PKEY* tessarin_internal_key_to_evp_pkey(HCRYPTKEY hKey) { return tessarin::csp::KeyToEvpPkey(hKey); }

void tessarin_internal_init_curl(void) { tessarin::platform::cryptnet::InitCurlOnce(); }

void tessarin_internal_set_transfer_options(CURL* curl, const char* url, long timeoutMs,
                                            tessarin::platform::CappedBody* body) {
  tessarin::platform::cryptnet::SetCommonTransferOptions(curl, url, timeoutMs, body);
}

void tessarin_internal_add_root_stores(X509_STORE* trusted) {
  tessarin::platform::cryptnet::AddEmulatedRootStores(trusted);
}

// Looks up the parsed form of the context and hands out its X509 with one reference added. The
// caller owns that reference and must release it with X509_free.
X509* tessarin_internal_certificate_x509(PCCERT_CONTEXT context) {
  const tessarin::crypt32::ParsedCert* parsed = tessarin::crypt32::ParsedCertificate(context);
  // Without a parsed form there is no reference to release.
  if (!parsed) return nullptr;
  // This raises the count on the same object and makes no copy: a count of 1 becomes 2, and the
  // caller's X509_free brings it back to 1. Without it, that free would drop a reference the
  // caller never took.
  X509_up_ref(parsed->x509());
  return parsed->x509();
}
