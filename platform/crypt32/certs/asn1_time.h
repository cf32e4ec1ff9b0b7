// UTCTime and GeneralizedTime values of certificates and CRLs as FILETIME values, and back.
#ifndef TESSARIN_PLATFORM_CRYPT32_CERTS_ASN1_TIME_H
#define TESSARIN_PLATFORM_CRYPT32_CERTS_ASN1_TIME_H

#include "platform/core/der.h"
#include "windows.h"

namespace tessarin::crypt32 {

// UTCTime / GeneralizedTime content to a FILETIME value (100 ns since 1601); false for any other element or a
// malformed time.
bool TimeToFileTime(const der::Tlv& time, FILETIME& out);
// DER time for a FILETIME: UTCTime for 1950-2049, else GeneralizedTime.
der::Bytes EncodeTime(const FILETIME& time);

}  // namespace tessarin::crypt32

#endif
