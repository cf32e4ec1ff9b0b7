#include "ades-core/RevocationReferences.h"

#include <cstring>

#include "support/HashBlobByOid.h"
#include "support/Trace.h"
#include "tessarin/ocsp/OcspTypes.h"

using Tessarin::CBlob;
using Tessarin::ASN1::CAlgorithmIdentifier;
using Tessarin::ASN1::COtherHash;
using Tessarin::ASN1::COtherHashAlgAndValue;

namespace {

constexpr char kOidCrlNumber[] = "2.5.29.20";

COtherHash HashUnder(const CBlob& data, const std::string& hashOid) {
  return COtherHash(COtherHashAlgAndValue(HashBlobByOid(data, hashOid), CAlgorithmIdentifier(hashOid.c_str())));
}

}  // namespace

CBlob ExctractEncodedBasicOCSPResponse(const CBlob& ocspResponse) {
  Tessarin::PKI::OCSP::CResponseMessage message;
  message.decode(ocspResponse);
  if (message.get_responseStatus() != Tessarin::PKI::OCSP::ResponseStatus_successful ||
      message.get_responseType() != Tessarin::PKI::OCSP::kBasicResponseType || message.get_response().cbData() == 0) {
    QV_TRACE("ExctractEncodedBasicOCSPResponse", "No basic response in OCSP response\n");
    QV_THROW_HR("ExctractEncodedBasicOCSPResponse", CRYPT_E_BAD_MSG);
  }
  return message.get_response();
}

Tessarin::PKI::CAdES::CCrlValidatedID BuildCrlRef(PCCRL_CONTEXT crl, const std::string& hashOid) {
  const CRL_INFO& info = *crl->pCrlInfo;
  Tessarin::PKI::CAdES::CCrlValidatedID ref;
  ref.crlHash = HashUnder(CBlob(crl->pbCrlEncoded, crl->cbCrlEncoded), hashOid);

  Tessarin::PKI::CAdES::CCrlIdentifier identifier;
  identifier.crlissuer = CBlob(info.Issuer.pbData, info.Issuer.cbData);
  identifier.crlIssuedTime = Tessarin::CDateTime(info.ThisUpdate);
  for (DWORD i = 0; i < info.cExtension; ++i) {
    const CERT_EXTENSION& extension = info.rgExtension[i];
    if (extension.pszObjId && std::strcmp(extension.pszObjId, kOidCrlNumber) == 0) {
      Tessarin::ASN1::CBigInteger number;
      number.decode(CBlob(extension.Value.pbData, extension.Value.cbData));
      identifier.put_crlNumber(&number);
      break;
    }
  }
  ref.put_crlIdentifier(&identifier);
  return ref;
}

Tessarin::PKI::CAdES::COcspResponsesID BuildOcspRef(const CBlob& basicResponse, const std::string& hashOid) {
  Tessarin::PKI::OCSP::CBasicResponse basic;
  basic.decode(basicResponse);
  Tessarin::PKI::CAdES::COcspResponsesID ref;
  ref.ocspIdentifier.ocspResponderID = basic.get_responderID();
  ref.ocspIdentifier.producedAt = basic.get_producedAt();
  const COtherHash hash = HashUnder(basicResponse, hashOid);
  ref.put_ocspRepHash(&hash);
  return ref;
}
