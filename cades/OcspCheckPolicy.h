// The group-policy value "AllowedExceedingTSPoverOCSPTime" (key "Software\Policies\Tessarin\CAdES", machine before
// user): the seconds by which an OCSP response's thisUpdate may precede the time-stamp time beyond the stamp's
// accuracy. Read on every use, never cached.
#ifndef TESSARIN_CADES_OCSP_CHECK_POLICY_H
#define TESSARIN_CADES_OCSP_CHECK_POLICY_H

#include <windows.h>

// The value: 1 when set nowhere, at most 10. false when a policy key exists but cannot be opened (its error is then
// the thread's last error). A value that cannot be read, or is not a REG_DWORD, throws HRESULT_FROM_WIN32 of the
// error.
bool ReadAllowedExceedingTspOverOcspTime(DWORD& seconds);

#endif
