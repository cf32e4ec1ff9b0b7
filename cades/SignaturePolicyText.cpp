/*
 * Turns two kinds of policy text into the values used elsewhere: a dotted OID out of its URN, and
 * bytes out of Base64. Both conversions build their result in a local and move it to the output as
 * the last step, so a refused or failing input leaves the caller's value as it was.
 */
#include "cades/SignaturePolicyText.h"

#include <wincrypt.h>

#include <cstring>
#include <string_view>

#include "platform/atl/exceptions.h"

namespace {

constexpr std::u16string_view kOidUrnPrefix = u"urn:oid:";

bool IsBase64Digit(BYTE c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

const regex_t& CompileOidRegExp() {
  // POSIX extended expressions are matched without backtracking recursion, so a long identifier cannot exhaust
  // the stack.
  static const regex_t* const compiled = [] {
    static regex_t expression;
    const int rc = regcomp(&expression, "^(([0-1]\\.(([0-9])|([1-3][0-9])))|(2\\.[0-9]+))(\\.[0-9]+)*$",
                           REG_EXTENDED | REG_ICASE | REG_NOSUB);
    // A throw here leaves the static uninitialised, so the next call compiles the pattern again.
    if (rc != 0) AtlThrow(E_UNEXPECTED);
    return &expression;
  }();
  return *compiled;
}

bool ParseOidUrn(const WCHAR* text, DWORD length, std::string& out) {
  const std::u16string_view urn(text, text ? length : 0);
  if (!urn.starts_with(kOidUrnPrefix)) return false;
  std::string oid;
  oid.reserve(urn.size() - kOidUrnPrefix.size());
  for (char16_t c : urn.substr(kOidUrnPrefix.size())) {
    // Only digits and dots can match; anything else (a zero unit included) would change meaning when narrowed.
    if (c == 0 || c > 0x7F) return false;
    oid.push_back(static_cast<char>(c));
  }
  // "urn:oid:1.2.840" passes. "urn:oid:1.40" fails, because "1.4" leaves a "0" with no dot before
  // it, and a bare "urn:oid:" fails on the empty string.
  if (regexec(&CompileOidRegExp(), oid.c_str(), 0, nullptr, 0) != 0) return false;
  out = std::move(oid);
  return true;
}

void CBlobFromBase64(Tessarin::CBlob& out, const Tessarin::CBlob& in) {
  std::string digits;
  digits.reserve(in.cbData());
  const BYTE* p = in.pbData();
  for (DWORD i = 0; i < in.cbData() && p[i] != 0; ++i)
    if (IsBase64Digit(p[i])) digits.push_back(static_cast<char>(p[i]));
  // Four digits give three bytes ("TWFu" becomes "Man"), so a buffer as long as the text has room
  // for the result.
  Tessarin::CBlob decoded(in.cbData());
  DWORD size = decoded.cbData();
  // No digits is refused before the call, as a zero length would make CryptStringToBinaryA measure
  // the string itself.
  if (digits.empty() || !CryptStringToBinaryA(digits.data(), static_cast<DWORD>(digits.size()), CRYPT_STRING_BASE64,
                                              decoded.pbData(), &size, nullptr, nullptr))
    AtlThrow(E_INVALIDARG);
  decoded.resize_to(size);
  out = std::move(decoded);
}
