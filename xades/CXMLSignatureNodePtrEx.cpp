/*
 * Creates the skeleton of an XMLDSig Signature element and prepares it for signing.
 * CreateNodeTemplate sets signature_ and records the signature transform in the context;
 * CompleteNodeTemplate then records the digest transform, calls the virtual AddReferenceNode and
 * adds KeyInfo, so it needs signature_ to be set already. The public constructor wraps an existing
 * element instead. signature_ is a plain pointer into the XML tree and is not freed here.
 */
#include "xades/CXMLSignatureNodePtrEx.h"

#include <xmlsec/templates.h>
#include <xmlsec/xmltree.h>

#include <cstring>

#include "mscrypto/crypto.h"
#include "support/Trace.h"
#include "support/XmlNamespaces.h"
#include "xades/GenerateGUID.h"
#include "xades/GostTransforms.h"
#include "xades/XadesSignContext.h"

namespace {

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Null and empty text count as blank. Only space, CR and LF are skipped, so " \r\n" gives true and
// a tab gives false.
bool IsBlank(const xmlChar* text) {
  for (; text && *text; ++text)
    if (*text != ' ' && *text != '\r' && *text != '\n') return false;
  return true;
}

// Every element and attribute of the subtree that uses from uses to instead.
void Rebind(xmlNodePtr node, xmlNsPtr from, xmlNsPtr to) {
  for (; node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    // Compares declarations by pointer, not by URI, so an element bound to another declaration of
    // the same URI keeps it.
    if (node->ns == from) node->ns = to;
    for (xmlAttrPtr a = node->properties; a; a = a->next)
      if (a->ns == from) a->ns = to;
    Rebind(node->children, from, to);
  }
}

bool DeclaredOn(xmlNodePtr element, xmlNsPtr ns) {
  for (xmlNsPtr d = element->nsDef; d; d = d->next)
    if (d == ns) return true;
  return false;
}

}  // namespace

CStringA MakeIdReference(const CStringA& id) {
  CStringA reference("#");
  reference += id;
  return reference;
}

HRESULT RegisterIdAttribute(xmlNodePtr element) {
  xmlAttrPtr attribute = xmlHasProp(element, X("Id"));
  xmlChar* value = attribute ? xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attribute)) : nullptr;
  // xmlAddID stores its own copy of the value, so the string can be freed afterwards. It returns
  // null when the value is already registered in the document.
  const bool registered = value && xmlAddID(nullptr, element->doc, value, attribute);
  xmlFree(value);
  return registered ? S_OK : kXmlDsigError;
}

CXMLSignatureNodePtrEx::CXMLSignatureNodePtrEx(xmlNodePtr node) : signature_(node) {
  constexpr const char* kSite = "CXMLSignatureNodePtrEx::CXMLSignatureNodePtrEx";
  if (!node || node->type != XML_ELEMENT_NODE) {
    QV_TRACE(kSite, "Error: Selected node is not xml_element node.\n");
    AtlThrow(E_INVALIDARG);
  }
  // libxml2 keeps the prefix out of node->name, so both "Signature" and "ds:Signature" pass.
  if (std::strcmp(reinterpret_cast<const char*>(node->name), "Signature") != 0) {
    QV_TRACE(kSite, "Error: Selected node is not <Signature> node: %s\n", reinterpret_cast<const char*>(node->name));
    AtlThrow(E_INVALIDARG);
  }
}

HRESULT CXMLSignatureNodePtrEx::AddReferenceNode(xmlSecTransformId) { return S_OK; }

HRESULT CXMLSignatureNodePtrEx::GetSignMethodTransform(const CStringA& signatureMethod,
                                                      xmlSecTransformId& transform) {
  const xmlSecTransformId kGostSignatures[] = {
      xmlSecMSCryptoTransformGost2001GostR3411_94GetKlass(),
      xmlSecMSCryptoTransformGost2001GostR3411_94UrnGetKlass(),
      xmlSecMSCryptoTransformGostR3410_2012GostR3411_2012_256GetKlass(),
      xmlSecMSCryptoTransformGostR3410_2012GostR3411_2012_512GetKlass(),
  };
  // Takes the first transform whose URI matches exactly, including case. Without a match,
  // transform is left unwritten.
  for (xmlSecTransformId id : kGostSignatures)
    if (id->href && std::strcmp(reinterpret_cast<const char*>(id->href), signatureMethod.GetString()) == 0) {
      transform = id;
      return S_OK;
    }
  return CRYPT_E_NOT_FOUND;
}

HRESULT CXMLSignatureNodePtrEx::CreateNodeTemplate(xmlDocPtr doc, const CStringA& signatureMethod,
                                                   XadesSignContext* context) {
  CStringA id;
  if (!GenerateGUID("Signature1", id)) {
    QV_TRACE("CXMLSignatureNodePtrEx::CreateNodeTemplate",
             "Error: CreateNodeTemplate() GenerateGUID() can't create signature uid.\n");
    return kIdGenerationError;
  }
  xmlSecTransformId transform = nullptr;
  const HRESULT hr = GetSignMethodTransform(signatureMethod, transform);
  if (FAILED(hr)) return hr;
  context->signatureTransform = transform;
  // xmlsec returns the new element unlinked: doc becomes its owner document, but placing it in the
  // tree is left to the caller.
  signature_ = xmlSecTmplSignatureCreate(doc, xmlSecTransformExclC14NId, transform, X(id.GetString()));
  return signature_ ? S_OK : kXmlDsigError;
}

HRESULT CXMLSignatureNodePtrEx::CompleteNodeTemplate(const CStringA& digestMethod, XadesSignContext* context) {
  xmlSecTransformId digest = nullptr;
  HRESULT hr = GetDigestTransformByHref(digestMethod, digest);
  if (FAILED(hr)) return hr;
  context->digestTransform = digest;
  // Virtual, so a derived placement supplies its content Reference here; the digest is already in
  // the context by then.
  hr = AddReferenceNode(digest);
  if (FAILED(hr)) return hr;
  return AddKeyInfoNode();
}

HRESULT CXMLSignatureNodePtrEx::AddKeyInfoNode() {
  constexpr const char* kSite = "CXMLSignatureNodePtrEx::AddKeyInfoNode";
  xmlNodePtr keyInfo = xmlSecFindChild(signature_, xmlSecNodeKeyInfo, xmlSecDSigNs);
  if (!keyInfo) {
    xmlNodePtr value = xmlSecFindChild(signature_, xmlSecNodeSignatureValue, xmlSecDSigNs);
    // The XMLDSig schema wants KeyInfo directly after SignatureValue, so without a SignatureValue
    // there is no place for it and the call fails.
    keyInfo = value ? xmlSecAddNextSibling(value, xmlSecNodeKeyInfo, xmlSecDSigNs) : nullptr;
    if (!keyInfo) {
      QV_TRACE(kSite, "Failed to add KeyInfo node\n");
      return kXmlDsigError;
    }
  }
  // Comments and blank text do not count as content: a KeyInfo holding just a line break still
  // receives X509Data.
  for (xmlNodePtr child = keyInfo->children; child; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) return S_OK;
    if (child->type == XML_TEXT_NODE && !IsBlank(child->content)) return S_OK;
  }
  if (!xmlSecTmplKeyInfoAddX509Data(keyInfo)) {
    QV_TRACE(kSite, "Failed to add X509Data node\n");
    return kXmlDsigError;
  }
  return S_OK;
}

HRESULT CXMLSignatureNodePtrEx::SetDsPrefix() {
  xmlNsPtr ns = signature_->ns;
  if (!ns || (ns->prefix && std::strcmp(reinterpret_cast<const char*>(ns->prefix), "ds") == 0)) return S_OK;
  if (DeclaredOn(signature_, ns)) {
    // The Signature's own declaration: only the Signature's subtree can use it.
    xmlFree(const_cast<xmlChar*>(ns->prefix));
    // Nodes refer to the declaration by pointer, so this one change renames every element and
    // attribute bound to it.
    ns->prefix = xmlStrdup(X("ds"));
    return ns->prefix ? S_OK : kXmlDsigError;
  }
  // Declared on an ancestor, where other elements may share it: a declaration of its own under the new prefix.
  xmlNsPtr own = xmlNewNs(signature_, ns->href, X("ds"));
  // xmlNewNs returns null when the element already declares this prefix itself.
  if (!own) {
    QV_TRACE("CXMLSignatureNodePtrEx::SetDsPrefix", "Error: can't declare the \"ds\" prefix on <Signature>\n");
    return kXmlDsigError;
  }
  // The Signature and its attributes are rebound by hand, because Rebind also walks the following
  // siblings of the node it is given and would reach elements outside the signature.
  signature_->ns = own;
  for (xmlAttrPtr a = signature_->properties; a; a = a->next)
    if (a->ns == ns) a->ns = own;
  Rebind(signature_->children, ns, own);
  return S_OK;
}
