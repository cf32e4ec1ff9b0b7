// Reading regedit text into a registry tree.
#include "platform/win32/registry_internal.h"
#include "platform/win32/string_conversion.h"

#include <cstring>

namespace tessarin::platform::registry {

namespace {

constexpr char16_t kBackslash = u'\\';

// A newline is not listed because lines are already split at it; '\r' is, so that CRLF files lose
// it in Trim.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r'; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualsFolded(std::u16string_view a, std::u16string_view b) { return FoldName(a) == FoldName(b); }

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The text of a file as UTF-16: a UTF-16LE byte order mark selects UTF-16, anything else is UTF-8 (an optional
// UTF-8 byte order mark is skipped).
std::optional<std::u16string> DecodeFile(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    // UTF-16 text has two bytes to a unit, so an odd length means a damaged file.
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::u16string text((bytes.size() - 2) / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
      text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                      (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8));
    return text;
  }
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return StrictUtf8ToUtf16(bytes);
}

// Splits the text into logical lines: a value line whose last character is a backslash continues on the next line
// (regedit wraps long hex lists that way).
std::vector<std::u16string> LogicalLines(std::u16string_view text) {
  std::vector<std::u16string> lines;
  std::u16string pending;
  bool continuing = false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string_view::npos) end = text.size();
    // Trimming comes before the test for a backslash, so blanks after it do not hide a
    // continuation, and the indent of the next line is dropped.
    std::u16string_view line = Trim(text.substr(start, end - start));
    start = end + 1;
    if (continuing) {
      pending.append(line);
    } else {
      pending.assign(line);
    }
    // The test looks at the joined line, so a third or later piece still counts as part of a
    // value. Comments and section lines end where they end, even after a backslash.
    const bool valueLine = !pending.empty() && (pending.front() == u'"' || pending.front() == u'@');
    continuing = valueLine && !pending.empty() && pending.back() == kBackslash;
    if (continuing) {
      pending.pop_back();
      continue;
    }
    lines.push_back(std::move(pending));
    // A moved-from string has no defined content, so it is emptied for the next line.
    pending.clear();
  }
  // The text ended right after a continuation; what was gathered is still handed on for the parser
  // to judge.
  if (continuing) lines.push_back(std::move(pending));
  return lines;
}

// Reads a quoted string with regedit's two escapes (\\ and \") starting at s[pos] == '"'; pos ends after the
// closing quote.
std::optional<std::u16string> ReadQuoted(std::u16string_view s, size_t& pos) {
  if (pos >= s.size() || s[pos] != u'"') return std::nullopt;
  std::u16string out;
  for (++pos; pos < s.size(); ++pos) {
    const char16_t c = s[pos];
    if (c == u'"') {
      ++pos;
      return out;
    }
    if (c == kBackslash) {
      if (pos + 1 >= s.size()) return std::nullopt;
      // The unit after a backslash is taken as it is, whichever it is. This also keeps an escaped
      // quote from ending the string: "a\"b" reads as a"b.
      out.push_back(s[++pos]);
    } else {
      out.push_back(c);
    }
  }
  return std::nullopt;
}

// Stores the terminator with the text, so "AB" takes 6 bytes and an empty string 2.
void AppendUtf16Le(std::vector<BYTE>& data, std::u16string_view text) {
  for (char16_t c : text) {
    data.push_back(static_cast<BYTE>(c & 0xFF));
    data.push_back(static_cast<BYTE>(c >> 8));
  }
  data.push_back(0);
  data.push_back(0);
}

// "hex:..", "hex(N):..": comma-separated byte pairs.
std::optional<std::vector<BYTE>> ReadHexBytes(std::u16string_view s) {
  std::vector<BYTE> bytes;
  s = Trim(s);
  // A value may have no data at all: "hex:" alone is valid and empty.
  if (s.empty()) return bytes;
  size_t pos = 0;
  while (true) {
    while (pos < s.size() && IsBlank(s[pos])) ++pos;
    // Each round needs two digits, so "01," fails: after the comma nothing is left to read. A
    // single digit such as "1" fails as well.
    if (pos + 2 > s.size()) return std::nullopt;
    const int hi = HexDigit(s[pos]), lo = HexDigit(s[pos + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<BYTE>(hi * 16 + lo));
    pos += 2;
    while (pos < s.size() && IsBlank(s[pos])) ++pos;
    if (pos == s.size()) return bytes;
    if (s[pos] != u',') return std::nullopt;
    ++pos;
  }
}

// The data after '=': "text", dword:XXXXXXXX, hex:.. or hex(N):..
std::optional<Value> ReadData(std::u16string_view s) {
  Value value;
  if (!s.empty() && s.front() == u'"') {
    size_t pos = 0;
    auto text = ReadQuoted(s, pos);
    // Only blanks may follow the closing quote; any other text makes the line malformed.
    if (!text || !Trim(s.substr(pos)).empty()) return std::nullopt;
    value.type = REG_SZ;
    AppendUtf16Le(value.data, *text);
    return value;
  }
  const size_t colon = s.find(u':');
  if (colon == std::u16string_view::npos) return std::nullopt;
  // Folding makes the kind upper case, so the comparisons below are written that way and "dword"
  // and "hex" match in any case.
  const std::u16string kind = FoldName(Trim(s.substr(0, colon)));
  const std::u16string_view rest = s.substr(colon + 1);
  if (kind == u"DWORD") {
    const std::u16string_view digits = Trim(rest);
    // Eight hex digits are exactly 32 bits, so the sum below cannot overflow. Fewer are accepted:
    // "1F" gives 31.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    DWORD v = 0;
    for (char16_t c : digits) {
      const int d = HexDigit(c);
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<DWORD>(d);
    }
    value.type = REG_DWORD;
    value.data.resize(4);
    std::memcpy(value.data.data(), &v, 4);
    return value;
  }
  if (kind == u"HEX") {
    value.type = REG_BINARY;
  } else if (kind.size() > 5 && kind.compare(0, 4, u"HEX(") == 0 && kind.back() == u')') {
    DWORD type = 0;
    for (size_t i = 4; i + 1 < kind.size(); ++i) {
      const int d = HexDigit(kind[i]);
      // The limit is checked before multiplying by 16, as a larger type would lose its top bits.
      // For "hex(b)" the loop reads one digit and gives type 11.
      if (d < 0 || type > 0x0FFFFFFFu) return std::nullopt;
      type = type * 16 + static_cast<DWORD>(d);
    }
    value.type = type;
  } else {
    return std::nullopt;
  }
  auto bytes = ReadHexBytes(rest);
  if (!bytes) return std::nullopt;
  // The bytes are kept as written, whatever the type; unlike quoted text, a string given in hex
  // gets no terminator added.
  value.data = std::move(*bytes);
  return value;
}

// Adds a key and all its parents; returns the key.
Key& AddKey(Tree& tree, const std::u16string& folded) {
  // For "A\B\C" this adds "A" and "A\B" before the key itself. try_emplace leaves a parent that
  // already exists, with its values, untouched.
  for (size_t pos = folded.find(kBackslash); pos != std::u16string::npos; pos = folded.find(kBackslash, pos + 1))
    tree.keys.try_emplace(folded.substr(0, pos));
  // A section that appears again gets its existing key, so its values are merged.
  return tree.keys[folded];
}

// "[HKEY_LOCAL_MACHINE\Path]": the folded path below the hive's root.
std::optional<std::u16string> ReadSection(std::u16string_view line, Hive hive) {
  if (line.size() < 2 || line.back() != u']') return std::nullopt;
  std::u16string_view inner = line.substr(1, line.size() - 2);
  if (!inner.empty() && inner.front() == u'-') return std::nullopt;  // a deletion has no meaning in a read-only tree
  const std::u16string_view rootName = hive == Hive::LocalMachine ? u"HKEY_LOCAL_MACHINE" : u"HKEY_CURRENT_USER";
  const size_t sep = inner.find(kBackslash);
  // Without a backslash sep is npos, and substr takes the whole text as the root's name.
  if (!EqualsFolded(inner.substr(0, sep), rootName)) return std::nullopt;
  if (sep == std::u16string_view::npos) return std::u16string();
  std::u16string_view path = inner.substr(sep + 1);
  // Empty segments are refused because JoinPath cannot produce such a path, so the key could not
  // be opened.
  if (path.empty() || path.front() == kBackslash || path.back() == kBackslash ||
      path.find(u"\\\\") != std::u16string_view::npos)
    return std::nullopt;
  return FoldName(path);
}

}  // namespace

// The parser and the lookups must fold alike, or stored names would not be found. Only a to z
// change; "é" and "É" remain different names.
std::u16string FoldName(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return out;
}

// Parsing is all or nothing: one malformed line rejects the file, so callers do not see a partly
// filled tree.
std::optional<Tree> ParseRegistryText(std::string_view bytes, Hive hive) {
  const auto text = DecodeFile(bytes);
  if (!text) return std::nullopt;
  Tree tree;
  // The root exists even when the file has no sections, so it can still be opened.
  tree.keys.try_emplace(std::u16string());
  // Points into the map; std::map keeps its elements in place when others are added.
  Key* current = nullptr;
  bool headerSeen = false;
  for (const std::u16string& line : LogicalLines(*text)) {
    if (line.empty() || line.front() == u';') continue;
    if (!headerSeen) {
      // Blank lines and comments may come before the header, but nothing else.
      if (line != u"Windows Registry Editor Version 5.00" && line != u"REGEDIT4") return std::nullopt;
      headerSeen = true;
      continue;
    }
    if (line.front() == u'[') {
      auto path = ReadSection(line, hive);
      if (!path) return std::nullopt;
      current = &AddKey(tree, *path);
      continue;
    }
    // A value line before the first section belongs to no key.
    if (!current) return std::nullopt;
    std::u16string name;
    size_t pos = 0;
    if (line.front() == u'@') {
      // The name stays empty for '@', which is how the default value is stored.
      pos = 1;
    } else {
      auto quoted = ReadQuoted(line, pos);
      if (!quoted) return std::nullopt;
      name = std::move(*quoted);
    }
    const std::u16string_view rest = Trim(std::u16string_view(line).substr(pos));
    if (rest.empty() || rest.front() != u'=') return std::nullopt;
    auto value = ReadData(Trim(rest.substr(1)));
    if (!value) return std::nullopt;
    value->name = name;
    // When a name is repeated, in any case, the last line wins, and the spelling kept in the value
    // is that of this line.
    current->values[FoldName(name)] = std::move(*value);
  }
  return tree;
}

}  // namespace tessarin::platform::registry
