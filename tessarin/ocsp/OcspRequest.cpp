// OpenSSL comes before the platform headers, whose CryptoAPI names (X509_NAME, ...) are macros.
#include <openssl/ocsp.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <wincrypt_cert.h>

#include "platform/bridge/internal_bridge.h"
#include "platform/core/digests.h"
#include "tessarin/base/Error.h"
#include "tessarin/base/Utf.h"
#include "tessarin/pki/CertificateContexts.h"
#include "tessarin/ocsp/OcspClient.h"
#include "platform/core/openssl_ptr.h"

namespace Tessarin::PKI::OCSP::Client {

namespace {

constexpr size_t kNonceBytes = 16;

// The first http(s) URL of the certificate's AIA id-ad-ocsp entries, or empty text.
std::string AiaOcspAddress(X509* cert) {
  // A certificate without OCSP entries gives NULL here; its count is then -1, so the loop does not
  // run. Entries with other schemes, such as ldap, are passed over, and the loop ends at the first
  // match.
  STACK_OF(OPENSSL_STRING)* urls = X509_get1_ocsp(cert);
  std::string found;
  for (int i = 0; i < sk_OPENSSL_STRING_num(urls) && found.empty(); ++i) {
    const std::string url = sk_OPENSSL_STRING_value(urls, i);
    if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) found = url;
  }
  X509_email_free(urls);
  return found;
}

// Builds the DER of an unsigned request for one CertID. The id is decoded afresh from its stored
// DER because the request takes ownership of the object it is given.
std::vector<BYTE> EncodeRequest(const std::vector<BYTE>& certIdDer, const std::vector<BYTE>& nonce) {
  tessarin::core::OwnedPtr<OCSP_REQUEST, OCSP_REQUEST_free> req(OCSP_REQUEST_new());
  const unsigned char* p = certIdDer.data();
  OCSP_CERTID* id = d2i_OCSP_CERTID(nullptr, &p, static_cast<long>(certIdDer.size()));
  if (!req || !id || !OCSP_request_add0_id(req.get(), id)) {
    // The request owns the id only once adding it has succeeded, so on each failing path the id is
    // freed here; NULL is accepted.
    OCSP_CERTID_free(id);
    Tessarin::ThrowHResult(E_OUTOFMEMORY);
  }
  // The call is skipped for an empty nonce, because OpenSSL would otherwise make up a nonce of its
  // own that checkNonce knows nothing about.
  if (!nonce.empty() &&
      !OCSP_request_add1_nonce(req.get(), const_cast<BYTE*>(nonce.data()), static_cast<int>(nonce.size())))
    Tessarin::ThrowHResult(E_OUTOFMEMORY);
  const int n = i2d_OCSP_REQUEST(req.get(), nullptr);
  if (n <= 0) Tessarin::ThrowHResult(E_OUTOFMEMORY);
  std::vector<BYTE> der(static_cast<size_t>(n));
  // The encoder advances the pointer it is given, so it gets a copy and not the vector's own.
  BYTE* out = der.data();
  i2d_OCSP_REQUEST(req.get(), &out);
  return der;
}

// A handler's failure as the exception Send throws: negative HRESULTs as they are, other values as 0x8007xxxx.
HRESULT HandlerFailure(HRESULT hr) { return hr < 0 ? hr : HRESULT_FROM_WIN32(static_cast<DWORD>(hr) & 0xFFFFu); }

}  // namespace

CRequest::CRequest() = default;

CRequest::CRequest(const CRequest& other) = default;
CRequest& CRequest::operator=(const CRequest& other) = default;
CRequest::~CRequest() = default;

// Keeps only the encoded CertID and the AIA address, so the two certificates need not outlive the
// call. A failure up to the encoding leaves the earlier CertID in place.
void CRequest::put_SRCertIDFromCert(PCCERT_CONTEXT cert, PCCERT_CONTEXT issuer, DWORD dwFlags, LPCSTR szHashAlgOid) {
  if (!cert || !issuer || dwFlags != 0) Tessarin::ThrowHResult(E_INVALIDARG);
  // The engine is loaded before the lookup so that GOST digests can be found for the CertID hash.
  tessarin_internal_gost_engine();
  const tessarin::core::DigestAlgorithm* digest =
      tessarin::core::FindDigestByOid(szHashAlgOid ? szHashAlgOid : szOID_OIWSEC_sha1);
  const EVP_MD* md = digest ? tessarin::core::EvpMdOf(*digest) : nullptr;
  if (!md) Tessarin::ThrowHResult(NTE_BAD_ALGID);
  tessarin::core::X509Ptr subject = Detail::X509FromContext(cert);
  tessarin::core::X509Ptr ca = Detail::X509FromContext(issuer);
  OCSP_CERTID* id = OCSP_cert_to_id(md, subject.get(), ca.get());
  unsigned char* der = nullptr;
  const int n = id ? i2d_OCSP_CERTID(id, &der) : 0;
  OCSP_CERTID_free(id);
  if (n <= 0) Tessarin::ThrowHResult(CRYPT_E_BAD_ENCODE);
  certIdDer_.assign(der, der + n);
  OPENSSL_free(der);
  // Overwritten even when the certificate names no responder, so that the address of an earlier
  // certificate is not used for this one.
  aiaAddress_ = AiaOcspAddress(subject.get());
  tessarin_internal_clear_openssl_errors();
}

Tessarin::CWStringProxy CRequest::get_OCSPAddress() const {
  return Tessarin::CWStringProxy(Tessarin::Utf8ToUtf16(settings_.address.empty() ? aiaAddress_ : settings_.address));
}

void CRequest::put_OCSPAddress(LPCWSTR address) { settings_.address = Net::Utf8FromWide(address); }

void CRequest::put_Flags(DWORD flags) {
  // Any bit besides 0x1 is refused: 0x3 throws, and the flags keep their old value.
  if (flags & ~RequestFlag_Nonce) Tessarin::ThrowHResult(E_INVALIDARG);
  flags_ = flags;
}

void CRequest::put_ResponseHandler(IResponseHandler* handler) { handler_ = handler; }
void CRequest::put_ProxyAddress(LPCWSTR address) { settings_.proxyAddress = Net::Utf8FromWide(address); }
void CRequest::put_ProxyAuthType(enumAuthTypes type) { settings_.proxy.authType = Net::CheckedAuthType(type); }
void CRequest::put_ProxyUserName(LPCWSTR userName) { settings_.proxy.userName = Net::Utf8FromWide(userName); }
void CRequest::put_ProxyPassword(LPCWSTR password) { settings_.proxy.password.assignWide(password); }
void CRequest::put_Timeout(DWORD milliseconds) { settings_.timeoutMs = milliseconds; }

void CRequest::put_ClientCertificate(PCCERT_CONTEXT certificate) {
  settings_.clientCertificate.reset(certificate);
}

CResponse& CRequest::Send(bool reserved) {
  if (reserved || certIdDer_.empty()) Tessarin::ThrowHResult(E_INVALIDARG);
  // The fallback address goes into a copy. Written into settings_, it would count as an address
  // set by the caller and would win over the AIA address of the next certificate.
  Net::CConnectionSettings settings = settings_;
  if (settings.address.empty()) settings.address = aiaAddress_;
  if (settings.address.empty()) Tessarin::ThrowHResult(OCSP_E_NO_ADDRESS);
  std::vector<BYTE> nonce;
  if (flags_ & RequestFlag_Nonce) {
    nonce.resize(kNonceBytes);
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) Tessarin::ThrowHResult(NTE_FAIL);
  }
  const std::vector<BYTE> request = EncodeRequest(certIdDer_, nonce);
  const std::vector<BYTE> reply = Net::HttpPost(settings, "application/ocsp-request", request.data(), request.size());
  // Stored before the second Import, which reads it through this to check the echo. Without the
  // nonce flag it becomes empty, which turns that check off. If the transfer throws, the earlier
  // nonce stays.
  sentNonce_ = std::move(nonce);
  auto response = std::make_unique<CResponse>();
  response->Import(reply.data(), static_cast<DWORD>(reply.size()));
  if (response->get_Status() != ResponseStatus_successful) Tessarin::ThrowHResult(OCSP_E_NOT_SUCCESSFUL);
  response->Import(reply.data(), static_cast<DWORD>(reply.size()), this);
  if (handler_) {
    const HRESULT hr = handler_->OnResponse(*response);
    // Even a success code other than S_OK stops Send: S_FALSE (1) is thrown as 0x80070001, while
    // E_FAIL is thrown unchanged.
    if (hr != S_OK) Tessarin::ThrowHResult(HandlerFailure(hr));
  }
  // The response is kept only after the handler has accepted it, so a failing Send leaves the
  // previous response in response_.
  response_.reset(std::move(response));
  return *response_.get();
}

}  // namespace Tessarin::PKI::OCSP::Client
