// The CryptoAPI structures of the CMS message parameters, written flat (structure first, then the data its pointers
// refer to) with crypt32's FlatBuffer.
#ifndef TESSARIN_PLATFORM_CRYPT32_MSG_FLAT_H
#define TESSARIN_PLATFORM_CRYPT32_MSG_FLAT_H

#include <wincrypt.h>

#include <string>
#include <vector>

#include "platform/core/der.h"
#include "platform/crypt32/certs/flat_buffer.h"

namespace tessarin::platform::msg {

using crypt32::FlatBuffer;

// A buffer that starts with a zeroed structure of headerSize bytes at offset 0.
FlatBuffer StartFlat(size_t headerSize);
// A CRYPTOAPI_BLOB at `at` holding a copy of v (NULL pointer when v is empty).
void PutBlob(FlatBuffer& w, size_t at, der::View v);
// A NUL-terminated copy of s; the pointer to it at `at`.
void PutString(FlatBuffer& w, size_t at, const std::string& s);
// A CRYPT_ALGORITHM_IDENTIFIER at `at` from an AlgorithmIdentifier element. False when it is malformed.
bool PutAlgorithm(FlatBuffer& w, size_t at, der::View algorithmIdentifier);
// A CRYPT_ATTRIBUTES at `at` from Attribute elements. False when one is malformed.
bool PutAttributes(FlatBuffer& w, size_t at, const std::vector<der::View>& attributes);

}  // namespace tessarin::platform::msg

#endif
