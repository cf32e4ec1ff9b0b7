// The CAdES reference of a CRL: its hash under a hash algorithm and its identifier (issuer, issue time, number).
#ifndef TESSARIN_ADES_CORE_CRL_REF_H
#define TESSARIN_ADES_CORE_CRL_REF_H

#include <windows.h>
#include <wincrypt.h>

#include <string>

#include "cades/CadesReferences.h"

// crlHash: the CRL's DER hashed under hashOid, the algorithm given by the OID alone; crlIdentifier: the issuer's DER
// Name, thisUpdate and, when the CRL has a CRL number extension, its number. ignoreName is false. Failures (an
// unknown hash OID, a CRL number that is not an INTEGER) are thrown.
Tessarin::PKI::CAdES::CCrlValidatedID BuildCrlRef(PCCRL_CONTEXT crl, const std::string& hashOid);

#endif
