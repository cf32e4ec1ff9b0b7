#include "support/XmlWriteOut.h"

#include <libxml/globals.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlstring.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/atl/exceptions.h"

CXmlOutput::~CXmlOutput() { std::free(data_); }

void CXmlOutput::Grow(size_t more) {
  constexpr size_t kFirstBlock = 16 * 1024;
  size_t capacity = capacity_ ? capacity_ * 2 : kFirstBlock;
  if (capacity - size_ < more) capacity = size_ + more;
  auto* grown = static_cast<char*>(std::realloc(data_, capacity));
  if (!grown) AfxThrowMemoryException();
  data_ = grown;
  capacity_ = capacity;
}

BYTE* CXmlOutput::Release() {
  char* block = data_;
  if (!block || size_ < capacity_) {
    // Trimming a block never fails in practice; if it does, the larger block serves as well.
    if (char* trimmed = static_cast<char*>(std::realloc(block, size_ ? size_ : 1)))
      block = trimmed;
    else if (!block)
      AfxThrowMemoryException();
  }
  data_ = nullptr;
  size_ = capacity_ = 0;
  return reinterpret_cast<BYTE*>(block);
}

namespace {

// What libxml2's writer does with each byte of text or of an attribute value: copies it, ends the string (the NUL
// byte), starts a character written as a reference (kCharacter), writes a replacement (kLt and after, in
// kReplacements), or does something that is left to libxml2 (kLeave).
enum : uint8_t { kCopy, kEnd, kLeave, kCharacter, kLt, kGt, kAmp, kQuot, kLf, kCr, kTab, kHexCr };
struct Replacement {
  const char* text;
  size_t length;
};
constexpr Replacement kReplacements[] = {
    {},          {},          {},          {},          {"&lt;", 4}, {"&gt;", 4},
    {"&amp;", 5}, {"&quot;", 6}, {"&#10;", 5}, {"&#13;", 5}, {"&#9;", 4},  {"&#xD;", 5},
};
using EscapeTable = std::array<uint8_t, 256>;

// The declared encoding decides the escaping. Under a UTF-8 declaration, text escapes < > & and CR, attribute
// values also " LF and tab, and every other byte is copied. Without a declaration, every non-ASCII character is
// written as a hexadecimal character reference and CR in text as "&#xD;"; the control characters in text, and
// bytes that are not well-formed UTF-8 of an XML character, libxml2 refuses or writes in ways left to it.
enum class Encoding { Utf8, Undeclared };

constexpr EscapeTable MakeTable(bool attribute, Encoding encoding) {
  EscapeTable table{};
  table.fill(kCopy);
  table[0] = kEnd;
  table['<'] = kLt;
  table['>'] = kGt;
  table['&'] = kAmp;
  if (attribute) {
    table['"'] = kQuot;
    table['\n'] = kLf;
    table['\r'] = kCr;
    table['\t'] = kTab;
  } else {
    table['\r'] = encoding == Encoding::Utf8 ? kCr : kHexCr;
  }
  if (encoding == Encoding::Undeclared) {
    for (int c = 0x80; c < 0x100; ++c) table[c] = kCharacter;
    if (!attribute)
      for (int c = 1; c < 0x20; ++c)
        if (c != '\n' && c != '\t' && c != '\r') table[c] = kLeave;
  }
  return table;
}

constexpr EscapeTable kUtf8Text = MakeTable(false, Encoding::Utf8);
constexpr EscapeTable kUtf8Attribute = MakeTable(true, Encoding::Utf8);
constexpr EscapeTable kUndeclaredText = MakeTable(false, Encoding::Undeclared);
constexpr EscapeTable kUndeclaredAttribute = MakeTable(true, Encoding::Undeclared);

class CWriter {
 public:
  CWriter(CXmlOutput& out, Encoding encoding)
      : out_(out),
        text_(encoding == Encoding::Utf8 ? kUtf8Text : kUndeclaredText),
        attribute_(encoding == Encoding::Utf8 ? kUtf8Attribute : kUndeclaredAttribute) {}

  // The node and everything below it; false when some node is not of the kinds written here.
  bool Node(xmlNodePtr root);

 private:
  void Raw(const xmlChar* s) {
    if (s) out_.Append(reinterpret_cast<const char*>(s), std::strlen(reinterpret_cast<const char*>(s)));
  }
  void Raw(const char* s, size_t n) { out_.Append(s, n); }
  template <size_t N>
  void Literal(const char (&s)[N]) {
    out_.Append(s, N - 1);
  }
  bool Escaped(const xmlChar* s, const EscapeTable& table);
  int CharacterReference(const xmlChar* s);
  // Names are short: copied byte by byte rather than measured first.
  void Name(const xmlChar* s) {
    if (s)
      while (*s) out_.Append(static_cast<char>(*s++));
  }
  void QualifiedName(const xmlNs* ns, const xmlChar* name) {
    if (ns && ns->prefix) {
      Name(ns->prefix);
      out_.Append(':');
    }
    Name(name);
  }
  bool StartTag(xmlNodePtr element);
  void EndTag(xmlNodePtr element) {
    Literal("</");
    QualifiedName(element->ns, element->name);
    out_.Append('>');
  }
  void Cdata(const xmlChar* content);

  CXmlOutput& out_;
  const EscapeTable& text_;
  const EscapeTable& attribute_;
};

bool CWriter::Escaped(const xmlChar* s, const EscapeTable& table) {
  if (!s) return true;
  for (;;) {
    const xmlChar* run = s;
    while (!table[*s]) ++s;
    Raw(reinterpret_cast<const char*>(run), static_cast<size_t>(s - run));
    const uint8_t kind = table[*s];
    if (kind == kEnd) return true;
    if (kind == kLeave) return false;
    if (kind == kCharacter) {
      const int length = CharacterReference(s);
      if (!length) return false;
      s += length;
      continue;
    }
    Raw(kReplacements[kind].text, kReplacements[kind].length);
    ++s;
  }
}

// The well-formed UTF-8 sequence of an XML character at s, as "&#x...;" with upper-case digits and no leading
// zeros; its length, or 0 (nothing written) for anything else.
int CWriter::CharacterReference(const xmlChar* s) {
  auto continuation = [](xmlChar c) { return (c & 0xC0) == 0x80; };
  uint32_t c = 0;
  int length = 0;
  if (s[0] >= 0xC2 && s[0] <= 0xDF && continuation(s[1])) {
    c = (s[0] & 0x1Fu) << 6 | (s[1] & 0x3Fu);
    length = 2;
  } else if (s[0] >= 0xE0 && s[0] <= 0xEF && continuation(s[1]) && continuation(s[2])) {
    c = (s[0] & 0x0Fu) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu);
    length = 3;
    if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF) || c >= 0xFFFE) return 0;
  } else if (s[0] >= 0xF0 && s[0] <= 0xF4 && continuation(s[1]) && continuation(s[2]) && continuation(s[3])) {
    c = (s[0] & 0x07u) << 18 | (s[1] & 0x3Fu) << 12 | (s[2] & 0x3Fu) << 6 | (s[3] & 0x3Fu);
    length = 4;
    if (c < 0x10000 || c > 0x10FFFF) return 0;
  } else {
    return 0;
  }
  char reference[12] = "&#x";
  char* digits = reference + 3;
  int shift = 20;
  while (shift > 0 && !(c >> shift)) shift -= 4;
  for (; shift >= 0; shift -= 4) *digits++ = "0123456789ABCDEF"[(c >> shift) & 0xF];
  *digits++ = ';';
  Raw(reference, static_cast<size_t>(digits - reference));
  return length;
}

// A namespace name that would need quoting other than "...", or escaping, is left to libxml2.
bool PlainNamespaceName(const xmlChar* href) {
  for (; *href; ++href)
    if (*href < 0x20 || *href >= 0x80 || *href == '"' || *href == '&' || *href == '<' || *href == '>') return false;
  return true;
}

bool CWriter::StartTag(xmlNodePtr element) {
  if (!element->name) return false;
  out_.Append('<');
  QualifiedName(element->ns, element->name);
  for (const xmlNs* ns = element->nsDef; ns; ns = ns->next) {
    if (ns->type != XML_LOCAL_NAMESPACE || !ns->href) continue;
    if (ns->prefix && xmlStrEqual(ns->prefix, BAD_CAST "xml")) continue;
    if (!PlainNamespaceName(ns->href)) return false;
    if (ns->prefix) {
      Literal(" xmlns:");
      Name(ns->prefix);
    } else {
      Literal(" xmlns");
    }
    Literal("=\"");
    Raw(ns->href);
    out_.Append('"');
  }
  for (xmlAttrPtr attr = element->properties; attr; attr = attr->next) {
    // An attribute outside the document is escaped differently by libxml2.
    if (attr->type != XML_ATTRIBUTE_NODE || !attr->name || attr->doc != element->doc) return false;
    out_.Append(' ');
    QualifiedName(attr->ns, attr->name);
    Literal("=\"");
    for (xmlNodePtr part = attr->children; part; part = part->next)
      if (part->type != XML_TEXT_NODE || !Escaped(part->content, attribute_)) return false;
    out_.Append('"');
  }
  return true;
}

// A CDATA section holding "]]>" is written as several sections, split after its "]]".
void CWriter::Cdata(const xmlChar* content) {
  if (!content || !*content) {
    Literal("<![CDATA[]]>");
    return;
  }
  const xmlChar* start = content;
  const xmlChar* end = content;
  for (; *end; ++end) {
    if (end[0] == ']' && end[1] == ']' && end[2] == '>') {
      end += 2;
      Literal("<![CDATA[");
      Raw(reinterpret_cast<const char*>(start), static_cast<size_t>(end - start));
      Literal("]]>");
      start = end;
    }
  }
  if (start != end) {
    Literal("<![CDATA[");
    Raw(reinterpret_cast<const char*>(start), static_cast<size_t>(end - start));
    Literal("]]>");
  }
}

// Depth first without recursion, so that the depth of a document never limits the writer; a node whose parent
// link does not match the list it is in is left to libxml2.
bool CWriter::Node(xmlNodePtr root) {
  xmlNodePtr node = root;
  xmlNodePtr parent = root->parent;
  for (;;) {
    if (node->parent != parent) return false;
    switch (node->type) {
      case XML_ELEMENT_NODE:
        if (!StartTag(node)) return false;
        if (node->children) {
          out_.Append('>');
          parent = node;
          node = node->children;
          continue;
        }
        Literal("/>");
        break;
      case XML_TEXT_NODE:
        if (node->name == xmlStringTextNoenc)
          Raw(node->content);
        else if (!Escaped(node->content, text_))
          return false;
        break;
      case XML_CDATA_SECTION_NODE:
        Cdata(node->content);
        break;
      case XML_COMMENT_NODE:
        if (node->content) {
          Literal("<!--");
          Raw(node->content);
          Literal("-->");
        }
        break;
      case XML_PI_NODE:
        Literal("<?");
        Name(node->name);
        if (node->content) {
          out_.Append(' ');
          Raw(node->content);
        }
        Literal("?>");
        break;
      default:
        return false;
    }
    for (;;) {
      if (node == root) return true;
      if (node->next) {
        node = node->next;
        break;
      }
      node = parent;
      parent = node->parent;
      EndTag(node);
    }
  }
}

struct XmlFreeDeleter {
  void operator()(xmlChar* p) const { xmlFree(p); }
};

}  // namespace

bool WriteOutCommonDocument(xmlDocPtr doc, CXmlOutput& out) {
  out.Clear();
  // A DTD (which also decides whether libxml2 writes the document as XHTML) is left to libxml2.
  if (!doc || doc->type != XML_DOCUMENT_NODE || doc->intSubset || doc->extSubset || xmlSaveNoEmptyTags) return false;
  Encoding encoding = Encoding::Undeclared;
  if (doc->encoding) {
    if (xmlStrcasecmp(doc->encoding, BAD_CAST "UTF-8") != 0) return false;
    encoding = Encoding::Utf8;
  }
  if (doc->version && xmlStrchr(doc->version, '"')) return false;
  CWriter writer(out, encoding);
  out.Append("<?xml version=\"", 15);
  const xmlChar* version = doc->version ? doc->version : BAD_CAST "1.0";
  out.Append(reinterpret_cast<const char*>(version), std::strlen(reinterpret_cast<const char*>(version)));
  out.Append('"');
  if (doc->encoding) {
    out.Append(" encoding=\"", 11);
    out.Append(reinterpret_cast<const char*>(doc->encoding),
               std::strlen(reinterpret_cast<const char*>(doc->encoding)));
    out.Append('"');
  }
  if (doc->standalone == 0) out.Append(" standalone=\"no\"", 16);
  if (doc->standalone == 1) out.Append(" standalone=\"yes\"", 17);
  out.Append("?>\n", 3);
  for (xmlNodePtr child = doc->children; child; child = child->next) {
    if (!writer.Node(child)) return false;
    out.Append('\n');
  }
  return true;
}

bool WriteOutDocument(xmlDocPtr doc, CXmlOutput& out) {
  if (WriteOutCommonDocument(doc, out)) return true;
  out.Clear();
  xmlChar* text = nullptr;
  int size = 0;
  if (doc) xmlDocDumpMemory(doc, &text, &size);
  const std::unique_ptr<xmlChar, XmlFreeDeleter> owned(text);
  if (!text) return false;
  out.Append(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
  return true;
}
