// Names as text, after CryptoAPI's conventions: X.500 keys (CN, O, OU, C, E, ... and the Russian INN, OGRN, SNILS),
// "OID.x.y" for other attributes, ", " between RDNs and " + " inside one, double quotes around values with special
// characters (an embedded quote doubled), and, when encoding, PrintableString wherever the value allows it.
#include "platform/crypt32/certs/names.h"

#include <algorithm>
#include <climits>
#include <string_view>
#include <vector>

#include "platform/core/oid.h"
#include "wincrypt.h"

namespace tessarin::crypt32 {
namespace {

// Converts X.500 names between DER and text. Reading goes through ParseName, which splits a Name
// into RDNs of OID text and value views; NameToText and NameAttribute then turn the values into
// UTF-16 with StringValue. Writing goes through TextToName, one pass over the text that encodes
// each attribute with EncodeValue or HexValue, wraps each RDN in a SET and the whole in a
// SEQUENCE. Both directions share kAttrs, so a key written by one is read by the other. Parsed
// values point into the caller's DER buffer, which must outlive them.
enum class Kind { Any, Printable, Ia5, Numeric };

struct Attr {
  const char* oid;
  const char16_t* key;
  // Used only when encoding; reading goes by the tag found in the DER, whatever the attribute.
  Kind kind;
};

// Keys are written exactly as spelled here but matched without case on input. OIDs and keys must
// stay unique: ByOid takes the first row that matches, while the key loop in TextToName keeps the
// last.
constexpr Attr kAttrs[] = {
    {"2.5.4.3", u"CN", Kind::Any},
    {"2.5.4.4", u"SN", Kind::Any},
    {"2.5.4.5", u"SERIALNUMBER", Kind::Printable},
    {"2.5.4.6", u"C", Kind::Printable},
    {"2.5.4.7", u"L", Kind::Any},
    {"2.5.4.8", u"S", Kind::Any},
    {"2.5.4.9", u"STREET", Kind::Any},
    {"2.5.4.10", u"O", Kind::Any},
    {"2.5.4.11", u"OU", Kind::Any},
    {"2.5.4.12", u"T", Kind::Any},
    {"2.5.4.13", u"Description", Kind::Any},
    {"2.5.4.17", u"PostalCode", Kind::Any},
    {"2.5.4.18", u"POBox", Kind::Any},
    {"2.5.4.20", u"Phone", Kind::Printable},
    {"2.5.4.42", u"G", Kind::Any},
    {"2.5.4.43", u"I", Kind::Any},
    {"2.5.4.46", u"dnQualifier", Kind::Printable},
    {"1.2.840.113549.1.9.1", u"E", Kind::Ia5},
    {"0.9.2342.19200300.100.1.25", u"DC", Kind::Ia5},
    {"0.9.2342.19200300.100.1.1", u"UID", Kind::Any},
    {"1.2.643.3.131.1.1", u"INN", Kind::Numeric},
    {"1.2.643.100.1", u"OGRN", Kind::Numeric},
    {"1.2.643.100.3", u"SNILS", Kind::Numeric},
    {"1.2.643.100.4", u"INNLE", Kind::Numeric},
    {"1.2.643.100.5", u"OGRNIP", Kind::Numeric},
};

struct Alias {
  const char16_t* key;
  const char* oid;
};
constexpr Alias kAliases[] = {{u"Email", "1.2.840.113549.1.9.1"}, {u"ST", "2.5.4.8"}, {u"SP", "2.5.4.8"}};

// Independent of the locale and one unit to one unit, so folding keeps lengths equal. The second
// Cyrillic range has its own offset: U+0401 becomes U+0451, while U+0410 becomes U+0430. Other
// letters, accented Latin ones included, compare exactly.
char16_t Fold(char16_t c) {
  if (c >= 'A' && c <= 'Z') return char16_t(c + 32);
  if (c >= 0x0410 && c <= 0x042F) return char16_t(c + 0x20);
  if (c >= 0x0400 && c <= 0x040F) return char16_t(c + 0x50);
  return c;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return Fold(x) == Fold(y); });
}

const Attr* ByOid(const std::string& oid) {
  for (const Attr& a : kAttrs)
    if (oid == a.oid) return &a;
  return nullptr;
}

// The PrintableString alphabet, which has no '@', '*', '&' or '_'. One such character in a
// Kind::Any value moves the whole value to a wider string type.
bool Printable(char16_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::u16string_view(u" '()+,-./:=?").find(c) != std::u16string_view::npos;
}

// Maps each byte to the code point of the same number and cannot fail. T61String is read this way
// too, which matches how EncodeValue writes it.
std::u16string Latin1(der::View v) {
  std::u16string out;
  for (uint8_t b : v) out.push_back(b);
  return out;
}

// Callers pass the whole element, tag and length included, so that HexValue can rebuild it:
// INTEGER 5 becomes "#020105".
std::u16string Hex(der::View v) {
  static const char16_t* digits = u"0123456789ABCDEF";
  std::u16string s = u"#";
  for (uint8_t b : v) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

// Covers what TextToName would otherwise trim or take as syntax. The empty test comes first
// because front() and back() need a character; an empty value is thus written as "".
bool NeedsQuotes(const std::u16string& v) {
  if (v.empty() || v.front() == ' ' || v.back() == ' ') return true;
  return v.find_first_of(u",+=\"\n<>#;") != std::u16string::npos;
}

std::u16string Quote(const std::u16string& v) {
  std::u16string out = u"\"";
  for (char16_t c : v) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

struct ParsedAttr {
  std::string oid;
  der::Tlv value;
};
using ParsedName = std::vector<std::vector<ParsedAttr>>;

// Appends to `out` while parsing, so after false it may hold part of the name. An empty SEQUENCE
// succeeds with no RDNs.
bool ParseName(der::View name, ParsedName& out) {
  der::Tlv seq;
  HRESULT error = 0;
  if (!der::ParseSingle(name, der::kSequence, seq, error)) return false;
  der::Reader rdns(seq.value);
  while (!rdns.AtEnd()) {
    der::Tlv set;
    if (!rdns.Expect(der::kSet, set)) return false;
    der::Reader attrs(set.value);
    out.emplace_back();
    while (!attrs.AtEnd()) {
      der::Tlv atv, oid, value;
      if (!attrs.Expect(der::kSequence, atv)) return false;
      der::Reader r(atv.value);
      // The value may have any tag here; whether it is text is left to StringValue. A third
      // element in the pair is refused.
      if (!r.Expect(der::kOid, oid) || !r.Next(value) || !r.AtEnd()) return false;
      ParsedAttr a{{}, value};
      if (!der::OidToText(oid.value, a.oid)) return false;
      out.back().push_back(a);
    }
  }
  return true;
}

void PutUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(char16_t(c));
  } else {
    // Splits into a surrogate pair: U+1F600 leaves 0xF600, whose top bits 0x3D give D83D and whose
    // low bits 0x200 give DE00.
    c -= 0x10000;
    out.push_back(char16_t(0xD800 + (c >> 10)));
    out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
  }
}

// Writes `error` only when it returns false. A fixed kind has no fallback: a country value with a
// letter outside PrintableString fails instead of becoming a wider type. An empty value passes
// every check and keeps the first type tried.
bool EncodeValue(const std::u16string& v, Kind kind, DWORD flags, der::Bytes& out, HRESULT& error) {
  // Cuts each unit to one byte, so call it only after a check that all units fit the target type.
  auto narrow = [&](uint8_t tag) {
    der::Bytes b;
    for (char16_t c : v) b.push_back(uint8_t(c));
    out = der::Encode(tag, b);
    return true;
  };
  switch (kind) {
    case Kind::Printable:
      if (!std::all_of(v.begin(), v.end(), Printable)) return (error = CRYPT_E_INVALID_PRINTABLE_STRING), false;
      return narrow(der::kPrintableString);
    case Kind::Ia5:
      if (!std::all_of(v.begin(), v.end(), [](char16_t c) { return c < 0x80; }))
        return (error = CRYPT_E_INVALID_IA5_STRING), false;
      return narrow(der::kIa5String);
    case Kind::Numeric:
      if (!std::all_of(v.begin(), v.end(), [](char16_t c) { return (c >= '0' && c <= '9') || c == ' '; }))
        return (error = CRYPT_E_INVALID_NUMERIC_STRING), false;
      return narrow(der::kNumericString);
    case Kind::Any:
      break;
  }
  if (std::all_of(v.begin(), v.end(), Printable)) return narrow(der::kPrintableString);
  // UTF-8 is tested before T61, so it wins when both flags are set. Without either, text beyond
  // PrintableString becomes BMPString.
  if (flags & CERT_NAME_STR_ENABLE_UTF8_UNICODE_FLAG) {
    const std::string u = Utf16ToUtf8(v);
    out = der::Encode(der::kUtf8String, der::View(reinterpret_cast<const uint8_t*>(u.data()), u.size()));
    return true;
  }
  if ((flags & CERT_NAME_STR_ENABLE_T61_UNICODE_FLAG) &&
      std::all_of(v.begin(), v.end(), [](char16_t c) { return c < 0x100; }))
    return narrow(der::kT61String);
  // BMPString is big-endian: U+0410 is stored as 04 10.
  der::Bytes b;
  for (char16_t c : v) {
    b.push_back(uint8_t(c >> 8));
    b.push_back(uint8_t(c));
  }
  out = der::Encode(der::kBmpString, b);
  return true;
}

// Takes the digits without the leading '#'. It appends to `out`, which must be empty on entry,
// since the final check parses the whole buffer.
bool HexValue(const std::u16string& text, der::Bytes& out) {
  if (text.size() % 2) return false;
  auto nibble = [](char16_t c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(uint8_t(hi << 4 | lo));
  }
  der::Tlv t;
  HRESULT e = 0;
  // Passing the first byte as the expected tag accepts any type, so the check is on the element's
  // framing. The emptiness test must come first because out[0] is read.
  return !out.empty() && der::ParseSingle(out, out[0], t, e);
}

}  // namespace

// Both directions go through the platform's code-page conversion without its strict flag, so ill-formed input
// (an overlong or truncated sequence, a lone surrogate) becomes U+FFFD instead of passing through.
std::u16string Utf8ToUtf16(const std::string& s) {
  // The conversion takes an int length and treats zero as an error, so both cases end here with an
  // empty string.
  if (s.empty() || s.size() > size_t(INT_MAX)) return {};
  // The first call only measures and the second fills exactly n units. A failed measurement gives
  // n = 0 and an empty result.
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::u16string out(size_t(n > 0 ? n : 0), u'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
  return out;
}

std::string Utf16ToUtf8(const std::u16string& s) {
  if (s.empty() || s.size() > size_t(INT_MAX)) return {};
  // The last two arguments must be null for CP_UTF8, or the call fails.
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

bool ContainsNoCase(const std::u16string& haystack, const std::u16string& needle) {
  // Needed for an empty haystack: std::search would return begin(), which equals end() there, and
  // the match would be lost.
  if (needle.empty()) return true;
  auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                        [](char16_t a, char16_t b) { return Fold(a) == Fold(b); });
  return it != haystack.end();
}

// When it returns false, `out` is unchanged, because lengths are checked before it is cleared.
bool StringValue(const der::Tlv& t, std::u16string& out) {
  switch (t.tag) {
    case der::kPrintableString:
    case der::kIa5String:
    case der::kNumericString:
    case der::kVisibleString:
    case der::kT61String:
    case der::kGeneralString:
    case der::kGraphicString:
    case der::kVideotexString:
      out = Latin1(t.value);
      return true;
    case der::kUtf8String:
      out = Utf8ToUtf16(std::string(t.value.begin(), t.value.end()));
      return true;
    case der::kBmpString:
      // An odd length would make the loop read one byte past the end; the test for multiples of
      // four below has the same role.
      if (t.value.size() % 2) return false;
      out.clear();
      for (size_t i = 0; i < t.value.size(); i += 2) out.push_back(char16_t(t.value[i] << 8 | t.value[i + 1]));
      return true;
    case der::kUniversalString:
      if (t.value.size() % 4) return false;
      out.clear();
      for (size_t i = 0; i < t.value.size(); i += 4)
        PutUtf16(out, char32_t(t.value[i]) << 24 | char32_t(t.value[i + 1]) << 16 | char32_t(t.value[i + 2]) << 8 |
                          t.value[i + 3]);
      return true;
    default:
      return false;
  }
}

bool NameToText(der::View name, DWORD strType, std::u16string& out) {
  ParsedName rdns;
  if (!ParseName(name, rdns)) return false;
  // Turns round the RDNs only; attributes inside one keep their order.
  if (strType & CERT_NAME_STR_REVERSE_FLAG) std::reverse(rdns.begin(), rdns.end());
  const DWORD form = strType & 0xFFFF;
  std::u16string rdnSep = u", ";
  // Later tests override earlier ones, so CRLF wins over semicolon.
  if (strType & CERT_NAME_STR_SEMICOLON_FLAG) rdnSep = u"; ";
  if (strType & CERT_NAME_STR_CRLF_FLAG) rdnSep = u"\r\n";
  const std::u16string attrSep = (strType & CERT_NAME_STR_NO_PLUS_FLAG) ? rdnSep : u" + ";
  out.clear();
  for (size_t i = 0; i < rdns.size(); ++i) {
    if (i) out += rdnSep;
    for (size_t j = 0; j < rdns[i].size(); ++j) {
      if (j) out += attrSep;
      const ParsedAttr& a = rdns[i][j];
      // The simple form matches neither branch, so its values appear without keys.
      if (form == CERT_OID_NAME_STR) {
        out += Utf8ToUtf16(a.oid) + u"=";
      } else if (form == CERT_X500_NAME_STR || form == CERT_XML_NAME_STR) {
        const Attr* known = ByOid(a.oid);
        out += known ? std::u16string(known->key) + u"=" : u"OID." + Utf8ToUtf16(a.oid) + u"=";
      }
      std::u16string value;
      if (!StringValue(a.value, value)) {
        // Never quoted, since TextToName reads '#' as hex only outside quotes. A text value that
        // starts with '#' does get quotes, unless quoting is off, which keeps the two apart.
        out += Hex(a.value.whole);
        continue;
      }
      out += (!(strType & CERT_NAME_STR_NO_QUOTING_FLAG) && NeedsQuotes(value)) ? Quote(value) : value;
    }
  }
  return true;
}

// A matching attribute whose value is not a string is passed over and the search goes on. False
// therefore means either a malformed Name or no usable attribute.
bool NameAttribute(der::View name, const char* oid, bool last, std::u16string& out) {
  ParsedName rdns;
  if (!ParseName(name, rdns)) return false;
  if (last) std::reverse(rdns.begin(), rdns.end());
  for (const auto& rdn : rdns)
    for (const ParsedAttr& a : rdn)
      if (a.oid == oid && StringValue(a.value, out)) return true;
  return false;
}

// Each turn of the main loop reads one key=value pair into `current`; '+' keeps that RDN open, and
// a separator or the end closes it. "CN=A+OU=B,O=C" gives two SETs, the first with two attributes.
bool TextToName(const std::u16string& text, DWORD strType, der::Bytes& out, size_t& errorAt, HRESULT& error) {
  // Set up front so that a plain `return false` carries it; EncodeValue replaces it with a
  // string-type error. It has meaning only after a failure.
  error = CRYPT_E_INVALID_X500_STRING;
  // Without a flag, commas and semicolons both separate. Flags narrow the set, and the last one
  // tested wins.
  std::u16string rdnSeps = u",;";
  if (strType & CERT_NAME_STR_SEMICOLON_FLAG) rdnSeps = u";";
  if (strType & CERT_NAME_STR_COMMA_FLAG) rdnSeps = u",";
  if (strType & CERT_NAME_STR_CRLF_FLAG) rdnSeps = u"\r\n";
  const bool plus = !(strType & CERT_NAME_STR_NO_PLUS_FLAG);
  std::vector<der::Bytes> rdns;
  der::Bytes current;  // the attributes of the RDN being read
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  skipBlanks();
  if (i == text.size()) {  // the empty name
    out = der::Encode(der::kSequence, der::Bytes{});
    return true;
  }
  while (true) {
    skipBlanks();
    errorAt = i;
    // The search does not stop at separators. In "CN,O=x" the key becomes "CN,O", which matches no
    // table and is refused as an OID, with errorAt at its start.
    const size_t eq = text.find('=', i);
    if (eq == std::u16string::npos) return false;
    std::u16string key = text.substr(i, eq - i);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    std::string oid;
    for (const Attr& a : kAttrs)
      if (EqualNoCase(key, a.key)) oid = a.oid;
    for (const Alias& a : kAliases)
      if (EqualNoCase(key, a.key)) oid = a.oid;
    // A key in neither table is taken as a dotted OID, with or without the "OID." prefix;
    // OidFromText then decides whether it is one.
    if (oid.empty()) {
      std::u16string dotted = key;
      if (dotted.size() > 4 && EqualNoCase(dotted.substr(0, 4), u"OID.")) dotted = dotted.substr(4);
      oid = Utf16ToUtf8(dotted);
    }
    der::Bytes oidBytes;
    if (!der::OidFromText(oid, oidBytes)) return false;
    i = eq + 1;
    skipBlanks();
    std::u16string value;
    bool quoted = false, hex = false;
    // Inside quotes, separators, '+' and line breaks are plain characters. The text "a""b" in
    // quotes yields a"b, and text that ends before the closing quote fails with errorAt at the
    // end.
    if (i < text.size() && text[i] == '"') {
      quoted = true;
      ++i;
      while (true) {
        if (i >= text.size()) {
          errorAt = i;
          return false;
        }
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            value.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        value.push_back(text[i++]);
      }
      skipBlanks();
    } else {
      hex = i < text.size() && text[i] == '#';
      while (i < text.size() && rdnSeps.find(text[i]) == std::u16string::npos && !(plus && text[i] == '+'))
        value.push_back(text[i++]);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    }
    der::Bytes encodedValue;
    const Attr* known = ByOid(oid);
    if (hex && !quoted) {
      if (!HexValue(value.substr(1), encodedValue)) {
        errorAt = eq + 1;
        return false;
      }
    } else if (!EncodeValue(value, known ? known->kind : Kind::Any, strType, encodedValue, error)) {
      errorAt = eq + 1;
      return false;
    }
    der::Bytes atv = der::Encode(der::kOid, oidBytes);
    der::Append(atv, encodedValue);
    der::Append(current, der::Encode(der::kSequence, atv));
    errorAt = i;
    // The loop then needs another pair, so a trailing '+' fails, while a trailing separator is
    // accepted below.
    if (i < text.size() && plus && text[i] == '+') {
      ++i;
      continue;
    }
    rdns.push_back(der::Encode(der::kSet, current));
    current.clear();
    if (i == text.size()) break;
    // Reached only after a quoted value, because an unquoted one runs up to a separator, a '+' or
    // the end: CN="a"b stops at b.
    if (rdnSeps.find(text[i]) == std::u16string::npos) return false;
    while (i < text.size() && rdnSeps.find(text[i]) != std::u16string::npos) ++i;  // "\r\n" counts as one
    skipBlanks();
    if (i == text.size()) break;  // a trailing separator
  }
  // Works on finished SETs, so multi-valued RDNs stay intact, and NameToText with the same flag
  // restores the order of the text.
  if (strType & CERT_NAME_STR_REVERSE_FLAG) std::reverse(rdns.begin(), rdns.end());
  der::Bytes all;
  for (const auto& r : rdns) der::Append(all, r);
  out = der::Encode(der::kSequence, all);
  return true;
}

}  // namespace tessarin::crypt32
