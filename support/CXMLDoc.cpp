#include "support/CXMLDoc.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <climits>
#include <cstring>
#include <memory>

#include "support/CryptStringConverters.h"
#include "support/Results.h"
#include "support/Trace.h"

namespace {

// Refuses every external entity and external DTD subset that the parser might ask for.
xmlParserInputPtr RefuseExternalEntity(void*, const xmlChar*, const xmlChar*) { return nullptr; }

struct ParserContextDeleter {
  void operator()(xmlParserCtxtPtr ctxt) const { xmlFreeParserCtxt(ctxt); }
};

// Parses XML text without network access, without loading any DTD or external entity and without substituting
// entities, whatever the process-wide parser defaults are: the options below replace the defaults of the context.
xmlDocPtr ParseXml(const char* data, size_t size) {
  if (size > INT_MAX) return nullptr;
  std::unique_ptr<xmlParserCtxt, ParserContextDeleter> ctxt(xmlNewParserCtxt());
  if (!ctxt) return nullptr;
  ctxt->sax->resolveEntity = RefuseExternalEntity;
  return xmlCtxtReadMemory(ctxt.get(), data, static_cast<int>(size), nullptr, nullptr, XML_PARSE_NONET);
}

bool HasElement(xmlDocPtr doc) { return doc && xmlDocGetRootElement(doc) != nullptr; }

struct XmlFreeDeleter {
  void operator()(xmlChar* p) const { xmlFree(p); }
};

// The serialised document; empty when libxml2 produced nothing.
std::unique_ptr<xmlChar, XmlFreeDeleter> Serialise(xmlDocPtr doc, int& size) {
  xmlChar* text = nullptr;
  size = 0;
  xmlDocDumpMemory(doc, &text, &size);
  return std::unique_ptr<xmlChar, XmlFreeDeleter>(text);
}

}  // namespace

CXmlDoc::~CXmlDoc() {
  if (document) xmlFreeDoc(document);
}

// The bytes are the text unchanged, so they are parsed where they lie rather than copied first.
HRESULT CXmlDoc::Import(const Tessarin::CBlob& bytes) {
  return Import(reinterpret_cast<const char*>(bytes.pbData()), bytes.cbData());
}

HRESULT CXmlDoc::Import(const char* text, DWORD length) {
  if (document) {
    xmlFreeDoc(document);
    document = nullptr;
  }
  if (length != 0 && text) {
    // Trying Base64 only tells the two forms apart: its failure is no error of the call.
    const DWORD lastError = GetLastError();
    CStringA decoded;
    if (SUCCEEDED(Base64ToBinaryA(text, length, decoded))) {
      base64 = true;
      document = ParseXml(decoded.GetString(), decoded.view().size());
    } else {
      SetLastError(lastError);
      document = ParseXml(text, length);
    }
  }
  if (!HasElement(document)) {
    QV_TRACE("CXmlDoc::Import", "It is unable to parse the requested XML data\n");
    return kXmlParseError;
  }
  return S_OK;
}

void CXmlDoc::Export(CStringA& out) const {
  int size = 0;
  const auto text = Serialise(document, size);
  out.Empty();
  if (!base64) {
    out.Append(reinterpret_cast<const char*>(text.get()), size);
    return;
  }
  if (FAILED(BinaryToStringA(text.get(), static_cast<DWORD>(size), CRYPT_STRING_BASE64, out))) {
    QV_TRACE("CXmlDoc::Export", "Failed to encode the document\n");
    out.Empty();
  }
}

void CXmlDoc::Export(CRYPT_DATA_BLOB** ppBlob) const {
  if (!ppBlob) {
    QV_TRACE("CXmlDoc::Export", "Bad argument PCRYPT_DATA_BLOB* = 0\n");
    return;
  }
  CAutoBlob blob(AllocateResultArray<CRYPT_DATA_BLOB>(1));
  int size = 0;
  const auto text = Serialise(document, size);
  const BYTE* bytes = text.get();
  if (!base64) {
    blob->pbData = static_cast<BYTE*>(AllocateResult(static_cast<size_t>(size)));
    if (size) std::memcpy(blob->pbData, bytes, static_cast<size_t>(size));
    blob->cbData = static_cast<DWORD>(size);
    blob.HandOver(ppBlob);
    return;
  }
  DWORD chars = 0;
  if (CryptBinaryToStringA(bytes, static_cast<DWORD>(size), CRYPT_STRING_BASE64, nullptr, &chars)) {
    blob->pbData = static_cast<BYTE*>(AllocateResult(chars));
    blob->cbData = chars;
    if (CryptBinaryToStringA(bytes, static_cast<DWORD>(size), CRYPT_STRING_BASE64,
                             reinterpret_cast<char*>(blob->pbData), &blob->cbData)) {
      blob.HandOver(ppBlob);
      return;
    }
  }
  QV_TRACE("CXmlDoc::Export", "Failed to encode the document\n");
}
