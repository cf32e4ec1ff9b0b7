// Operations on hash objects shared by the hash, cipher and signature functions (the hash's mutex held).
#ifndef TESSARIN_PLATFORM_CSP_HASH_OPS_H
#define TESSARIN_PLATFORM_CSP_HASH_OPS_H

#include "platform/csp/csp_objects.h"

namespace tessarin::csp {

// Feeds data; NTE_BAD_HASH_STATE once the value was taken.
DWORD HashUpdate(Hash& hash, const BYTE* data, size_t len);

// Finishes the hash (once) and gives its value.
DWORD HashValue(Hash& hash, const std::vector<BYTE>** value);

// The length of the value in bytes.
size_t HashSize(const Hash& hash);

}  // namespace tessarin::csp

#endif
