// CRYPT_KEY_PROV_INFO as a value: the canonical bytes kept in a context's properties (and in the property files of
// system stores), and the self-relative structure handed to callers.
#ifndef TESSARIN_PLATFORM_CRYPT32_CERTS_KEY_PROV_INFO_H
#define TESSARIN_PLATFORM_CRYPT32_CERTS_KEY_PROV_INFO_H

#include <string>
#include <vector>

#include "platform/core/der.h"
#include "platform/crypt32/certs/flat_buffer.h"
#include "wincrypt.h"

namespace tessarin::crypt32 {

struct KeyProvInfo {
  std::u16string container;
  std::u16string provider;
  DWORD provType = 0;
  DWORD flags = 0;
  DWORD keySpec = 0;
  struct Param {
    DWORD id;
    DWORD flags;
    der::Bytes data;
  };
  std::vector<Param> params;
};

// The little-endian fields of the serialised forms kept in property files: DWORDs and DWORD-length-prefixed bytes.
// The readers consume what they read and return false when the input ends too early.
void PutDword(der::Bytes& out, DWORD v);
bool GetDword(der::View& in, DWORD& v);
void PutBytes(der::Bytes& out, der::View bytes);
bool GetBytes(der::View& in, der::Bytes& out);

KeyProvInfo FromStruct(const CRYPT_KEY_PROV_INFO& info);
der::Bytes Serialize(const KeyProvInfo& info);
// False for bytes that are not a serialised KeyProvInfo (a damaged property file).
bool Deserialize(der::View bytes, KeyProvInfo& out);
// The self-relative CRYPT_KEY_PROV_INFO: the structure, then its parameters, then the strings.
FlatBuffer ToFlat(const KeyProvInfo& info);

}  // namespace tessarin::crypt32

#endif
