// Internal interface of CryptEncodeObject / CryptDecodeObject: other parts of the platform (the CMS messages)
// register the structure types they implement, so that one entry point serves them all.
#ifndef TESSARIN_PLATFORM_CRYPT32_CERTS_ENCODE_H
#define TESSARIN_PLATFORM_CRYPT32_CERTS_ENCODE_H

#include "platform/crypt32/certs/flat_buffer.h"
#include "wincrypt.h"

namespace tessarin::crypt32 {

// Decodes `der` into the self-relative structure in `out`; false with the last error set.
using StructDecoder = bool (*)(const BYTE* der, DWORD cbDer, DWORD flags, FlatBuffer& out);
// Registers the decoder of a numbered structure type (e.g. CMS_SIGNER_INFO) or of an OID string type.
void RegisterDecoder(LPCSTR structType, StructDecoder decode);

}  // namespace tessarin::crypt32

#endif
