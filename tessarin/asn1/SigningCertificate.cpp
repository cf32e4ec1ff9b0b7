#include "tessarin/asn1/SigningCertificate.h"

#include <cstring>

namespace Tessarin::ASN1 {

namespace {

void PutOptional(std::optional<CIssuerSerial>& member, const CIssuerSerial* value) {
  if (value)
    member = *value;
  else
    member.reset();
}

std::optional<CIssuerSerial> ReadOptionalIssuerSerial(CDerReader& fields) {
  if (fields.atEnd()) return std::nullopt;
  CIssuerSerial issuerSerial;
  issuerSerial.decode(fields);
  return issuerSerial;
}

bool IsDefaultHashAlgorithm(const CAlgorithmIdentifier& algorithm) {
  return std::strcmp(algorithm.get_algorithm(), kOidSha256) == 0 && algorithm.get_parameters().cbData() == 0;
}

}  // namespace

void CESSCertID::put_issuerSerial(const CIssuerSerial* issuerSerial) { PutOptional(issuerSerial_, issuerSerial); }

CBlob CESSCertID::encode() const {
  CDerWriter content;
  content.octetString(certHash_);
  if (issuerSerial_) content.raw(issuerSerial_->encode());
  return CDerWriter().element(kTagSequence, content).blob();
}

void CESSCertID::decode(CDerReader& reader) {
  CDerReader fields = reader.enter(kTagSequence);
  CBlob certHash = fields.read(kTagOctetString).contents();
  std::optional<CIssuerSerial> issuerSerial = ReadOptionalIssuerSerial(fields);
  fields.expectEnd();
  certHash_ = std::move(certHash);
  issuerSerial_ = std::move(issuerSerial);
}

void CESSCertIDv2::put_issuerSerial(const CIssuerSerial* issuerSerial) { PutOptional(issuerSerial_, issuerSerial); }

CBlob CESSCertIDv2::encode() const {
  CDerWriter content;
  if (!IsDefaultHashAlgorithm(hashAlgorithm_)) content.raw(hashAlgorithm_.encode());
  content.octetString(certHash_);
  if (issuerSerial_) content.raw(issuerSerial_->encode());
  return CDerWriter().element(kTagSequence, content).blob();
}

void CESSCertIDv2::decode(CDerReader& reader) {
  CDerReader fields = reader.enter(kTagSequence);
  CAlgorithmIdentifier hashAlgorithm(kOidSha256);
  if (fields.peek(kTagSequence)) hashAlgorithm.decode(fields);
  CBlob certHash = fields.read(kTagOctetString).contents();
  std::optional<CIssuerSerial> issuerSerial = ReadOptionalIssuerSerial(fields);
  fields.expectEnd();
  hashAlgorithm_ = std::move(hashAlgorithm);
  certHash_ = std::move(certHash);
  issuerSerial_ = std::move(issuerSerial);
}

}  // namespace Tessarin::ASN1
