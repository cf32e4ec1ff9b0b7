// The document writer against libxml2's xmlDocDumpMemory: the same bytes for every document, whether the writer
// wrote it itself or left it to libxml2.
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <cstring>
#include <string>

#include "support/CXMLDoc.h"
#include "support/XmlWriteOut.h"

namespace {

// Gives the reference bytes. The string is built from the reported size, not up to the first null,
// and the buffer belongs to libxml2's allocator, so xmlFree has to release it.
std::string Libxml2Text(xmlDocPtr doc) {
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpMemory(doc, &text, &size);
  std::string s(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
  xmlFree(text);
  return s;
}

std::string Text(const CXmlOutput& out) { return std::string(reinterpret_cast<const char*>(out.data()), out.size()); }

// Writes the document both ways; common says whether the writer wrote it itself.
void ExpectSameBytes(xmlDocPtr doc, bool common, const std::string& label) {
  CXmlOutput out;
  // The result tells whether the writer handled the document itself. The same output object then
  // goes to the second call, so anything left from the first attempt has to be replaced or the
  // comparison below fails.
  EXPECT_EQ(WriteOutCommonDocument(doc, out), common) << label;
  ASSERT_TRUE(WriteOutDocument(doc, out)) << label;
  EXPECT_EQ(Text(out), Libxml2Text(doc)) << label;
}

// common is part of the expectation: a document that silently falls back to libxml2 would still
// give the right bytes, and only this flag shows the change.
struct Case {
  const char* label;
  const char* xml;
  bool common;
};

// The cases marked false are the ones left to libxml2: an encoding other than UTF-8, a document
// type, with or without an entity, and a namespace name that needs escaping. A missing declaration
// or a missing encoding does not prevent the writer from handling the document.
const Case kParsedCases[] = {
    {"namespaces", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a xmlns=\"urn:a\" xmlns:p=\"urn:p\" "
                   "xmlns:xml=\"http://www.w3.org/XML/1998/namespace\"><p:b p:c=\"1\" d=\"2\"><c xmlns=\"\"/></p:b>"
                   "<e xmlns:q=\"urn:q'1\"/></a>", true},
    {"attribute escapes", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a b=\"&quot;'&lt;&gt;&amp;&#10;&#13;&#9;x\" "
                          "c='\"' d=\"line\nbreak\ttab\" e=\"&#xE9;\xd0\x96\"/>", true},
    {"text escapes", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>&lt;&gt;&amp;\"'&#13;\r\nx\ty&#x10FFFF;"
                     "\xd0\x96\xe2\x82\xac</a>", true},
    {"cdata comments pis", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!--before--><?first data?><a><![CDATA[<&>]]>"
                           "<![CDATA[]]><!-- c - d --><?pi   spaced content  ?><?bare?></a><!--after-->\n<?last?>",
     true},
    {"empty elements and xml:space", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a xml:space=\"preserve\">  <b/><c>"
                                     "</c>\n  <d xml:lang=\"ru\"> </d></a>", true},
    {"non-ASCII names", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><\xd0\x94\xd0\xbe\xd0\xba "
                        "\xd0\xb8\xd0\xbc\xd1\x8f=\"\xd0\x96\">\xd1\x82</\xd0\x94\xd0\xbe\xd0\xba>", true},
    {"lower-case utf-8, standalone", "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?><a/>", true},
    {"standalone no", "<?xml version='1.0' encoding='UTF-8' standalone='no'?><a/>", true},
    {"no declaration, ASCII", "<a b=\"&lt;&#10;\">x &amp; y\t<!--\xd0\x96--></a>", true},
    {"declaration without encoding", "<?xml version=\"1.0\"?>\n<a>x</a>", true},
    {"version 1.1", "<?xml version=\"1.1\" encoding=\"UTF-8\"?><a/>", true},
    {"no declaration, non-ASCII", "<a b=\"\xd0\x96\xe2\x82\xac\xf0\x9f\x98\x80\">\xc2\x80\xd0\x96\xef\xbf\xbd"
                                  "\xee\x80\x80\xf4\x8f\xbf\xbf&#x10000;&#13;\r\n</a>", true},
    {"other encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a b=\"\xe9\">\xe9</a>", false},
    {"doctype", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE a><a/>", false},
    {"entity reference", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE a [<!ENTITY e \"v\">]><a b=\"&e;\">&e;"
                         "</a>", false},
    {"namespace name needing escapes", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a xmlns:p=\"urn:a&amp;b\"/>",
     false},
};

TEST(XmlWriteOut, ParsedDocumentsAreWrittenAsLibxml2WritesThem) {
  for (const Case& c : kParsedCases) {
    CXmlDoc doc;
    // The length is taken up to the first null, so a case must not contain a null byte. A failed
    // import ends the whole test, since there is no tree to compare.
    ASSERT_EQ(doc.Import(c.xml, static_cast<DWORD>(std::char_traits<char>::length(c.xml))), S_OK) << c.label;
    ExpectSameBytes(doc.document, c.common, c.label);
  }
}

// Trees that code builds and no parse gives: split CDATA sections, bytes that are not UTF-8 or are control
// characters, unescaped text, an attribute without a document.
TEST(XmlWriteOut, BuiltTreesAreWrittenAsLibxml2WritesThem) {
  CXmlDoc doc;
  const char xml[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>";
  // The size is taken without the array's terminating null, which is not part of the document.
  ASSERT_EQ(doc.Import(xml, sizeof xml - 1), S_OK);
  xmlNodePtr root = xmlDocGetRootElement(doc.document);
  // A CDATA section cannot contain "]]>", so such content has to be split over several sections.
  // The values place the sequence in the middle, alone, after an extra bracket and twice; the last
  // one ends in "]]" with no ">" and needs no split.
  for (const char* cdata : {"x]]>y", "]]>", "]]]>>", "a]]>]]>b", "]]"})
    xmlAddChild(root, xmlNewCDataBlock(doc.document, BAD_CAST cdata, static_cast<int>(std::strlen(cdata))));
  // Control characters, a byte that never occurs in UTF-8, and a lead byte followed by "(" instead
  // of a continuation byte. This document declares UTF-8, so the writer is expected to handle them
  // itself, unlike in the undeclared document below.
  const char odd[] = "\x01\x1f\x7f\xff\xc3(";
  xmlAddChild(root, xmlNewDocText(doc.document, BAD_CAST odd));
  xmlSetProp(root, BAD_CAST "odd", BAD_CAST odd);
  xmlAddChild(root, xmlNewDocComment(doc.document, BAD_CAST "--x"));
  xmlAddChild(root, xmlNewDocPI(doc.document, BAD_CAST "empty", nullptr));
  // The namespace is declared on the root but used by the child, so the declaration must appear on
  // the root and just the prefix on the child.
  xmlNodePtr child = xmlNewChild(root, xmlNewNs(root, BAD_CAST "urn:d", BAD_CAST "d"), BAD_CAST "child", nullptr);
  xmlNewNsProp(child, child->ns, BAD_CAST "q", BAD_CAST "<\"&>");
  ExpectSameBytes(doc.document, true, "built");

  // Without an encoding declaration, what is not well-formed UTF-8 of an XML character (a stray byte, a surrogate,
  // an overlong form, U+FFFE) and control characters in text are left to libxml2.
  CXmlDoc undeclared;
  ASSERT_EQ(undeclared.Import("<a/>", 4), S_OK);
  xmlNodePtr bare = xmlDocGetRootElement(undeclared.document);
  // Besides the kinds named above, the list has a lone lead byte and a sequence that decodes to
  // 0x110000, one past the last code point U+10FFFF.
  for (const char* odd : {"\xff", "\xd0", "\xed\xa0\x80", "\xc1\xbf", "\xef\xbf\xbe", "\xf4\x90\x80\x80", "\x01"}) {
    xmlNodeSetContent(bare, BAD_CAST odd);
    ExpectSameBytes(undeclared.document, false, "text " + std::string(odd));
    // Empties the text so that the attribute alone decides the next result; the attribute is
    // removed again below for the same reason.
    xmlNodeSetContent(bare, nullptr);
    // The control character is left to libxml2 in text only, so the loop ends before trying it in
    // an attribute. This works because it is the last value in the list.
    if (odd[0] == '\x01') break;
    xmlSetProp(bare, BAD_CAST "b", BAD_CAST odd);
    ExpectSameBytes(undeclared.document, false, "attribute " + std::string(odd));
    xmlUnsetProp(bare, BAD_CAST "b");
  }

  xmlNodePtr raw = xmlNewDocText(doc.document, BAD_CAST "<raw & unescaped>");
  // libxml2 recognises unescaped text by this very name pointer, not by comparing the characters,
  // so the library's own constant has to be assigned.
  raw->name = xmlStringTextNoenc;
  xmlAddChild(root, raw);
  ExpectSameBytes(doc.document, true, "unescaped text");

  // libxml2 writes the non-ASCII value of an attribute that belongs to no document as a character reference.
  xmlAttrPtr detached = xmlNewDocProp(nullptr, BAD_CAST "detached", BAD_CAST "\xd0\x96");
  // Linked in by hand because libxml2's functions for adding nodes would give the attribute the
  // document of its parent, and the case depends on it having none. The child has a single
  // attribute so far, so setting its next pointer loses nothing.
  detached->parent = child;
  child->properties->next = detached;
  detached->prev = child->properties;
  ExpectSameBytes(doc.document, false, "attribute without a document");
}

}  // namespace
