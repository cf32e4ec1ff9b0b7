// The ASN.1 context in which decoded and to-be-encoded structures keep their memory, and the conversions between
// the value classes and the context's plain forms: open types (complete DER values), GeneralizedTime text and
// INTEGER text.
#ifndef TESSARIN_ASN1_CONTEXT_H
#define TESSARIN_ASN1_CONTEXT_H

#include <windows.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "tessarin/asn1/BigInteger.h"
#include "tessarin/base/Blob.h"
#include "tessarin/base/DateTime.h"

namespace Tessarin::ASN1 {

// Owns every block allocated in it until it is destroyed; not copyable.
class CContext {
 public:
  CContext() = default;
  CContext(const CContext&) = delete;
  CContext& operator=(const CContext&) = delete;

  // `size` bytes (at least one), zeroed; no memory throws CRYPT_E_ASN1_MEMORY.
  BYTE* allocate(size_t size);
  // A NUL-terminated copy of `length` characters of `text`; no memory throws E_OUTOFMEMORY.
  const char* copyString(const char* text, size_t length);

 private:
  std::vector<std::unique_ptr<BYTE[]>> blocks_;
};

// An open type: a complete DER value that the structures carry without looking inside.
struct ASN1TOpenType {
  DWORD numocts = 0;
  const BYTE* data = nullptr;
};

struct ASN1TOpenType_traits {
  // `open` gets a copy of `value` allocated in `context`.
  static void set(CContext& context, ASN1TOpenType& open, const CBlob& value);
  // `value` gets a copy of the open type's bytes.
  static void get(const ASN1TOpenType& open, CBlob& value);
  // `to` gets a copy of `from` allocated in `context`.
  static void copy(CContext& context, const ASN1TOpenType& from, ASN1TOpenType& to);
};

// The GeneralizedTime text of `time` ("YYYYMMDDHHMMSS[.fraction]Z") in `context`; with `wholeSeconds` the
// fraction is cut off.
const char* DateToASN1GeneralizedTime(CContext& context, const CDateTime& time, bool wholeSeconds);

// The decimal text of `value` ("-" before negative values) in `context`.
const char* BigIntegerToASN1String(CContext& context, const CBigInteger& value);
// Reads INTEGER text: an optional "-", then decimal digits, or the prefix "0x", "0o" or "0b" (either case) and
// hexadecimal, octal or binary digits. Anything else (empty, signs or characters out of place, more than 10000
// digits) throws E_INVALIDARG and leaves `value` as it was.
void ASN1StringToBigInteger(const char* text, CBigInteger& value);

}  // namespace Tessarin::ASN1

#endif
