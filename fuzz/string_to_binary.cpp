// CryptStringToBinaryA with every input format the system uses: the first input byte chooses the format (and
// whether the length is given or the text is NUL-terminated), the rest is the text. Whatever decodes must come
// back unchanged through CryptBinaryToStringA and CryptStringToBinaryA in plain Base64.
#include <wincrypt.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "fuzz/walk.h"

using namespace tessarin::fuzz;

namespace {

// fuzz/make_seeds.py writes its seeds with the index of this table in their first byte.
const DWORD kFormats[] = {CRYPT_STRING_BASE64HEADER, CRYPT_STRING_BASE64,  CRYPT_STRING_BINARY,
                          CRYPT_STRING_HEX,          CRYPT_STRING_HEXRAW,  CRYPT_STRING_HEX_ANY,
                          CRYPT_STRING_BASE64_ANY,   CRYPT_STRING_ANY};

std::optional<std::vector<uint8_t>> Decode(const std::string& text, DWORD cch, DWORD format, DWORD* skip) {
  return ReadOut([&](void* p, DWORD* n) {
    return CryptStringToBinaryA(text.c_str(), cch, format, static_cast<BYTE*>(p), n, skip, nullptr);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const DWORD format = kFormats[data[0] % std::size(kFormats)];
  const bool terminated = data[0] & 0x80;  // cchString 0: the text ends at its first NUL
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (!terminated && text.empty()) return 0;  // a length of 0 would mean a NUL-terminated text
  const DWORD cch = terminated ? 0 : DWORD(text.size());
  const DWORD textLength = terminated ? DWORD(std::strlen(text.c_str())) : cch;
  DWORD skip = 0;
  const auto bytes = Decode(text, cch, format, &skip);
  if (!bytes) return 0;
  if (skip > textLength) std::abort();  // the header skipped lies inside the text

  DWORD n = 0;
  const BYTE* in = bytes->empty() ? reinterpret_cast<const BYTE*>("") : bytes->data();
  if (!CryptBinaryToStringA(in, DWORD(bytes->size()), CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, nullptr, &n))
    std::abort();
  std::string base64(n, '\0');
  if (!CryptBinaryToStringA(in, DWORD(bytes->size()), CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, base64.data(), &n))
    std::abort();
  base64.resize(n);
  if (base64.empty()) return 0;
  const auto again = Decode(base64, DWORD(base64.size()), CRYPT_STRING_BASE64, nullptr);
  if (!again || *again != *bytes) std::abort();  // Base64 does not round-trip
  return 0;
}
