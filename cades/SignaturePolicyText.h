// The text values of a policy document: object identifiers written as "urn:oid:" URNs, and Base64 certificates.
#ifndef TESSARIN_CADES_SIGNATURE_POLICY_TEXT_H
#define TESSARIN_CADES_SIGNATURE_POLICY_TEXT_H

#include <windows.h>

#include <regex.h>

#include <string>

#include "tessarin/base/Blob.h"

// The pattern of a dotted OID (first arc 0 or 1 with a second arc 0 to 39, or first arc 2 with any second arc,
// then any further arcs), compiled once, case-insensitive.
const regex_t& CompileOidRegExp();

// "urn:oid:" (exactly) followed by an OID that the pattern accepts: out := the OID, true. Otherwise false and out
// unchanged.
bool ParseOidUrn(const WCHAR* text, DWORD length, std::string& out);

// Decodes the Base64 text of in into out, skipping every character outside the Base64 alphabet (padding and white
// space included) and ending at a zero byte. Text that does not decode (no digits, or a dangling sixth of a byte)
// throws E_INVALIDARG.
void CBlobFromBase64(Tessarin::CBlob& out, const Tessarin::CBlob& in);

#endif
