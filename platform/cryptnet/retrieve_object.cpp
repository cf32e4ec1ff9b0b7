// CryptRetrieveObjectByUrlW: CRLs and certificates over http(s), DER or PEM, through the URL cache.
// OpenSSL first: wincrypt.h defines names (X509_NAME, ...) that OpenSSL's headers use for their own types.
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <wincrypt.h>

#include <string>
#include <vector>

#include "platform/cryptnet/http_get.h"
#include "platform/cryptnet/url_cache.h"
#include "platform/cryptnet/url_text.h"
#include "platform/core/runtime/gost_engine.h"

using namespace tessarin::platform;

namespace {

// Used when the caller passes a timeout of 0.
constexpr DWORD kDefaultTimeoutMs = 15000;
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// PEM text of a CRL or certificate as DER; other bytes unchanged.
std::vector<BYTE> ToDer(const std::vector<BYTE>& bytes, bool crl) {
  static const std::string kPem = "-----BEGIN ";
  if (bytes.size() < kPem.size() || std::string(bytes.begin(), bytes.begin() + kPem.size()) != kPem) return bytes;
  // The BIO reads `bytes` in place, so the vector must stay unchanged until BIO_free.
  BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  unsigned char* der = nullptr;
  // Stays -1 when the PEM block does not parse or holds another type. The result is then empty,
  // and MakeContext turns that into nullptr.
  int n = -1;
  if (crl) {
    X509_CRL* c = PEM_read_bio_X509_CRL(bio, nullptr, nullptr, nullptr);
    // With `der` null, i2d allocates the output itself, hence the OPENSSL_free below.
    if (c) n = i2d_X509_CRL(c, &der);
    X509_CRL_free(c);
  } else {
    X509* c = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    if (c) n = i2d_X509(c, &der);
    X509_free(c);
  }
  BIO_free(bio);
  ClearOpenSslErrors();
  std::vector<BYTE> out;
  if (n > 0) out.assign(der, der + n);
  OPENSSL_free(der);
  return out;
}

// The context for DER bytes, or nullptr when they are not the object asked for.
void* MakeContext(const std::vector<BYTE>& der, bool crl) {
  if (der.empty()) return nullptr;
  // The const_cast is needed because the object leaves through an untyped LPVOID. The context must
  // later be released by the function for its type, as FreeContext does.
  if (crl) return const_cast<CRL_CONTEXT*>(CertCreateCRLContext(kEncoding, der.data(), static_cast<DWORD>(der.size())));
  return const_cast<CERT_CONTEXT*>(CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size())));
}

void FreeContext(void* context, bool crl) {
  if (crl)
    CertFreeCRLContext(static_cast<PCCRL_CONTEXT>(context));
  else
    CertFreeCertificateContext(static_cast<PCCERT_CONTEXT>(context));
}

// A cached CRL past its next update is stale: the network is asked again.
bool Stale(void* context, bool crl) {
  if (!crl) return false;
  const FILETIME next = static_cast<PCCRL_CONTEXT>(context)->pCrlInfo->NextUpdate;
  // A zero time means the CRL names no next update; it counts as stale, so it is fetched again
  // unless only the cache may be used.
  if (next.dwLowDateTime == 0 && next.dwHighDateTime == 0) return true;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // At exactly the next update time the CRL still counts as fresh.
  return CompareFileTime(&now, &next) > 0;
}

}  // namespace

extern "C" BOOL WINAPI CryptRetrieveObjectByUrlW(LPCWSTR pszUrl, LPCSTR pszObjectOid, DWORD dwRetrievalFlags,
                                                 DWORD dwTimeout, LPVOID* ppvObject, HCRYPTASYNC hAsyncRetrieve,
                                                 PCRYPT_CREDENTIALS, LPVOID, PCRYPT_RETRIEVE_AUX_INFO) {
  if (!ppvObject) return Fail(static_cast<DWORD>(E_INVALIDARG));
  *ppvObject = nullptr;
  // The CONTEXT_OID_ constants are small integers cast to LPCSTR, so comparing the pointers is the
  // right test.
  const bool crl = pszObjectOid == CONTEXT_OID_CRL;
  if ((!crl && pszObjectOid != CONTEXT_OID_CERTIFICATE) || hAsyncRetrieve ||
      (dwRetrievalFlags & CRYPT_RETRIEVE_MULTIPLE_OBJECTS))
    return Fail(static_cast<DWORD>(E_INVALIDARG));
  std::string url;
  if (!cryptnet::WideToAscii(pszUrl, url)) return Fail(static_cast<DWORD>(E_INVALIDARG));
  if (!cryptnet::IsHttpUrl(url)) return Fail(ERROR_NOT_SUPPORTED);
  GostEngine();

  void* stale = nullptr;
  // Wire-only retrieval skips reading the cache, but its result is still written there unless
  // CRYPT_DONT_CACHE_RESULT is set. It also wins when both wire-only and cache-only are given.
  if (!(dwRetrievalFlags & CRYPT_WIRE_ONLY_RETRIEVAL)) {
    std::vector<BYTE> cached;
    if (cryptnet::CacheRead(url, cached)) {
      void* context = MakeContext(cached, crl);
      // A cache-only caller gets even a stale CRL, since the network may not be asked.
      if (context && ((dwRetrievalFlags & CRYPT_CACHE_ONLY_RETRIEVAL) || !Stale(context, crl))) {
        *ppvObject = context;
        return TRUE;
      }
      // Null when the cached bytes did not form a context; otherwise a CRL past its time.
      stale = context;
    }
    // Nothing has to be freed here: with this flag, a context that could be made was already
    // returned above.
    if (dwRetrievalFlags & CRYPT_CACHE_ONLY_RETRIEVAL) return Fail(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
  }
  // The old CRL is released before the download, so a failed download returns its error and does
  // not fall back to the cached copy.
  if (stale) FreeContext(stale, crl);

  std::vector<BYTE> body;
  if (const DWORD error = cryptnet::HttpGet(url, dwTimeout ? dwTimeout : kDefaultTimeoutMs, body)) return Fail(error);
  // Converting before the cache write means cached entries are DER, which is why the read path
  // above calls MakeContext directly.
  const std::vector<BYTE> der = ToDer(body, crl);
  void* context = MakeContext(der, crl);
  // Checked before CacheWrite, so a response that is not the requested object, such as an HTML
  // page sent with status 200, never replaces a cache entry.
  if (!context) return Fail(static_cast<DWORD>(CRYPT_E_BAD_ENCODE));
  if (!(dwRetrievalFlags & CRYPT_DONT_CACHE_RESULT)) cryptnet::CacheWrite(url, der);
  *ppvObject = context;
  return TRUE;
}
