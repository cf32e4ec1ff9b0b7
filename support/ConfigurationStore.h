// The configuration store: settings named by a path ("\config\CAdES\LegacyCRLRetrieve") read from the registry of
// the local machine. It only reads and never throws.
#ifndef TESSARIN_SUPPORT_CONFIGURATION_STORE_H
#define TESSARIN_SUPPORT_CONFIGURATION_STORE_H

#include <windows.h>

// Reads a DWORD setting. Returns 0 with *value set; otherwise *value is untouched and the result is one of:
// 2 (no such key or value), 87 (malformed path), 1006 (a value that is not a DWORD, or a QWORD outside the signed
// 32-bit range), ERROR_MORE_DATA (the value grew while it was read), NTE_PERM, NTE_NO_MEMORY,
// NTE_PROVIDER_DLL_FAIL (any other registry failure, a malformed registry file among them).
DWORD ReadSettingDword(LPCWSTR path, DWORD* value);

#endif
