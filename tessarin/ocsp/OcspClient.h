// The OCSP client (namespace Tessarin::PKI::OCSP::Client): a request for one certificate sent over HTTP(S) to its
// responder, and the response with its single responses, responder certificate and signature check. Failures are
// thrown as Tessarin::CHResultException unless a method says otherwise.
#ifndef TESSARIN_OCSP_OCSP_CLIENT_H
#define TESSARIN_OCSP_OCSP_CLIENT_H

#include <wincrypt_base.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessarin/base/DateTime.h"
#include "tessarin/base/OwnedCopy.h"
#include "tessarin/base/StringProxy.h"
#include "tessarin/http/HttpTransport.h"
#include "tessarin/ocsp/OcspTypes.h"

namespace Tessarin::PKI::OCSP::Client {

using Tessarin::PKI::enumAuthTypes;

// put_Flags: send a nonce and require the responder to echo it.
inline constexpr DWORD RequestFlag_Nonce = 0x1;
// get_SRIndexByCert / get_SRIndexByCertID: no single response for the certificate.
inline constexpr DWORD kNoSingleResponse = 0xFFFFFFFFu;

// Single-response status values (get_SRStatus).
enum CertStatus : DWORD { CertStatus_good = 0, CertStatus_revoked = 1, CertStatus_unknown = 2 };

// Error codes of the client besides the transport's (HttpTransport.h).
inline constexpr HRESULT OCSP_E_NOT_SUCCESSFUL = CRYPT_E_REVOCATION_OFFLINE;  // responseStatus other than successful
inline constexpr HRESULT OCSP_E_NONCE_MISMATCH = NTE_BAD_DATA;
inline constexpr HRESULT OCSP_E_NO_ADDRESS = CRYPT_E_NOT_FOUND;  // neither an address set nor an AIA OCSP URL

class CRequest;

class CResponse {
 public:
  CResponse();
  CResponse(const CResponse& other);
  CResponse& operator=(const CResponse& other);
  ~CResponse();

  // Decodes an OCSPResponse. With a request, a nonce the request sent must be echoed. A failure throws and leaves
  // the object as it was.
  void Import(const BYTE* der, DWORD cbDer, const CRequest* request = nullptr);
  // The OCSPResponse DER exactly as received or imported (NULL buffer: the length; a short buffer throws
  // HRESULT_FROM_WIN32(ERROR_MORE_DATA)).
  void Export(BYTE* buffer, DWORD* pcb) const;

  // responseStatus (ResponseStatus_successful is 0).
  DWORD get_Status() const;
  // The number of single responses (0 for an unsuccessful response).
  DWORD get_SRCount() const;
  // The index of the single response for cert issued by issuer, compared under each single response's own CertID
  // hash algorithm; kNoSingleResponse when there is none.
  DWORD get_SRIndexByCert(PCCERT_CONTEXT cert, PCCERT_CONTEXT issuer) const;
  DWORD get_SRIndexByCertID(CCertID certId) const;
  // Accessors of single response `index` (an index out of range throws E_INVALIDARG).
  Tessarin::CDateTime get_SRThisUpdate(DWORD index) const;
  std::optional<Tessarin::CDateTime> get_SRNextUpdate(DWORD index) const;
  DWORD get_SRStatus(DWORD index) const;  // CertStatus
  CCertID get_SRCertID(DWORD index) const;
  // producedAt of the response (the index, which older callers pass, is not used).
  Tessarin::CDateTime get_ProducedAt(DWORD index = 0) const;

  // Whether single response `index` may be relied on: the index exists, thisUpdate is not after nextUpdate, at
  // pTime (when given) the response is current (thisUpdate <= time <= nextUpdate), and the responder is
  // authorised for the certificate (bResponderAuthorized, the responder policy's verdict). 0 or an error code;
  // nothing is thrown.
  HRESULT VerifySR(DWORD index, const FILETIME* pTime, bool bResponderAuthorized) const;

  // The responder's certificate, found by the response's ResponderID among the response's certificates and then
  // in the given stores (NULL entries skipped), or NULL. The context belongs to the response.
  PCCERT_CONTEXT get_OCSPCertificate(void** stores, DWORD count) const;
  // 0 when the response's signature verifies under `responder`, which must be the responder the ResponderID names;
  // otherwise an error code (nothing is thrown). `reserved` must be NULL.
  HRESULT Verify(PCCERT_CONTEXT responder, const char* reserved) const;

 private:
  struct CState;
  const CState& decoded() const;  // an empty response throws E_UNEXPECTED
  std::unique_ptr<CState> state_;
};

// Told of every response a request receives, before Send returns it.
class IResponseHandler {
 public:
  virtual ~IResponseHandler() = default;
  // A non-zero result makes Send throw it (a positive value as 0x8007xxxx).
  virtual HRESULT OnResponse(const CResponse& response) = 0;
};

class CRequest {
 public:
  CRequest();
  CRequest(const CRequest& other);
  CRequest& operator=(const CRequest& other);
  ~CRequest();

  // The certificate to ask about and its issuer. dwFlags must be 0; szHashAlgOid is the CertID hash algorithm
  // (NULL: SHA-1). Without an address set, the responder is the certificate's first http(s) AIA OCSP URL.
  void put_SRCertIDFromCert(PCCERT_CONTEXT cert, PCCERT_CONTEXT issuer, DWORD dwFlags, LPCSTR szHashAlgOid);
  // The responder address: the one set, else the certificate's AIA OCSP URL (empty when neither exists).
  Tessarin::CWStringProxy get_OCSPAddress() const;
  void put_OCSPAddress(LPCWSTR address);
  // RequestFlag_Nonce or 0; other bits throw E_INVALIDARG.
  void put_Flags(DWORD flags);
  // Not owned; NULL removes it.
  void put_ResponseHandler(IResponseHandler* handler);
  void put_ProxyAddress(LPCWSTR address);
  void put_ProxyAuthType(enumAuthTypes type);
  void put_ProxyUserName(LPCWSTR userName);
  void put_ProxyPassword(LPCWSTR password);
  // TLS client certificate (its private key comes from its key container); the last one set counts.
  void put_ClientCertificate(PCCERT_CONTEXT certificate);
  // Time limit of the transfer in milliseconds (0: the default of 30 s).
  void put_Timeout(DWORD milliseconds);

  // Sends the request and returns the response, which the request keeps until the next Send. The response must
  // be successful and echo the nonce when one was sent; the handler then sees it. `reserved` must be false.
  CResponse& Send(bool reserved);

  // The nonce the last Send used (empty: none).
  const std::vector<BYTE>& sentNonce() const { return sentNonce_; }

 private:
  Net::CConnectionSettings settings_;
  std::vector<BYTE> certIdDer_;
  std::string aiaAddress_;
  DWORD flags_ = 0;
  IResponseHandler* handler_ = nullptr;
  std::vector<BYTE> sentNonce_;
  COwnedCopy<CResponse> response_;
};

}  // namespace Tessarin::PKI::OCSP::Client

#endif
