// Revocation values gathered from several sources into one CRevocationValues: each of its two lists (CRL values,
// OCSP values) becomes the values it held followed by the added ones, and is set only when that is not empty.
#ifndef TESSARIN_ADES_CORE_REVOCATION_VALUES_APPEND_H
#define TESSARIN_ADES_CORE_REVOCATION_VALUES_APPEND_H

#include "cades/CadesReferences.h"

// crls and ocsps may be NULL (nothing added to that list).
void AppendRevocationValues(Tessarin::PKI::CAdES::CRevocationValues& out, const Tessarin::CBlobList* crls,
                            const Tessarin::CBlobList* ocsps);

inline void AppendRevocationValues(Tessarin::PKI::CAdES::CRevocationValues& out,
                                   const Tessarin::PKI::CAdES::CRevocationValues& added) {
  AppendRevocationValues(out, added.get_crlVals(), added.get_ocspVals());
}

#endif
