#include "cades/SignaturePolicy.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string_view>

#include "cades/SignaturePolicyHandler.h"
#include "cades/SignaturePolicySchemas.h"
#include "platform/atl/exceptions.h"
#include "support/Trace.h"
#include "tessarin/base/Utf.h"

namespace {

constexpr char kSite[] = "SignaturePolicy::SignaturePolicy";

struct ParserContextDeleter {
  void operator()(xmlParserCtxtPtr ctxt) const { xmlFreeParserCtxt(ctxt); }
};
struct DocumentDeleter {
  void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
struct ValidationContextDeleter {
  void operator()(xmlSchemaValidCtxtPtr ctxt) const { xmlSchemaFreeValidCtxt(ctxt); }
};
struct XmlFreeDeleter {
  void operator()(xmlChar* p) const { xmlFree(p); }
};
using Document = std::unique_ptr<xmlDoc, DocumentDeleter>;

xmlParserInputPtr RefuseExternalEntity(void*, const xmlChar*, const xmlChar*) { return nullptr; }

// A policy document declares no DTD: the parse stops at a DOCTYPE, before any entity is declared or loaded.
void RefuseDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

void TraceXmlError(void*, xmlErrorPtr error) {
  if (error && error->message) QV_TRACE_DETAIL(kSite, "%s", error->message);
}

// The document's UTF-16 text, as UTF-8 whatever encoding its declaration names; nullptr unless well-formed
// without DTD. Nothing is loaded from the network or the file system.
Document Parse(std::u16string_view text) {
  const std::string utf8 = Tessarin::Utf16ToUtf8(text);
  if (utf8.size() > static_cast<size_t>(INT_MAX)) return nullptr;  // beyond what the parser takes in one piece
  std::unique_ptr<xmlParserCtxt, ParserContextDeleter> ctxt(xmlNewParserCtxt());
  if (!ctxt) AtlThrow(E_OUTOFMEMORY);
  ctxt->sax->resolveEntity = RefuseExternalEntity;
  ctxt->sax->internalSubset = RefuseDoctype;
  ctxt->sax->serror = TraceXmlError;
  Document doc(xmlCtxtReadMemory(ctxt.get(), utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                                 XML_PARSE_NONET | XML_PARSE_IGNORE_ENC));
  if (doc && !ctxt->wellFormed) doc.reset();
  return doc;
}

bool Validate(xmlDocPtr doc) {
  xmlSchemaPtr schemas = PolicySchemas();
  if (!schemas) {
    QV_TRACE(kSite, "The policy schemas cannot be loaded\n");
    AtlThrow(kPolicySchemasCorrupt);
  }
  std::unique_ptr<xmlSchemaValidCtxt, ValidationContextDeleter> ctxt(xmlSchemaNewValidCtxt(schemas));
  if (!ctxt) AtlThrow(E_OUTOFMEMORY);
  xmlSchemaSetValidStructuredErrors(ctxt.get(), TraceXmlError, nullptr);
  return xmlSchemaValidateDoc(ctxt.get(), doc) == 0;
}

std::u16string Wide(const xmlChar* text) {
  return text ? Tessarin::Utf8ToUtf16(reinterpret_cast<const char*>(text)) : std::u16string();
}

// Delivers the element, its character data and its child elements to the handler in document order; the first
// failure stops the walk.
HRESULT Deliver(CSignaturePolicyHandler& handler, xmlNodePtr element) {
  const std::u16string ns = Wide(element->ns ? element->ns->href : nullptr);
  const std::u16string name = Wide(element->name);
  std::unique_ptr<xmlChar, XmlFreeDeleter> value;
  std::u16string firstAttribute;
  if (element->properties) {
    value.reset(xmlNodeListGetString(element->doc, element->properties->children, 1));
    firstAttribute = Wide(value.get());
  }
  HRESULT hr = handler.startElement(ns, name, element->properties ? &firstAttribute : nullptr);
  for (xmlNodePtr child = element->children; SUCCEEDED(hr) && child; child = child->next) {
    if (child->type == XML_ELEMENT_NODE)
      hr = Deliver(handler, child);
    else if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)
      hr = handler.characters(Wide(child->content));
  }
  return SUCCEEDED(hr) ? handler.endElement(ns, name) : hr;
}

// The rules that every built-in policy shares (no external-data rule, the signer's certificate referenced, no
// certificate values demanded) with the revocation requirements of its form.
void SetBuiltInRules(SignaturePolicy& policy, DWORD signerRevReq, DWORD tsaRevReq) {
  policy.externalDataRule = kExternalDataNoRule;
  policy.mandatedCertificateRef = kCertificatesSignerOnly;
  policy.mandatedCertificateInfo = kCertificatesNone;
  policy.signerRevReq = signerRevReq;
  policy.tsaRevReq = tsaRevReq;
}

}  // namespace

SignaturePolicy::SignaturePolicy(const CADES_POLICY_DATA* pPolicyData) {
  QV_ASSERT(kSite, pPolicyData);
  QV_ASSERT(kSite, pPolicyData->dwSize == sizeof(CADES_POLICY_DATA));
  QV_ASSERT(kSite, pPolicyData->dwType == CADES_POLICY_XMLBLOBW);
  QV_ASSERT(kSite, pPolicyData->pBlob);
  QV_ASSERT(kSite, pPolicyData->pBlob->pbData || pPolicyData->pBlob->cbData == 0);
  const CRYPT_DATA_BLOB* blob = pPolicyData->pBlob;
  // cbData / 2 UTF-16 code units, copied out so that an odd address or length needs no care.
  std::u16string text(blob->cbData / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), blob->pbData, text.size() * sizeof(char16_t));

  Document doc = Parse(text);
  if (!doc || !Validate(doc.get())) {
    QV_TRACE(kSite, "The policy document is not valid\n");
    AtlThrow(kPolicyDocumentError);
  }
  CSignaturePolicyHandler handler;
  handler.SetPolicy(this);
  HRESULT hr = handler.startDocument();
  if (SUCCEEDED(hr)) hr = Deliver(handler, xmlDocGetRootElement(doc.get()));
  if (FAILED(hr)) {
    QV_TRACE(kSite, "The policy document was refused: 0x%08x\n", static_cast<unsigned>(hr));
    AtlThrow(kPolicyDocumentError);
  }
  callerPolicy = 0;
  ocspAuthorized = 0;
}

void SignaturePolicy::SetDefaultsT(SignaturePolicy& policy) {
  SetBuiltInRules(policy, kRevReqEitherCheck, kRevReqEitherCheck);
  policy.mandatedUnsignedProperties.push_back("1.2.840.113549.1.9.16.2.14");  // signature time-stamp
  policy.ocspAuthorized = 1;
}

void SignaturePolicy::SetDefaultsXLongType1(SignaturePolicy& policy) {
  SetBuiltInRules(policy, kRevReqOcspCheck, kRevReqNoCheck);
  policy.mandatedUnsignedProperties.push_back("1.2.840.113549.1.9.16.2.25");  // ESC time-stamp
  policy.mandatedUnsignedProperties.push_back("1.2.840.113549.1.9.16.2.23");  // certificate values
  policy.mandatedUnsignedProperties.push_back("1.2.840.113549.1.9.16.2.24");  // revocation values
}
