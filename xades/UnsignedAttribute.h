// A CAdES attribute added to the unsigned attributes of a CMS signer (the evidence written into a time-stamp token).
#ifndef TESSARIN_XADES_UNSIGNED_ATTRIBUTE_H
#define TESSARIN_XADES_UNSIGNED_ATTRIBUTE_H

#include <wincrypt.h>

#include "tessarin/base/Blob.h"

// Adds to signer 0 of the message an unsigned attribute of type oid with the one DER value. The message handle
// stays the caller's. Failures are thrown (E_FAIL when the handle cannot be duplicated, else the last error).
void AddSingleValueUnsignedAttribute(HCRYPTMSG message, DWORD unused, LPCSTR oid, const Tessarin::CBlob& value);

#endif
