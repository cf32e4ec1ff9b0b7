/*
 * Places a new signature template in a document and writes the Reference to the signed content. In
 * both classes Initialize has CreateNodeTemplate build the Signature node, attaches it to a tree,
 * and then hands over to CompleteNodeTemplate. AddReferenceNode depends on the signature_ that
 * this leaves behind, and in the enveloping class also on content_, the copied root element.
 */
#include "xades/SignaturePlacements.h"

#include <xmlsec/templates.h>

#include "support/Trace.h"
#include "xades/GenerateGUID.h"

namespace {

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// A declaration with a null prefix sets the default namespace, and a null or empty href makes it
// the one that cancels an inherited default.
bool DeclaresEmptyDefault(xmlNodePtr element) {
  for (xmlNsPtr d = element->nsDef; d; d = d->next)
    if (!d->prefix && (!d->href || !*d->href)) return true;
  return false;
}

// A root element in no namespace declares the empty default namespace, so that under ds:Object it stays outside
// the XMLDSig namespace (in the tree and in the text written out) instead of falling into the Signature's default.
void KeepOutsideDsNamespace(xmlNodePtr root) {
  if (root->ns || DeclaresEmptyDefault(root)) return;
  // xmlNewNs adds the declaration to the element and leaves root->ns null, so the element itself
  // remains in no namespace.
  xmlNewNs(root, X(""), nullptr);
}

}  // namespace

HRESULT CXMLEnvelopedSignaturePtr::Initialize(CXmlDoc& document, const CStringA& signatureMethod,
                                              const CStringA& digestMethod, XadesSignContext* context) {
  HRESULT hr = CreateNodeTemplate(document.document, signatureMethod, context);
  if (FAILED(hr)) return hr;
  xmlNodePtr root = xmlDocGetRootElement(document.document);
  // The tree owns the signature once xmlAddChild succeeds. Before that the node is detached, so
  // the failure path frees it and clears signature_ to leave no dangling pointer.
  if (!root || !xmlAddChild(root, signature_)) {
    QV_TRACE("CXMLEnvelopedSignaturePtr::Initialize", "Error: failed to add signature node to document\n");
    xmlFreeNode(signature_);
    signature_ = nullptr;
    return kXmlDsigError;
  }
  return CompleteNodeTemplate(digestMethod, context);
}

HRESULT CXMLEnvelopedSignaturePtr::AddReferenceNode(xmlSecTransformId digestTransform) {
  constexpr const char* kSite = "CXMLEnvelopedSignaturePtr::AddReferenceNode";
  // The empty URI refers to the whole document that contains the signature.
  xmlNodePtr reference = xmlSecTmplSignatureAddReference(signature_, digestTransform, nullptr, X(""), nullptr);
  if (!reference) {
    QV_TRACE(kSite, "Error: failed to add reference to signature template\n");
    return kXmlDsigError;
  }
  // The enveloped transform takes the Signature out of the digested nodes; otherwise the digest
  // would cover the element that holds its own value. It works on nodes, so it must precede the
  // canonicalization, which turns them into bytes.
  if (!xmlSecTmplReferenceAddTransform(reference, xmlSecTransformEnvelopedId)) {
    QV_TRACE(kSite, "Error: failed to add enveloped transform to reference\n");
    return kXmlDsigError;
  }
  if (!xmlSecTmplReferenceAddTransform(reference, xmlSecTransformExclC14NId)) {
    QV_TRACE(kSite, "Error: failed to add c14n transform to reference\n");
    return kXmlDsigError;
  }
  return S_OK;
}

HRESULT CXMLEnvelopingSignaturePtr::Initialize(CXmlDoc& newDocument, CXmlDoc& sourceDocument,
                                               const CStringA& signatureMethod, const CStringA& digestMethod,
                                               XadesSignContext* context) {
  HRESULT hr = CreateNodeTemplate(newDocument.document, signatureMethod, context);
  if (FAILED(hr)) return hr;
  // From here the new document owns the signature, so the failure paths below do not free it.
  xmlDocSetRootElement(newDocument.document, signature_);
  // The root element decides, not the document's first node: a leading comment or processing instruction has no
  // namespace of its own.
  xmlNodePtr root = xmlDocGetRootElement(sourceDocument.document);
  // This edits the source document's own root, and it must happen before the copy so that the copy
  // carries the declaration too.
  if (root) KeepOutsideDsNamespace(root);
  content_ = root ? xmlDocCopyNode(root, newDocument.document, 1) : nullptr;
  if (!content_) {
    QV_TRACE("CXMLEnvelopingSignaturePtr::Initialize", "Error: failed to copy initial document\n");
    return kXmlDsigError;
  }
  return CompleteNodeTemplate(digestMethod, context);
}

HRESULT CXMLEnvelopingSignaturePtr::AddReferenceNode(xmlSecTransformId digestTransform) {
  constexpr const char* kSite = "CXMLEnvelopingSignaturePtr::AddReferenceNode";
  CStringA objectId;
  if (!GenerateGUID("Object1", objectId)) {
    QV_TRACE(kSite, "Error: AddReferenceNode() GenerateGUID() can't create object uid.\n");
    return kIdGenerationError;
  }
  const CStringA uri = MakeIdReference(objectId);
  xmlNodePtr reference = xmlSecTmplSignatureAddReference(signature_, digestTransform, nullptr, X(uri), nullptr);
  // Reference and Object share one generated id. The Object's attribute is registered as an ID
  // because libxml2 finds the target of a same-document reference through registered IDs.
  xmlNodePtr object = reference ? xmlSecTmplSignatureAddObject(signature_, X(objectId), nullptr, nullptr) : nullptr;
  if (!object || FAILED(RegisterIdAttribute(object))) {
    QV_TRACE(kSite, "Error: failed to add reference to signature template\n");
    return kXmlDsigError;
  }
  // Until this call succeeds the copied content hangs in no tree; afterwards it belongs to the
  // Object.
  if (!xmlAddChild(object, content_)) {
    QV_TRACE(kSite, "Error: failed to add content to object\n");
    return kXmlDsigError;
  }
  if (!xmlSecTmplReferenceAddTransform(reference, xmlSecTransformExclC14NId)) {
    QV_TRACE(kSite, "Error: failed to add c14n transform to reference\n");
    return kXmlDsigError;
  }
  return S_OK;
}
