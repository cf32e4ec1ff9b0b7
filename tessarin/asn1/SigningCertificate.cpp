/*
 * Translates certificate identifiers between objects and DER. The concrete types handle the outer
 * SEQUENCE and leave the hash and the optional issuer and serial to their shared base class; the
 * v2 type puts its algorithm in front of them. Decoding works on locals and assigns members once
 * the sequence has been read to its end.
 */
#include "tessarin/asn1/SigningCertificate.h"

#include <cstring>

namespace Tessarin::ASN1 {

namespace {

bool IsDefaultHashAlgorithm(const CAlgorithmIdentifier& algorithm) {
  return std::strcmp(algorithm.get_algorithm(), kOidSha256) == 0 && algorithm.get_parameters().cbData() == 0;
}

}  // namespace

void CESSCertHashAndIssuer::put_issuerSerial(const CIssuerSerial* issuerSerial) {
  if (issuerSerial)
    issuerSerial_ = *issuerSerial;
  else
    issuerSerial_.reset();
}

void CESSCertHashAndIssuer::encodeFields(CDerWriter& content) const {
  content.octetString(certHash_);
  if (issuerSerial_) content.raw(issuerSerial_->encode());
}

void CESSCertHashAndIssuer::decodeFields(CDerReader& fields) {
  CBlob certHash = fields.read(der::kOctetString).value;
  std::optional<CIssuerSerial> issuerSerial;
  if (!fields.atEnd()) issuerSerial.emplace().decode(fields);
  // Checked before the assignments, so a trailing element throws while both members still hold
  // their old values.
  fields.expectEnd();
  certHash_ = std::move(certHash);
  issuerSerial_ = std::move(issuerSerial);
}

CBlob CESSCertID::encode() const {
  CDerWriter content;
  encodeFields(content);
  return CDerWriter().element(der::kSequence, content).bytes();
}

void CESSCertID::decode(CDerReader& reader) {
  CDerReader fields = reader.enter(der::kSequence);
  decodeFields(fields);
}

CBlob CESSCertIDv2::encode() const {
  CDerWriter content;
  if (!IsDefaultHashAlgorithm(hashAlgorithm_)) content.raw(hashAlgorithm_.encode());
  encodeFields(content);
  return CDerWriter().element(der::kSequence, content).bytes();
}

void CESSCertIDv2::decode(CDerReader& reader) {
  CDerReader fields = reader.enter(der::kSequence);
  CAlgorithmIdentifier hashAlgorithm(kOidSha256);
  // The hash is an OCTET STRING, so a SEQUENCE here can only be the algorithm.
  if (fields.peek(der::kSequence)) hashAlgorithm.decode(fields);
  decodeFields(fields);
  // Assigned last: if decodeFields throws, the old algorithm stays with the old hash.
  hashAlgorithm_ = std::move(hashAlgorithm);
}

}  // namespace Tessarin::ASN1
