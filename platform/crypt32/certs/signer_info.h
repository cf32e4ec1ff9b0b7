// Decoding of a SignerInfo (RFC 5652) into CMSG_CMS_SIGNER_INFO (CMS_SIGNER_INFO) or CMSG_SIGNER_INFO
// (PKCS7_SIGNER_INFO, issuer and serial only).
#ifndef TESSARIN_PLATFORM_CRYPT32_CERTS_SIGNER_INFO_H
#define TESSARIN_PLATFORM_CRYPT32_CERTS_SIGNER_INFO_H

#include "platform/core/der.h"
#include "platform/crypt32/certs/flat_buffer.h"

namespace tessarin::crypt32 {

bool DecodeSignerInfo(der::View der, bool cms, FlatBuffer& out);

}  // namespace tessarin::crypt32

#endif
