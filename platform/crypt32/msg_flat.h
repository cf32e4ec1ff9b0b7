// Writes CryptoAPI structures "flat" into a caller's buffer: the structure first, then the data its pointers refer
// to, every pointer pointing into the same buffer. Used for the CMS message parameters.
#ifndef TESSARIN_PLATFORM_CRYPT32_MSG_FLAT_H
#define TESSARIN_PLATFORM_CRYPT32_MSG_FLAT_H

#include <wincrypt.h>

#include <string>
#include <vector>

#include "platform/crypt32/msg_der.h"

namespace tessarin::platform::msg {

class FlatWriter {
 public:
  explicit FlatWriter(size_t headerSize) : buf_(headerSize, 0) {}

  // Appends zeroed room for n bytes aligned to 8 and returns its offset.
  size_t Reserve(size_t n);
  void PutDword(size_t at, DWORD v);
  // A pointer at `at` to the data at offset `target`.
  void PutPointer(size_t at, size_t target);
  // A CRYPTOAPI_BLOB at `at` holding a copy of v (NULL pointer when v is empty).
  void PutBlob(size_t at, der::View v);
  // A NUL-terminated copy of s; the pointer to it at `at`.
  void PutString(size_t at, const std::string& s);
  // A CRYPT_ALGORITHM_IDENTIFIER at `at` from an AlgorithmIdentifier element. False when it is malformed.
  bool PutAlgorithm(size_t at, der::View algorithmIdentifier);
  // A CRYPT_ATTRIBUTES at `at` from Attribute elements. False when one is malformed.
  bool PutAttributes(size_t at, const std::vector<der::View>& attributes);

  // The usual CryptoAPI output protocol: size query with pvData NULL, ERROR_MORE_DATA when too small.
  BOOL Output(void* pvData, DWORD* pcbData) const;

 private:
  std::vector<uint8_t> buf_;
  std::vector<std::pair<size_t, size_t>> pointers_;  // (where, target)
};

// Copies raw bytes out with the same protocol.
BOOL OutputBytes(der::View bytes, void* pvData, DWORD* pcbData);

}  // namespace tessarin::platform::msg

#endif
