// Tessarin::ASN1::CCertificateValue and CCertificateValues: a Certificate carried as its DER, and
// CertificateValues ::= SEQUENCE OF Certificate (RFC 5126).
#ifndef TESSARIN_ASN1_CERTIFICATE_VALUES_H
#define TESSARIN_ASN1_CERTIFICATE_VALUES_H

#include "tessarin/asn1/DerCodec.h"
#include "tessarin/base/Blob.h"
#include "tessarin/base/DllList.h"

namespace Tessarin::ASN1 {

class CCertificateValue {
 public:
  CCertificateValue() = default;
  // Decodes `der`.
  explicit CCertificateValue(const CBlob& der) { decode(der); }

  // The certificate's DER (empty for a default-constructed value).
  const CBlob& encode() const { return der_; }
  // The bytes must be one Certificate: SEQUENCE { tbsCertificate SEQUENCE, signatureAlgorithm SEQUENCE,
  // signatureValue BIT STRING }, well formed throughout; otherwise CRYPT_E_ASN1_* and the value is unchanged.
  void decode(const CBlob& der);
  void decode(CDerReader& reader);

  friend bool operator==(const CCertificateValue& a, const CCertificateValue& b) { return a.der_ == b.der_; }
  friend bool operator!=(const CCertificateValue& a, const CCertificateValue& b) { return !(a == b); }

 private:
  CBlob der_;
};

class CCertificateValues : public CDllList<CCertificateValue> {
 public:
  CBlob encode() const;
  // Replaces the list by the decoded certificates, in order; on failure the list is unchanged.
  void decode(const CBlob& der);
};

}  // namespace Tessarin::ASN1

#endif
