// CXmlDoc: the parsed XML document of one call. The caller's bytes are XML text or the Base64 encoding of XML text;
// the document remembers which, and is written back in the same form. Parsing never touches the network or the
// file system, loads no DTD and expands no entity.
#ifndef TESSARIN_SUPPORT_CXMLDOC_H
#define TESSARIN_SUPPORT_CXMLDOC_H

#include <windows.h>
#include <wincrypt_base.h>

#include <libxml/tree.h>

#include "platform/atl/CStringA.h"
#include "tessarin/base/Blob.h"

// HRESULT_FROM_WIN32(ERROR_XML_PARSE_ERROR): unparsable documents and failed XPath evaluations.
constexpr HRESULT kXmlParseError = static_cast<HRESULT>(0x800705B9u);
// HRESULT_FROM_WIN32(ERROR_XMLDSIG_ERROR): documents whose signature elements are not as expected.
constexpr HRESULT kXmlDsigError = static_cast<HRESULT>(0x800705BAu);

class CXmlDoc {
 public:
  CXmlDoc() = default;
  ~CXmlDoc();
  CXmlDoc(const CXmlDoc&) = delete;
  CXmlDoc& operator=(const CXmlDoc&) = delete;

  // What Import keeps of the document: the whole tree, or only the facts below (a caller that needs nothing
  // else saves the tree's memory and the time to build and free it). TreeWithLargeText is the whole tree of a
  // document that may hold text nodes above libxml2's default limit of 10,000,000 bytes (the Base64 cipher text
  // of an encrypted document does): the parser's size limits are lifted, and since they are also what guards
  // against entity expansion, a document that declares any entity is refused instead.
  enum class Content { Tree, CountOnly, TreeWithLargeText };

  // Parses the bytes as Base64 of XML when they are Base64 text, else as XML text. S_OK needs a document with a
  // top-level element; anything else is kXmlParseError (after its trace).
  HRESULT Import(const Tessarin::CBlob& bytes);
  HRESULT Import(const char* text, DWORD length, Content content = Content::Tree);
  // The document as text in the form in which it came (Base64 in 64-character CR LF lines). On a failure to
  // encode, out is left empty after the trace.
  void Export(CStringA& out) const;
  // The same text in a newly allocated blob that the caller frees with XadesFreeBlob. NULL ppBlob or a failure
  // to encode leaves *ppBlob untouched after the trace.
  void Export(CRYPT_DATA_BLOB** ppBlob) const;

  xmlDocPtr document = nullptr;
  bool base64 = false;
  // The number of XMLDSig Signature elements in the document as Import parsed it: what the default signature
  // selection counts, known without walking the tree again. Changes to the document do not update it.
  DWORD signatureCount = 0;
};

#endif
