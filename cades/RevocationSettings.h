// The two process-wide settings of CRL retrieval, each read from the configuration store at most once per process
// (at first need) under its own once-guard; a read that fails keeps the default and is not repeated.
#ifndef TESSARIN_CADES_REVOCATION_SETTINGS_H
#define TESSARIN_CADES_REVOCATION_SETTINGS_H

#include <windows.h>

// "\config\CAdES\LegacyCRLRetrieve": no cache-only attempt before the network. Off unless the value is non-zero.
bool LegacyCrlRetrieveSetting();
// The time limit of each CRL URL retrieval in milliseconds: "ChainUrlRetrievalTimeoutMilliseconds" of the chain
// engine's configuration when it is 1 to 65535, else 15000.
DWORD CrlRetrievalTimeoutSetting();

#endif
