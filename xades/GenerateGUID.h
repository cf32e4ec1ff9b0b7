// Identifiers for the Id attributes of the elements the signature engine creates.
#ifndef TESSARIN_XADES_GENERATE_GUID_H
#define TESSARIN_XADES_GENERATE_GUID_H

#include <windows.h>

#include "platform/atl/CStringA.h"

// Appends prefix (nothing for NULL), "-" and 16 random bytes as grouped lower-case hexadecimal text to out.
// Returns TRUE; failures are thrown.
BOOL GenerateGUID(const char* prefix, CStringA& out);

#endif
