// The time-stamp client (namespace Tessarin::PKI::TSP::Client): an RFC 3161 request sent over HTTP(S) to a
// time-stamp authority, and the token it returns. Failures are thrown as Tessarin::CHResultException unless a
// method says otherwise.
#ifndef TESSARIN_TSP_TSP_CLIENT_H
#define TESSARIN_TSP_TSP_CLIENT_H

#include <wincrypt.h>

#include <memory>
#include <string>
#include <vector>

#include "tessarin/base/DateTime.h"
#include "tessarin/base/OwnedCopy.h"
#include "tessarin/http/HttpTransport.h"

namespace Tessarin::PKI::TSP::Client {

using Tessarin::PKI::enumAuthTypes;

// put_Flags: ask for a nonce and require the authority to echo it.
inline constexpr DWORD RequestFlag_Nonce = 0x1;

// Error codes of the client besides the transport's (HttpTransport.h).
inline constexpr HRESULT TSP_E_NOT_GRANTED = static_cast<HRESULT>(0x80096005);  // TRUST_E_TIME_STAMP
inline constexpr HRESULT TSP_E_IMPRINT_MISMATCH = CRYPT_E_HASH_VALUE;
inline constexpr HRESULT TSP_E_NONCE_MISMATCH = NTE_BAD_DATA;

class CStamp;

class CRequest {
 public:
  CRequest();
  CRequest(const CRequest& other);
  CRequest& operator=(const CRequest& other);
  ~CRequest();

  void put_TSAAddress(LPCWSTR address);
  void put_TSAAuthType(enumAuthTypes type);
  void put_TSAUserName(LPCWSTR userName);
  void put_TSAPassword(LPCWSTR password);
  // TLS client certificate (its private key comes from its key container); the last one set counts.
  void put_ClientCertificate(PCCERT_CONTEXT certificate);
  bool has_ClientCertificate() const;
  void put_ProxyAddress(LPCWSTR address);
  void put_ProxyAuthType(enumAuthTypes type);
  void put_ProxyUserName(LPCWSTR userName);
  void put_ProxyPassword(LPCWSTR password);
  // Whether the token is to carry the authority's certificate.
  void put_CertReq(bool certReq);
  // The message-imprint hash algorithm (dotted OID); an unknown algorithm throws NTE_BAD_ALGID.
  void put_DataHashAlg(LPCSTR oid);
  // Data to be hashed into the imprint; calls append.
  void AddData(const BYTE* data, DWORD cbData);
  // RequestFlag_Nonce or 0; other bits throw E_INVALIDARG.
  void put_Flags(DWORD flags);
  // Time limit of the transfer in milliseconds (0: the default of 30 s).
  void put_Timeout(DWORD milliseconds);

  // Sends the request and returns the token, which the request keeps until the next Send. The reply must grant
  // the request and carry a token over exactly this imprint (and this nonce when one was asked for). `reserved`
  // must be false.
  CStamp& Send(bool reserved);

  // The imprint and nonce the last Send used (read by CStamp::Import with a request).
  const std::vector<BYTE>& sentImprint() const { return sentImprint_; }
  const std::string& hashAlgorithm() const { return hashOid_; }
  const std::vector<BYTE>& sentNonce() const { return sentNonce_; }

 private:
  Net::CConnectionSettings settings_;
  std::string hashOid_;
  std::vector<BYTE> data_;
  bool certReq_ = false;
  DWORD flags_ = 0;
  std::vector<BYTE> sentImprint_;
  std::vector<BYTE> sentNonce_;
  COwnedCopy<CStamp> stamp_;
};

class CStamp {
 public:
  CStamp();
  CStamp(const CStamp& other);
  CStamp& operator=(const CStamp& other);
  ~CStamp();

  // Decodes a token (ContentInfo with SignedData over TSTInfo). With a request, the token must match the imprint
  // and nonce that request sent. A failure throws and leaves the object as it was.
  void Import(const BYTE* der, DWORD cbDer, const CRequest* request);
  // The token's DER exactly as received or imported: NULL buffer gives the length; a short buffer throws
  // HRESULT_FROM_WIN32(ERROR_MORE_DATA) with the length in *pcb.
  void Export(BYTE* buffer, DWORD* pcb) const;

  // The authority's certificate (the signer of the token) from the token's certificates or the given stores
  // (NULL entries are skipped), or NULL. The context belongs to the token.
  PCCERT_CONTEXT get_TSACertificate(void** stores, DWORD count) const;
  // The token's certificates as a store, or NULL when it carries none. The store belongs to the token.
  HCERTSTORE get_Certificates() const;
  // TSTInfo.genTime (UTC).
  Tessarin::CDateTime get_Time() const;
  // TSTInfo.accuracy in milliseconds (microseconds rounded up, at most INT32_MAX); 0 when absent.
  LONG get_Accuracy() const;
  // ALG_ID of the imprint algorithm (CertOIDToAlgId; 0 for an algorithm without one).
  ALG_ID get_DataHashAlg() const;
  // The imprint algorithm's dotted OID.
  std::string get_DataHashAlgOid() const;
  // The imprint value, with Export's buffer convention.
  void get_DataHash(BYTE* buffer, DWORD* pcb) const;
  // 0 when the token's signature verifies under `certificate`, which must be the signer the token names and the
  // one its signing-certificate attribute identifies; otherwise an error code (nothing is thrown). `reserved`
  // must be NULL.
  HRESULT Verify(PCCERT_CONTEXT certificate, const char* reserved) const;

 private:
  struct CState;
  const CState& decoded() const;  // an empty token throws E_UNEXPECTED
  std::unique_ptr<CState> state_;
};

}  // namespace Tessarin::PKI::TSP::Client

#endif
