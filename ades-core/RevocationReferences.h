// The revocation references of the evidence pool: a CRL's and an OCSP response's reference under a hash algorithm,
// the BasicOCSPResponse inside an OCSPResponse, and the unique appending of values to a list.
#ifndef TESSARIN_ADES_CORE_REVOCATION_REFERENCES_H
#define TESSARIN_ADES_CORE_REVOCATION_REFERENCES_H

#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <string>

#include "cades/CadesReferences.h"
#include "tessarin/base/Blob.h"

// The BasicOCSPResponse DER of a successful OCSPResponse of the basic type; anything else throws CRYPT_E_BAD_MSG.
Tessarin::CBlob ExctractEncodedBasicOCSPResponse(const Tessarin::CBlob& ocspResponse);
// crlHash: the CRL's DER hashed under hashOid; crlIdentifier: its issuer, ThisUpdate and CRL number (when it has
// the extension).
Tessarin::PKI::CAdES::CCrlValidatedID BuildCrlRef(PCCRL_CONTEXT crl, const std::string& hashOid);
// ocspIdentifier: the responder and producedAt; ocspRepHash: basicResponse hashed under hashOid.
Tessarin::PKI::CAdES::COcspResponsesID BuildOcspRef(const Tessarin::CBlob& basicResponse, const std::string& hashOid);

// Appends each value of values that target does not hold yet.
template <class Values, class Target>
void AppendUniqueBlobs(const Values& values, Target& target) {
  for (const auto& value : values)
    if (std::find(target.begin(), target.end(), value) == target.end()) target.push_back(value);
}

#endif
