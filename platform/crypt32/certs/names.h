// Distinguished names as text: CertNameToStr, CertStrToName, and what CertGetNameString and the find types need.
#ifndef TESSARIN_PLATFORM_CRYPT32_CERTS_NAMES_H
#define TESSARIN_PLATFORM_CRYPT32_CERTS_NAMES_H

#include <string>

#include "platform/core/der.h"
#include "windows.h"

namespace tessarin::crypt32 {

// The text of an encoded Name in the form of dwStrType (CERT_SIMPLE/OID/X500_NAME_STR plus flags); false for
// bytes that are not a Name.
bool NameToText(der::View name, DWORD strType, std::u16string& out);
// Encodes the text form of a name; on failure `errorAt` is the offset in `text` where parsing stopped and the
// error is CRYPT_E_INVALID_X500_STRING (or a string-type error such as CRYPT_E_INVALID_PRINTABLE_STRING).
bool TextToName(const std::u16string& text, DWORD strType, der::Bytes& out, size_t& errorAt, HRESULT& error);
// The value of the first attribute `oid` of a Name (in RDN order, or the last one when `last`), as text.
bool NameAttribute(der::View name, const char* oid, bool last, std::u16string& out);
// The text of a directory string value (PrintableString, UTF8String, BMPString, ...); false for other tags.
bool StringValue(const der::Tlv& value, std::u16string& out);

// Case-insensitive comparison helpers (ASCII and Cyrillic letters), as used by the find types.
bool ContainsNoCase(const std::u16string& haystack, const std::u16string& needle);

std::u16string Utf8ToUtf16(const std::string& s);
std::string Utf16ToUtf8(const std::u16string& s);

}  // namespace tessarin::crypt32

#endif
