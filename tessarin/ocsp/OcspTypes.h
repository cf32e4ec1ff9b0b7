// The OCSP message library (namespace Tessarin::PKI::OCSP): the values of RFC 6960 that the system keeps, compares
// and re-encodes. Decoding goes through the bounds-checked DER reader; malformed input throws CRYPT_E_ASN1_*.
#ifndef TESSARIN_OCSP_OCSP_TYPES_H
#define TESSARIN_OCSP_OCSP_TYPES_H

#include <windows.h>

#include <string>

#include "tessarin/asn1/AlgorithmIdentifier.h"
#include "tessarin/asn1/BigInteger.h"
#include "tessarin/base/Blob.h"
#include "tessarin/base/DateTime.h"
#include "tessarin/base/DllList.h"

namespace Tessarin::PKI::OCSP {

// OCSPResponseStatus.
enum ResponseStatus : DWORD {
  ResponseStatus_successful = 0,
  ResponseStatus_malformedRequest = 1,
  ResponseStatus_internalError = 2,
  ResponseStatus_tryLater = 3,
  ResponseStatus_sigRequired = 5,
  ResponseStatus_unauthorized = 6,
};

// The response type of a BasicOCSPResponse.
inline constexpr char kBasicResponseType[] = "1.3.6.1.5.5.7.48.1.1";

// CertID ::= SEQUENCE { hashAlgorithm, issuerNameHash OCTET STRING, issuerKeyHash OCTET STRING, serialNumber }.
class CCertID {
 public:
  CCertID() = default;

  const Tessarin::ASN1::CAlgorithmIdentifier& get_hashAlgorithm() const { return hashAlgorithm_; }
  const CBlob& get_issuerNameHash() const { return issuerNameHash_; }
  const CBlob& get_issuerKeyHash() const { return issuerKeyHash_; }
  const Tessarin::ASN1::CBigInteger& get_serialNumber() const { return serialNumber_; }

  CBlob encode() const;
  // A failure leaves the object unchanged.
  void decode(const CBlob& der);

  friend bool operator==(const CCertID&, const CCertID&) = default;

 private:
  Tessarin::ASN1::CAlgorithmIdentifier hashAlgorithm_;
  CBlob issuerNameHash_;
  CBlob issuerKeyHash_;
  Tessarin::ASN1::CBigInteger serialNumber_;
};

// ResponderID ::= CHOICE { byName [1] Name, byKey [2] KeyHash }.
class CResponderID {
 public:
  enum Type : DWORD { ByName = 0, ByKey = 1 };

  // By name, with an empty value.
  CResponderID() = default;
  // By name: the DER Name (empty: an empty name); by key: the SHA-1 hash of the responder's public key.
  CResponderID(DWORD type, const CBlob& value);

  DWORD get_type() const { return type_; }
  const CBlob& get_value() const { return value_; }

  CBlob encode() const;
  void decode(const CBlob& der);

  friend bool operator==(const CResponderID&, const CResponderID&) = default;

 private:
  DWORD type_ = ByName;
  CBlob value_;
};

// BasicOCSPResponse. Everything but the certificates is kept as received, so that re-encoding is byte-stable.
class CBasicResponse {
 public:
  CBasicResponse() = default;

  void decode(const CBlob& der);
  // The response with the certificates it now holds (none: the [0] field is left out).
  CBlob encode() const;

  const CBlob& get_tbsResponseData() const { return tbsResponseData_; }
  const CResponderID& get_responderID() const { return responderId_; }
  const CDateTime& get_producedAt() const { return producedAt_; }
  // The certificates (DER), in order.
  const CBlobList& get_certs() const { return certs_; }
  // Replaces the certificates; NULL removes them.
  void put_certs(const CBlobList* certs);

 private:
  CBlob tbsResponseData_;
  CBlob signatureAlgorithm_;
  CBlob signature_;
  CResponderID responderId_;
  CDateTime producedAt_;
  CBlobList certs_;
};

// OCSPResponse ::= SEQUENCE { responseStatus ENUMERATED, responseBytes [0] EXPLICIT ResponseBytes OPTIONAL }.
class CResponseMessage {
 public:
  CResponseMessage() = default;

  DWORD get_responseStatus() const { return status_; }
  void put_responseStatus(DWORD status) { status_ = status; }
  // Empty type: no responseBytes.
  const std::string& get_responseType() const { return type_; }
  void put_responseType(const std::string& oid) { type_ = oid; }
  const CBlob& get_response() const { return response_; }
  void put_response(const CBlob& response) { response_ = response; }

  CBlob encode() const;
  void decode(const CBlob& der);

 private:
  DWORD status_ = ResponseStatus_successful;
  std::string type_;
  CBlob response_;
};

}  // namespace Tessarin::PKI::OCSP

#endif
