// Reading back what the library handed out: every byte that a returned structure's pointers and lengths claim
// is read, so that AddressSanitizer reports any pointer or length reaching outside the memory behind it.
#ifndef TESSARIN_FUZZ_WALK_H
#define TESSARIN_FUZZ_WALK_H

#include <wincrypt.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace tessarin::fuzz {

void Touch(const void* data, size_t size);
void Touch(const char* text);
void Touch(const char16_t* text);
void Touch(const CRYPT_DATA_BLOB& blob);
void Touch(const CRYPT_BIT_BLOB& bits);
void Touch(const CRYPT_ALGORITHM_IDENTIFIER& algorithm);
void Touch(const CERT_PUBLIC_KEY_INFO& key);
void Touch(DWORD count, const CERT_EXTENSION* extensions);
void Touch(const CERT_INFO& info);
void Touch(const CRL_INFO& info);
void Touch(const CRYPT_ATTRIBUTES& attributes);
void Touch(const CERT_NAME_INFO& name);
void Touch(const CERT_ID& id);
void Touch(const CERT_ENHKEY_USAGE& usage);
void Touch(const CRYPT_SEQUENCE_OF_ANY& sequence);
void Touch(const CMSG_SIGNER_INFO& signer);
void Touch(const CMSG_CMS_SIGNER_INFO& signer);

// Runs a call that follows the two-call size convention, call(nullptr, &size) then call(buffer, &size), with a
// buffer of exactly the announced size, and returns the bytes; nothing when the call fails. A buffer one byte short
// is offered first: it must be refused, and is never written past.
template <class Call>
std::optional<std::vector<uint8_t>> ReadOut(Call call) {
  DWORD size = 0;
  if (!call(nullptr, &size)) return std::nullopt;
  if (size > 1) {  // a zero-length buffer would be a null pointer, which asks for the size again
    std::vector<uint8_t> tooSmall(size - 1);
    DWORD offered = size - 1;
    if (call(tooSmall.data(), &offered)) std::abort();
  }
  std::vector<uint8_t> out(size);
  DWORD filled = size;
  if (!call(out.data(), &filled) || filled > size) std::abort();  // the announced size was not enough
  out.resize(filled);
  return out;
}

}  // namespace tessarin::fuzz

#endif
