// Locating elements inside DER without re-encoding them, so that values can be kept byte for byte as received.
#ifndef TESSARIN_PKI_DER_WALK_H
#define TESSARIN_PKI_DER_WALK_H

#include <windows.h>

#include <cstddef>
#include <optional>
#include <span>

namespace Tessarin::PKI::Detail {

// The complete encodings (tag, length, content) of the children of the definite-length constructed element that
// `der` starts with; std::nullopt when `der` is not such an element or a child runs past its end.
std::optional<std::span<const BYTE>> DerChild(std::span<const BYTE> der, size_t index);

}  // namespace Tessarin::PKI::Detail

#endif
