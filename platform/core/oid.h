// The one codec between an OBJECT IDENTIFIER's dotted text and its DER content octets.
//
// Text: at least two arcs, the first 0, 1 or 2, the second below 40 under 0 and 1, every arc a decimal number
// without leading zeros that fits 64 bits. Content: non-empty, every sub-identifier minimal and terminated, every
// arc within 64 bits.
#ifndef TESSARIN_PLATFORM_CORE_OID_H
#define TESSARIN_PLATFORM_CORE_OID_H

#include <string>
#include <string_view>

#include "platform/core/der.h"

namespace tessarin::der {

// The content octets of dotted text; false (and `content` unchanged) when the text is not an OID.
bool OidFromText(std::string_view text, Bytes& content);
// Appends the OBJECT IDENTIFIER element (identifier, length, content) of dotted text to `out`; false (and `out`
// unchanged) when the text is not an OID.
bool AppendOid(Bytes& out, std::string_view text);
// The dotted text of content octets; false (and `text` unchanged) when they are malformed.
bool OidToText(View content, std::string& text);
// The text of a common OID (the algorithms and extensions that certificates and CRLs name) as a string that lives
// as long as the process, exactly what OidToText gives for it; nullptr for any other content. A decoder points at
// it instead of keeping a text of its own.
const char* CommonOidText(View content);

}  // namespace tessarin::der

#endif
