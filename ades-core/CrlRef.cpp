/*
 * Builds a CRL's reference from a decoded context, which is only read and stays the caller's. The
 * hash comes from the encoded bytes, the identifier from the decoded fields.
 */
#include "ades-core/CrlRef.h"

#include <cstring>

#include "support/HashBlobByOid.h"

using Tessarin::CBlob;
using namespace Tessarin::PKI::CAdES;

namespace {

constexpr char kOidCrlNumber[] = "2.5.29.20";

}  // namespace

CCrlValidatedID BuildCrlRef(PCCRL_CONTEXT crl, const std::string& hashOid) {
  const CBlob der(crl->pbCrlEncoded, crl->cbCrlEncoded);
  CCrlValidatedID ref;
  ref.crlHash.put_otherHash(Tessarin::ASN1::COtherHashAlgAndValue(HashBlobByOid(der, hashOid),
                                                                  Tessarin::ASN1::CAlgorithmIdentifier(hashOid.c_str())));
  const CRL_INFO& info = *crl->pCrlInfo;
  CCrlIdentifier identifier;
  identifier.crlissuer = CBlob(info.Issuer.pbData, info.Issuer.cbData);
  identifier.crlIssuedTime = Tessarin::CDateTime(info.ThisUpdate);
  for (DWORD i = 0; i < info.cExtension; ++i) {
    const CERT_EXTENSION& extension = info.rgExtension[i];
    // An extension without an OID is skipped before strcmp could read a null pointer.
    if (!extension.pszObjId || std::strcmp(extension.pszObjId, kOidCrlNumber) != 0) continue;
    Tessarin::ASN1::CBigInteger number;
    number.decode(CBlob(extension.Value.pbData, extension.Value.cbData));
    identifier.put_crlNumber(&number);
    // The first CRL number counts; with no such extension the loop runs out and the identifier
    // stays without a number.
    break;
  }
  ref.put_crlIdentifier(&identifier);
  return ref;
}
