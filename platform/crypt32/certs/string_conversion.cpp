// CryptBinaryToStringA and CryptStringToBinaryA: bytes to and from Base64 (plain or between PEM armour lines),
// hexadecimal and the binary copy. Base64 input is strict about its alphabet and padding and ignores blanks and line
// breaks, so that XML text is never taken for Base64.
#include <wincrypt_base.h>

#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The low 16 bits of the flags select one format. The line-break modifiers sit above them, so the
// flags must be masked before they are compared with a format constant.
constexpr DWORD kFormatMask = 0x0000FFFFu;
// Must stay a multiple of 4: EncodeBase64 adds four characters at a time and breaks the line only
// when the column equals this value exactly.
constexpr size_t kBase64LineLength = 64;
constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kArmourTail = "-----";
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns FALSE so that an entry point can set the last error and leave in one statement.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The inverse of kBase64Alphabet. The -1 has two uses: Base64Size rejects the text on it, except
// for blanks and '=', while Base64DecodeInto just skips the character.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---- bytes to text ----

std::string LineEnd(DWORD flags) {
  if (flags & CRYPT_STRING_NOCRLF) return "";
  if (flags & CRYPT_STRING_NOCR) return "\n";
  return "\r\n";
}

// Each group of three bytes becomes four characters, with '=' standing in for missing bytes: the
// single byte 0x4D gives "TQ==". Every line ends with eol, the last one included, and empty input
// gives an empty string.
std::string EncodeBase64(const BYTE* data, DWORD size, const std::string& eol) {
  std::string out;
  out.reserve((size + 2) / 3 * 4 + ((size + 47) / 48) * eol.size());
  size_t column = 0;
  for (DWORD i = 0; i < size; i += 3) {
    const DWORD n = size - i < 3 ? size - i : 3;
    // Absent bytes count as zero and are not read, so a short last group stays inside the input.
    const uint32_t v = (uint32_t(data[i]) << 16) | (n > 1 ? uint32_t(data[i + 1]) << 8 : 0) | (n > 2 ? data[i + 2] : 0);
    out.push_back(kBase64Alphabet[(v >> 18) & 63]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.push_back(n > 1 ? kBase64Alphabet[(v >> 6) & 63] : '=');
    out.push_back(n > 2 ? kBase64Alphabet[v & 63] : '=');
    column += 4;
    if (column == kBase64LineLength) {
      out += eol;
      column = 0;
    }
  }
  // Ends a partly filled last line only. 48 bytes fill exactly 64 characters and already got their
  // eol in the loop; 49 bytes leave column at 4 and get a second one here.
  if (column) out += eol;
  return out;
}

// Lines of 16 bytes as lower-case pairs, the two halves of a line separated by two blanks.
std::string EncodeHex(const BYTE* data, DWORD size, const std::string& eol) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (DWORD i = 0; i < size; ++i) {
    const DWORD column = i % 16;
    if (column == 8) out += "  ";
    else if (column) out += ' ';
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
    // Both conditions share one test so that a full last line gets a single eol. 17 bytes give two
    // lines, the second holding one pair.
    if (column == 15 || i + 1 == size) out += eol;
  }
  return out;
}

// One unbroken run of digits. Unlike EncodeHex and EncodeBase64, it appends eol even when there
// are no bytes.
std::string EncodeHexRaw(const BYTE* data, DWORD size, const std::string& eol) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2 + eol.size());
  for (DWORD i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out + eol;
}

// Returns nullopt for a format it does not write, which the caller reports as an invalid
// parameter. CRYPT_STRING_BINARY is among these, so it has to be handled before this call.
std::optional<std::string> EncodeText(const BYTE* data, DWORD size, DWORD flags) {
  const std::string eol = LineEnd(flags);
  switch (flags & kFormatMask) {
    case CRYPT_STRING_BASE64:
      return EncodeBase64(data, size, eol);
    case CRYPT_STRING_BASE64HEADER:
      return "-----BEGIN CERTIFICATE-----" + eol + EncodeBase64(data, size, eol) + "-----END CERTIFICATE-----" + eol;
    case CRYPT_STRING_HEX:
      return EncodeHex(data, size, eol);
    case CRYPT_STRING_HEXRAW:
      return EncodeHexRaw(data, size, eol);
    default:
      return std::nullopt;
  }
}

// ---- text to bytes ----

// The decoded size of Base64 text with blanks and line breaks anywhere; padding, when present, only at the end and
// making whole quads. nullopt when the text is not Base64 (it stops at the first foreign character).
std::optional<size_t> Base64Size(std::string_view text) {
  size_t digits = 0, padding = 0;
  for (char c : text) {
    if (IsBlank(c)) continue;
    if (c == '=') {
      ++padding;
    } else if (padding || Base64Value(c) < 0) {
      return std::nullopt;
    } else {
      ++digits;
    }
  }
  // Four digits carry three bytes, and a lone digit left over holds only 6 bits, too few for a
  // byte. Padding may be omitted: "TQ" and "TQ==" both give 2 * 3 / 4 = 1, while "TQ=" is refused
  // because 2 + 1 is not a multiple of 4.
  if (digits == 0 || padding > 2 || digits % 4 == 1 || (padding && (digits + padding) % 4 != 0)) return std::nullopt;
  return digits * 3 / 4;
}

// Decodes text that Base64Size accepted into out, which holds Base64Size(text) bytes.
void Base64DecodeInto(std::string_view text, BYTE* out) {
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = Base64Value(c);
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // Emits a byte as soon as 8 bits are pending. For "TQ", 'T' leaves 6 bits and 'Q' makes 12, so
    // 0x4D goes out and the last 4 bits are dropped. Older bits shifted out of acc have already
    // been written.
    if (bits >= 8) {
      bits -= 8;
      *out++ = static_cast<BYTE>(acc >> bits);
    }
  }
}

std::optional<std::vector<BYTE>> DecodeBase64(std::string_view text) {
  const auto size = Base64Size(text);
  if (!size) return std::nullopt;
  std::vector<BYTE> out(*size);
  Base64DecodeInto(text, out.data());
  return out;
}

// Base64 between a "-----BEGIN ...-----" line and an "-----END ...-----" line; skip is the offset of the Base64.
std::optional<std::vector<BYTE>> DecodeArmoured(std::string_view text, DWORD& skip) {
  const size_t begin = text.find(kBegin);
  if (begin == std::string_view::npos) return std::nullopt;
  const size_t labelEnd = text.find(kArmourTail, begin + kBegin.size());
  if (labelEnd == std::string_view::npos) return std::nullopt;
  const size_t body = labelEnd + kArmourTail.size();
  const size_t end = text.find(kEnd, body);
  if (end == std::string_view::npos) return std::nullopt;
  auto bytes = DecodeBase64(text.substr(body, end - body));
  // Counts the characters ahead of the BEGIN marker and is set only on success: with "abc" and a
  // newline in front, skip becomes 4.
  if (bytes) skip = static_cast<DWORD>(begin);
  return bytes;
}

// Hexadecimal pairs; blanks and line breaks may separate them.
std::optional<std::vector<BYTE>> DecodeHex(std::string_view text) {
  std::vector<BYTE> out;
  // Holds the first digit of an open pair, or -1 between pairs. A blank inside a pair or an odd
  // digit at the end is an error: "4d 5a" gives two bytes, "4 d" fails.
  int high = -1;
  for (char c : text) {
    if (IsBlank(c)) {
      if (high >= 0) return std::nullopt;
      continue;
    }
    const int v = HexValue(c);
    if (v < 0) return std::nullopt;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<BYTE>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0 || out.empty()) return std::nullopt;
  return out;
}

// The result of the first format that fitted. format names that concrete format, not the
// CRYPT_STRING_*ANY value the caller asked for.
struct Decoded {
  std::vector<BYTE> bytes;
  DWORD skip = 0;
  DWORD format = 0;
};

// Turns the requested format into a list of concrete ones and returns the first that decodes. A
// format that is not an ANY value becomes a list of one.
std::optional<Decoded> DecodeText(std::string_view text, DWORD format) {
  Decoded d;
  auto attempt = [&](DWORD which) -> bool {
    std::optional<std::vector<BYTE>> bytes;
    d.skip = 0;
    switch (which) {
      case CRYPT_STRING_BASE64: bytes = DecodeBase64(text); break;
      case CRYPT_STRING_BASE64HEADER: bytes = DecodeArmoured(text, d.skip); break;
      case CRYPT_STRING_HEX:
      case CRYPT_STRING_HEXRAW: bytes = DecodeHex(text); break;
      // Accepts every text, even an empty one, so nothing listed after it would be tried.
      case CRYPT_STRING_BINARY: bytes.emplace(text.begin(), text.end()); break;
      default: break;
    }
    if (!bytes) return false;
    d.bytes = std::move(*bytes);
    d.format = which;
    return true;
  };
  static const DWORD kBase64Any[] = {CRYPT_STRING_BASE64HEADER, CRYPT_STRING_BASE64};
  // Binary has to come last, as the fallback. The two Base64 forms cannot be confused, because the
  // dashes of the armour are outside the plain alphabet.
  static const DWORD kAny[] = {CRYPT_STRING_BASE64HEADER, CRYPT_STRING_BASE64, CRYPT_STRING_BINARY};
  static const DWORD kHexAny[] = {CRYPT_STRING_HEX};
  std::vector<DWORD> order;
  switch (format) {
    case CRYPT_STRING_BASE64_ANY: order.assign(std::begin(kBase64Any), std::end(kBase64Any)); break;
    case CRYPT_STRING_ANY: order.assign(std::begin(kAny), std::end(kAny)); break;
    case CRYPT_STRING_HEX_ANY: order.assign(std::begin(kHexAny), std::end(kHexAny)); break;
    default: order.push_back(format); break;
  }
  for (DWORD which : order)
    if (attempt(which)) return d;
  return std::nullopt;
}

// Checked before decoding so that an unknown format yields ERROR_INVALID_PARAMETER and not the
// ERROR_INVALID_DATA of text that does not decode.
bool KnownInputFormat(DWORD format) {
  switch (format) {
    case CRYPT_STRING_BASE64:
    case CRYPT_STRING_BASE64HEADER:
    case CRYPT_STRING_BASE64_ANY:
    case CRYPT_STRING_BINARY:
    case CRYPT_STRING_HEX:
    case CRYPT_STRING_HEXRAW:
    case CRYPT_STRING_HEX_ANY:
    case CRYPT_STRING_ANY:
      return true;
    default:
      return false;
  }
}

}  // namespace

// With a null pszString, only the needed size is returned, terminator included; after a successful
// copy the count leaves it out. For "TQ==" that is 5, then 4. A buffer that is too small gets the
// needed size and ERROR_MORE_DATA.
extern "C" BOOL WINAPI CryptBinaryToStringA(const BYTE* pbBinary, DWORD cbBinary, DWORD dwFlags, LPSTR pszString,
                                            DWORD* pcchString) {
  if (!pcchString || (!pbBinary && cbBinary)) return Fail(ERROR_INVALID_PARAMETER);
  // The binary copy has no terminator, so the same count serves the query and the copy.
  if ((dwFlags & kFormatMask) == CRYPT_STRING_BINARY) {
    if (pszString) {
      if (*pcchString < cbBinary) {
        *pcchString = cbBinary;
        return Fail(ERROR_MORE_DATA);
      }
      if (cbBinary) std::memcpy(pszString, pbBinary, cbBinary);
    }
    *pcchString = cbBinary;
    return TRUE;
  }
  std::optional<std::string> text;
  try {
    text = EncodeText(pbBinary, cbBinary, dwFlags);
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  if (!text) return Fail(ERROR_INVALID_PARAMETER);
  // Keeps the size plus the terminator within a DWORD.
  if (text->size() >= 0xFFFFFFFFu) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD needed = static_cast<DWORD>(text->size()) + 1;
  if (pszString) {
    if (*pcchString < needed) {
      *pcchString = needed;
      return Fail(ERROR_MORE_DATA);
    }
    std::memcpy(pszString, text->c_str(), needed);
    *pcchString = needed - 1;
  } else {
    *pcchString = needed;
  }
  return TRUE;
}

// pdwSkip and pdwFlags are optional and are written only on success, a size query included. When
// the buffer is too small, only *pcbBinary is updated.
extern "C" BOOL WINAPI CryptStringToBinaryA(LPCSTR pszString, DWORD cchString, DWORD dwFlags, BYTE* pbBinary,
                                            DWORD* pcbBinary, DWORD* pdwSkip, DWORD* pdwFlags) {
  if (!pszString || !pcbBinary) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD format = dwFlags & kFormatMask;
  if (!KnownInputFormat(format)) return Fail(ERROR_INVALID_PARAMETER);
  // A zero cchString means the text is null-terminated, so its length is measured.
  const std::string_view text(pszString, cchString ? cchString : std::strlen(pszString));
  if (format == CRYPT_STRING_BASE64) {
    // The common case decodes straight into the caller's buffer, and a size query decodes nothing.
    const auto size = Base64Size(text);
    if (!size || *size > 0xFFFFFFFFu) return Fail(ERROR_INVALID_DATA);
    if (pbBinary) {
      // The capacity must be checked before decoding, because Base64DecodeInto writes without
      // knowing the buffer's size.
      if (*pcbBinary < *size) {
        *pcbBinary = static_cast<DWORD>(*size);
        return Fail(ERROR_MORE_DATA);
      }
      Base64DecodeInto(text, pbBinary);
    }
    *pcbBinary = static_cast<DWORD>(*size);
    if (pdwSkip) *pdwSkip = 0;
    if (pdwFlags) *pdwFlags = CRYPT_STRING_BASE64;
    return TRUE;
  }
  std::optional<Decoded> decoded;
  try {
    decoded = DecodeText(text, format);
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  if (!decoded) return Fail(ERROR_INVALID_DATA);
  const DWORD size = static_cast<DWORD>(decoded->bytes.size());
  if (pbBinary) {
    if (*pcbBinary < size) {
      *pcbBinary = size;
      return Fail(ERROR_MORE_DATA);
    }
    if (size) std::memcpy(pbBinary, decoded->bytes.data(), size);
  }
  *pcbBinary = size;
  if (pdwSkip) *pdwSkip = decoded->skip;
  if (pdwFlags) *pdwFlags = decoded->format;
  return TRUE;
}
