// The platform's DER codec as the ASN.1 value classes use it: every malformed input raises CHResultException with
// the CryptoAPI code of platform/core/der.h (CRYPT_E_ASN1_EOD, _BADTAG, _CORRUPT, _LARGE), and OID text that is not
// an OID raises E_INVALIDARG.
#ifndef TESSARIN_ASN1_DER_CODEC_H
#define TESSARIN_ASN1_DER_CODEC_H

#include "platform/core/der_throwing.h"
#include "tessarin/base/Error.h"

namespace Tessarin::ASN1 {

namespace der = tessarin::der;
using Der = der::Throwing<&ThrowHResult>;
using CDerReader = Der::Reader;
using CDerWriter = Der::Writer;
using CDerElement = der::Tlv;

}  // namespace Tessarin::ASN1

#endif
