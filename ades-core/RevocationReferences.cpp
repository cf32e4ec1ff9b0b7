/*
 * Prepares OCSP responses for use as references in two steps: the outer OCSPResponse is unwrapped
 * to its basic response, whose DER is then decoded and hashed.
 */
#include "ades-core/RevocationReferences.h"

#include "ades-core/CachedIds.h"
#include "support/Trace.h"
#include "tessarin/ocsp/OcspTypes.h"

using Tessarin::CBlob;
using Tessarin::ASN1::CAlgorithmIdentifier;

CBlob ExctractEncodedBasicOCSPResponse(const CBlob& ocspResponse) {
  Tessarin::PKI::OCSP::CResponseMessage message;
  message.decode(ocspResponse);
  // An error answer such as tryLater decodes without trouble yet holds no basic response, so
  // successful decoding is not enough.
  if (message.get_responseStatus() != Tessarin::PKI::OCSP::ResponseStatus_successful ||
      message.get_responseType() != Tessarin::PKI::OCSP::kBasicResponseType || message.get_response().cbData() == 0) {
    QV_TRACE("ExctractEncodedBasicOCSPResponse", "No basic response in OCSP response\n");
    QV_THROW_HR("ExctractEncodedBasicOCSPResponse", CRYPT_E_BAD_MSG);
  }
  return message.get_response();
}

Tessarin::PKI::CAdES::COcspResponsesID BuildOcspRef(const CBlob& basicResponse, const std::string& hashOid) {
  Tessarin::PKI::OCSP::CBasicResponse basic;
  basic.decode(basicResponse);
  // The decoded form supplies responder and time; the hash covers the original bytes.
  return BuildOcspRefFromBasicResponse(basic, basicResponse, CAlgorithmIdentifier(hashOid.c_str()));
}
