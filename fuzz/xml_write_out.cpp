// The document writer over any document: what it writes must be the bytes of libxml2's xmlDocDumpMemory, for the
// parsed document and again once text, a CDATA section and an attribute holding the input's first bytes (any byte
// values, as code may put them into a tree) are added to the root element.
#include <libxml/tree.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/CXMLDoc.h"
#include "support/XmlWriteOut.h"

namespace {

void ExpectLibxml2Bytes(xmlDocPtr doc) {
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpMemory(doc, &text, &size);
  CXmlOutput out;
  const bool written = WriteOutDocument(doc, out);
  const bool same = written == (text != nullptr) && out.size() == static_cast<size_t>(size) &&
                    (size == 0 || std::memcmp(out.data(), text, static_cast<size_t>(size)) == 0);
  xmlFree(text);
  if (!same) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CXmlDoc doc;
  if (FAILED(doc.Import(reinterpret_cast<const char*>(data), static_cast<DWORD>(size)))) return 0;
  ExpectLibxml2Bytes(doc.document);
  // Up to the first NUL byte, which ends every string of a tree.
  const std::string bytes(reinterpret_cast<const char*>(data), std::min<size_t>(size, 64));
  const auto* added = reinterpret_cast<const xmlChar*>(bytes.c_str());
  xmlNodePtr root = xmlDocGetRootElement(doc.document);
  xmlAddChild(root, xmlNewDocText(doc.document, added));
  xmlAddChild(root, xmlNewCDataBlock(doc.document, added, xmlStrlen(added)));
  xmlSetProp(root, BAD_CAST "added", added);
  ExpectLibxml2Bytes(doc.document);
  return 0;
}
