// The functions this platform installs in the OID-function sets at first use.
#ifndef TESSARIN_PLATFORM_CSP_OID_FUNCTIONS_H
#define TESSARIN_PLATFORM_CSP_OID_FUNCTIONS_H

#include "wincrypt_prov.h"

namespace tessarin::csp {

// Installs the GOST CSP's CMS functions "CryptMsgDllGenContentEncryptKey", "CryptMsgDllExportKeyTrans" and
// "CryptMsgDllImportKeyTrans" (called once, before the first lookup).
void InstallGostCmsFunctions();

}  // namespace tessarin::csp

#endif
