#include "support/CXMLDoc.h"

#include <libxml/parser.h>
#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "support/CryptStringConverters.h"
#include "support/Results.h"
#include "support/Trace.h"
#include "support/XmlWriteOut.h"

namespace {

constexpr char kDsNamespace[] = "http://www.w3.org/2000/09/xmldsig#";

// Refuses every external entity and external DTD subset that the parser might ask for.
xmlParserInputPtr RefuseExternalEntity(void*, const xmlChar*, const xmlChar*) { return nullptr; }

// Stops the parse at the first entity declaration: without the parser's size limits nothing else would bound what
// references to it expand to.
void RefuseEntityDeclaration(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
  xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

struct ParserContextDeleter {
  void operator()(xmlParserCtxtPtr ctxt) const { xmlFreeParserCtxt(ctxt); }
};

// The caller's bytes as the parser's input, read piecewise where they lie instead of copied into a parser buffer.
struct MemoryInput {
  const char* data;
  size_t left;
};

int ReadMemoryInput(void* context, char* buffer, int length) {
  auto* input = static_cast<MemoryInput*>(context);
  const size_t n = std::min(input->left, static_cast<size_t>(length));
  std::memcpy(buffer, input->data, n);
  input->data += n;
  input->left -= n;
  return static_cast<int>(n);
}

// Counts the XMLDSig Signature elements that the parser reports for the document. Entity content is parsed in
// contexts of its own and stays out of the tree, so only the document's own context counts.
struct SignatureCounter {
  xmlParserCtxtPtr document;
  DWORD count;
  bool element;  // the document has a top-level element
};

void Count(void* ctx, const xmlChar* localname, const xmlChar* uri) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  auto* counter = static_cast<SignatureCounter*>(ctxt->_private);
  if (!counter || counter->document != ctxt) return;
  counter->element = true;
  if (uri && std::strcmp(reinterpret_cast<const char*>(localname), "Signature") == 0 &&
      std::strcmp(reinterpret_cast<const char*>(uri), kDsNamespace) == 0)
    ++counter->count;
}

void CountingStartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                          int nbNamespaces, const xmlChar** namespaces, int nbAttributes, int nbDefaulted,
                          const xmlChar** attributes) {
  xmlSAX2StartElementNs(ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted,
                        attributes);
  Count(ctx, localname, uri);
}

// Without a tree: the parser still checks the whole document and keeps the DTD it declares (entities are looked
// up there), but element content is only counted, never stored.
void CountOnlyStartElement(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar* uri, int,
                           const xmlChar**, int, int, const xmlChar**) {
  Count(ctx, localname, uri);
}
void IgnoreEnd(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}
void IgnoreText(void*, const xmlChar*, int) {}
void IgnoreName(void*, const xmlChar*) {}
void IgnoreInstruction(void*, const xmlChar*, const xmlChar*) {}

void DropContent(xmlSAXHandler& sax) {
  sax.startElementNs = CountOnlyStartElement;
  sax.endElementNs = IgnoreEnd;
  sax.characters = IgnoreText;
  sax.ignorableWhitespace = IgnoreText;
  sax.cdataBlock = IgnoreText;
  sax.comment = IgnoreName;
  sax.reference = IgnoreName;
  sax.processingInstruction = IgnoreInstruction;
}

// Parses XML text without network access, without loading any DTD or external entity and without substituting
// entities, whatever the process-wide parser defaults are: the options below replace the defaults of the context.
// nullptr unless the text is well-formed with a top-level element; with Content::CountOnly the document returned
// holds no elements.
xmlDocPtr ParseXml(const char* data, size_t size, CXmlDoc::Content content, DWORD& signatures) {
  signatures = 0;
  std::unique_ptr<xmlParserCtxt, ParserContextDeleter> ctxt(xmlNewParserCtxt());
  if (!ctxt) return nullptr;
  ctxt->sax->resolveEntity = RefuseExternalEntity;
  SignatureCounter counter{ctxt.get(), 0, false};
  ctxt->sax->startElementNs = CountingStartElement;
  if (content == CXmlDoc::Content::CountOnly) DropContent(*ctxt->sax);
  // Text shorter than two pointers is kept inside its node instead of in an allocation of its own (libxml2's tree
  // functions know such nodes; nothing here writes node content directly), which makes building and freeing
  // large documents markedly cheaper.
  int options = XML_PARSE_NONET | XML_PARSE_COMPACT;
  if (content == CXmlDoc::Content::TreeWithLargeText) {
    ctxt->sax->entityDecl = RefuseEntityDeclaration;
    options |= XML_PARSE_HUGE;
  }
  ctxt->_private = &counter;
  MemoryInput input{data, size};
  xmlDocPtr doc = xmlCtxtReadIO(ctxt.get(), ReadMemoryInput, nullptr, &input, nullptr, nullptr, options);
  if (doc && !counter.element) {
    xmlFreeDoc(doc);
    doc = nullptr;
  }
  signatures = counter.count;
  return doc;
}

}  // namespace

CXmlDoc::~CXmlDoc() {
  if (document) xmlFreeDoc(document);
}

// The bytes are the text unchanged, so they are parsed where they lie rather than copied first.
HRESULT CXmlDoc::Import(const Tessarin::CBlob& bytes) {
  return Import(reinterpret_cast<const char*>(bytes.pbData()), bytes.cbData());
}

HRESULT CXmlDoc::Import(const char* text, DWORD length, Content content) {
  if (document) {
    xmlFreeDoc(document);
    document = nullptr;
  }
  signatureCount = 0;
  if (length != 0 && text) {
    // Trying Base64 only tells the two forms apart: its failure is no error of the call.
    const DWORD lastError = GetLastError();
    CStringA decoded;
    if (SUCCEEDED(Base64ToBinaryA(text, length, decoded))) {
      base64 = true;
      document = ParseXml(decoded.GetString(), decoded.view().size(), content, signatureCount);
    } else {
      SetLastError(lastError);
      document = ParseXml(text, length, content, signatureCount);
    }
  }
  if (!document) {
    QV_TRACE("CXmlDoc::Import", "It is unable to parse the requested XML data\n");
    return kXmlParseError;
  }
  return S_OK;
}

void CXmlDoc::Export(CStringA& out) const {
  CXmlOutput text;
  WriteOutDocument(document, text);
  out.Empty();
  if (!base64) {
    out.Append(reinterpret_cast<const char*>(text.data()), static_cast<int>(text.size()));
    return;
  }
  if (FAILED(BinaryToStringA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, out))) {
    QV_TRACE("CXmlDoc::Export", "Failed to encode the document\n");
    out.Empty();
  }
}

// XML text is handed over in the block it was written into, without a copy.
void CXmlDoc::Export(CRYPT_DATA_BLOB** ppBlob) const {
  if (!ppBlob) {
    QV_TRACE("CXmlDoc::Export", "Bad argument PCRYPT_DATA_BLOB* = 0\n");
    return;
  }
  CAutoBlob blob(AllocateResultArray<CRYPT_DATA_BLOB>(1));
  CXmlOutput text;
  WriteOutDocument(document, text);
  const auto size = static_cast<DWORD>(text.size());
  if (!base64) {
    blob->pbData = text.Release();
    blob->cbData = size;
    blob.HandOver(ppBlob);
    return;
  }
  DWORD chars = 0;
  if (CryptBinaryToStringA(text.data(), size, CRYPT_STRING_BASE64, nullptr, &chars)) {
    blob->pbData = static_cast<BYTE*>(AllocateResult(chars));
    blob->cbData = chars;
    if (CryptBinaryToStringA(text.data(), size, CRYPT_STRING_BASE64, reinterpret_cast<char*>(blob->pbData),
                             &blob->cbData)) {
      blob.HandOver(ppBlob);
      return;
    }
  }
  QV_TRACE("CXmlDoc::Export", "Failed to encode the document\n");
}
