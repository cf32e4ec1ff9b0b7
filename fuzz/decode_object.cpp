// CryptDecodeObjectEx over every structure type it decodes: the first input byte chooses the type from the table
// below, the second how the result is asked for (allocated by the library, or the two-call size convention into
// the caller's buffer), the rest is the encoding. Each decoded structure is walked through its pointers.
#include <wincrypt.h>

#include <cstdlib>
#include <iterator>
#include <type_traits>

#include "fuzz/walk.h"

using namespace tessarin::fuzz;

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Walks a decoded structure of type T; FILETIME and integer results hold no pointers.
template <class T>
void Walk(const void* decoded) {
  if constexpr (!std::is_same_v<T, FILETIME> && !std::is_same_v<T, int32_t>) Touch(*static_cast<const T*>(decoded));
}

// The structure types CryptDecodeObjectEx decodes, with the size of the fixed part of each result and how to walk it.
// fuzz/make_seeds.py writes its seeds with the index of this table in their first byte.
struct StructType {
  LPCSTR type;
  size_t size;
  void (*walk)(const void*);
};
const StructType kTypes[] = {
    {reinterpret_cast<LPCSTR>(7), sizeof(CERT_NAME_INFO), Walk<CERT_NAME_INFO>},  // X509_NAME
    {X509_PUBLIC_KEY_INFO, sizeof(CERT_PUBLIC_KEY_INFO), Walk<CERT_PUBLIC_KEY_INFO>},
    {X509_KEY_USAGE, sizeof(CRYPT_BIT_BLOB), Walk<CRYPT_BIT_BLOB>},
    {szOID_KEY_USAGE, sizeof(CRYPT_BIT_BLOB), Walk<CRYPT_BIT_BLOB>},
    {PKCS_UTC_TIME, sizeof(FILETIME), Walk<FILETIME>},
    {X509_OCTET_STRING, sizeof(CRYPT_DATA_BLOB), Walk<CRYPT_DATA_BLOB>},
    {X509_BITS, sizeof(CRYPT_BIT_BLOB), Walk<CRYPT_BIT_BLOB>},
    {X509_INTEGER, sizeof(int32_t), Walk<int32_t>},
    {X509_MULTI_BYTE_INTEGER, sizeof(CRYPT_INTEGER_BLOB), Walk<CRYPT_INTEGER_BLOB>},
    {X509_CHOICE_OF_TIME, sizeof(FILETIME), Walk<FILETIME>},
    {X509_SEQUENCE_OF_ANY, sizeof(CRYPT_SEQUENCE_OF_ANY), Walk<CRYPT_SEQUENCE_OF_ANY>},
    {X509_ENHANCED_KEY_USAGE, sizeof(CERT_ENHKEY_USAGE), Walk<CERT_ENHKEY_USAGE>},
    {szOID_ENHANCED_KEY_USAGE, sizeof(CERT_ENHKEY_USAGE), Walk<CERT_ENHKEY_USAGE>},
    {X509_MULTI_BYTE_UINT, sizeof(CRYPT_UINT_BLOB), Walk<CRYPT_UINT_BLOB>},
    {reinterpret_cast<LPCSTR>(500), sizeof(CMSG_SIGNER_INFO), Walk<CMSG_SIGNER_INFO>},  // PKCS7_SIGNER_INFO
    {CMS_SIGNER_INFO, sizeof(CMSG_CMS_SIGNER_INFO), Walk<CMSG_CMS_SIGNER_INFO>},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const StructType& t = kTypes[data[0] % std::size(kTypes)];
  const bool allocate = data[1] & 1;
  const BYTE* encoded = data + 2;
  const DWORD cb = DWORD(size - 2);
  if (allocate) {
    void* out = nullptr;
    DWORD n = 0;
    if (!CryptDecodeObjectEx(kEncoding, t.type, encoded, cb, CRYPT_DECODE_ALLOC_FLAG, nullptr, &out, &n)) return 0;
    if (n < t.size) std::abort();
    Touch(out, n);
    t.walk(out);
    LocalFree(out);
  } else {
    const auto out = ReadOut([&](void* p, DWORD* n) {
      return CryptDecodeObjectEx(kEncoding, t.type, encoded, cb, 0, nullptr, p, n);
    });
    if (!out) return 0;
    if (out->size() < t.size) std::abort();
    t.walk(out->data());
  }
  return 0;
}
