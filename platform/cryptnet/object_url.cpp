// CryptGetObjectUrl: the CRL distribution points and authority information access URLs of a certificate.
// OpenSSL first: wincrypt.h defines names (X509_NAME, ...) that OpenSSL's headers use for their own types.
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <wincrypt.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cryptnet/url_text.h"
#include "platform/core/runtime/gost_engine.h"

using namespace tessarin::platform;

namespace {

// Skips names of other kinds, such as directory names. The string is built from pointer and
// length, without relying on a terminating NUL.
void AddUri(const GENERAL_NAME* name, std::vector<std::string>& out) {
  if (name->type != GEN_URI) return;
  const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
  out.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                   static_cast<size_t>(ASN1_STRING_length(uri)));
}

std::vector<std::string> CrlDistributionPoints(X509* x) {
  std::vector<std::string> out;
  // Yields null when the extension is absent or cannot be decoded, and the result is then an empty
  // list.
  auto* points = static_cast<CRL_DIST_POINTS*>(X509_get_ext_d2i(x, NID_crl_distribution_points, nullptr, nullptr));
  for (int i = 0; points && i < sk_DIST_POINT_num(points); ++i) {
    const DIST_POINT* dp = sk_DIST_POINT_value(points, i);
    // A point may lack a name altogether, and a name relative to the issuer carries no URL.
    if (!dp->distpoint || dp->distpoint->type != 0) continue;  // only fullName
    for (int j = 0; j < sk_GENERAL_NAME_num(dp->distpoint->name.fullname); ++j)
      AddUri(sk_GENERAL_NAME_value(dp->distpoint->name.fullname, j), out);
  }
  CRL_DIST_POINTS_free(points);
  return out;
}

// `method` is the NID of the access method wanted, so the same walk serves both issuer and OCSP
// URLs.
std::vector<std::string> AccessLocations(X509* x, int method) {
  std::vector<std::string> out;
  auto* info = static_cast<AUTHORITY_INFO_ACCESS*>(X509_get_ext_d2i(x, NID_info_access, nullptr, nullptr));
  for (int i = 0; info && i < sk_ACCESS_DESCRIPTION_num(info); ++i) {
    const ACCESS_DESCRIPTION* ad = sk_ACCESS_DESCRIPTION_value(info, i);
    if (OBJ_obj2nid(ad->method) == method) AddUri(ad->location, out);
  }
  AUTHORITY_INFO_ACCESS_free(info);
  return out;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// CRYPT_URL_ARRAY, then the pointer array, then the UTF-16 strings, all in the caller's buffer.
BOOL OutputUrls(const std::vector<std::string>& urls, PCRYPT_URL_ARRAY out, DWORD* pcb) {
  // On a 64-bit platform one URL of 10 characters needs 16 bytes for the structure, 8 for its
  // pointer and 22 for the text with its terminator, 46 in all.
  const size_t arrayAt = sizeof(CRYPT_URL_ARRAY);
  size_t textAt = arrayAt + urls.size() * sizeof(LPWSTR);
  size_t needed = textAt;
  // Counts one UTF-16 unit per input byte plus the terminator. The copy loop below relies on
  // AsciiToWide producing just that many.
  for (const std::string& u : urls) needed += (u.size() + 1) * sizeof(WCHAR);
  if (!out) {
    *pcb = static_cast<DWORD>(needed);
    return TRUE;
  }
  if (*pcb < needed) {
    *pcb = static_cast<DWORD>(needed);
    return Fail(ERROR_MORE_DATA);
  }
  auto* base = reinterpret_cast<BYTE*>(out);
  auto* pointers = reinterpret_cast<LPWSTR*>(base + arrayAt);
  out->cUrl = static_cast<DWORD>(urls.size());
  out->rgwszUrl = pointers;
  for (size_t i = 0; i < urls.size(); ++i) {
    const std::u16string wide = cryptnet::AsciiToWide(urls[i]);
    pointers[i] = reinterpret_cast<LPWSTR>(base + textAt);
    std::memcpy(base + textAt, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    // Advances by the size just written, so the strings lie back to back and the last one ends at
    // `needed`.
    textAt += (wide.size() + 1) * sizeof(WCHAR);
  }
  *pcb = static_cast<DWORD>(needed);
  return TRUE;
}

}  // namespace

extern "C" BOOL WINAPI CryptGetObjectUrl(LPCSTR pszUrlOid, LPVOID pvPara, DWORD, PCRYPT_URL_ARRAY pUrlArray,
                                         DWORD* pcbUrlArray, PCRYPT_URL_INFO pUrlInfo, DWORD* pcbUrlInfo, LPVOID) {
  auto cert = static_cast<PCCERT_CONTEXT>(pvPara);
  // pcbUrlArray is required even for a size query, while pUrlArray may be null. pcbUrlInfo is
  // required only together with pUrlInfo.
  if (!cert || !cert->pbCertEncoded || !pcbUrlArray || (pUrlInfo && !pcbUrlInfo))
    return Fail(static_cast<DWORD>(E_INVALIDARG));
  GostEngine();
  // d2i_X509 advances the pointer it is given, so it gets a copy and the context stays unchanged.
  const unsigned char* p = cert->pbCertEncoded;
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert->cbCertEncoded));
  if (!x) {
    ClearOpenSslErrors();
    return Fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
  }
  std::vector<std::string> urls;
  // The URL_OID_ constants are small integers cast to LPCSTR, not strings, so they are compared by
  // value and must not be dereferenced.
  if (pszUrlOid == URL_OID_CERTIFICATE_CRL_DIST_POINT)
    urls = CrlDistributionPoints(x);
  else if (pszUrlOid == URL_OID_CERTIFICATE_ISSUER)
    urls = AccessLocations(x, NID_ad_ca_issuers);
  else if (pszUrlOid == URL_OID_CERTIFICATE_OCSP)
    urls = AccessLocations(x, NID_ad_OCSP);
  else {
    X509_free(x);
    return Fail(static_cast<DWORD>(E_INVALIDARG));
  }
  X509_free(x);
  // Decoding the extensions may have left entries in OpenSSL's error queue, where later calls on
  // this thread would find them.
  ClearOpenSslErrors();
  if (urls.empty()) return Fail(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
  // If the array does not fit, the call ends here and the URL info outputs stay untouched.
  if (!OutputUrls(urls, pUrlArray, pcbUrlArray)) return FALSE;
  if (pcbUrlInfo) {
    // The info structure reports no groups and no sync time. With a null pUrlInfo only its size is
    // returned.
    if (pUrlInfo && *pcbUrlInfo >= sizeof(CRYPT_URL_INFO))
      *pUrlInfo = CRYPT_URL_INFO{
          .cbSize = sizeof(CRYPT_URL_INFO), .dwSyncDeltaTime = 0, .cGroup = 0, .rgcGroupEntry = nullptr};
    *pcbUrlInfo = sizeof(CRYPT_URL_INFO);
  }
  return TRUE;
}
