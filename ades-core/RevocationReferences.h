// The OCSP side of the evidence pool's references (the CRL reference is ades-core/CrlRef.h): the BasicOCSPResponse
// inside an OCSPResponse, a BasicOCSPResponse's reference under a hash algorithm, and the unique appending of values
// to a list.
#ifndef TESSARIN_ADES_CORE_REVOCATION_REFERENCES_H
#define TESSARIN_ADES_CORE_REVOCATION_REFERENCES_H

#include <windows.h>

#include <algorithm>
#include <string>

#include "cades/CadesReferences.h"
#include "tessarin/base/Blob.h"

// The BasicOCSPResponse DER of a successful OCSPResponse of the basic type; anything else throws CRYPT_E_BAD_MSG.
Tessarin::CBlob ExctractEncodedBasicOCSPResponse(const Tessarin::CBlob& ocspResponse);
// ocspIdentifier: the responder and producedAt; ocspRepHash: basicResponse hashed under hashOid.
Tessarin::PKI::CAdES::COcspResponsesID BuildOcspRef(const Tessarin::CBlob& basicResponse, const std::string& hashOid);

// Appends each value of values that target does not hold yet.
template <class Values, class Target>
void AppendUniqueBlobs(const Values& values, Target& target) {
  for (const auto& value : values)
    if (std::find(target.begin(), target.end(), value) == target.end()) target.push_back(value);
}

#endif
