/*
 * Makes WS-Security references usable on a libxml2 tree. One half walks the document and enters
 * wsu:Id values into its ID table, which is what same-document lookups consult. The other half
 * follows a SecurityTokenReference through its Reference child to the token element and decodes
 * the certificate there; it searches by XPath and does not depend on the ID table having been
 * filled.
 */
#include "xades/CXMLDocPtrEx.h"

#include <libxml/hash.h>
#include <libxml/valid.h>

#include <cstring>
#include <string>

#include "support/CXMLXPathInternal.h"
#include "support/Trace.h"
#include "xades/CXMLSecAttrPtrEx.h"
#include "xades/KeyInfoCertificate.h"

const char kWsseNamespace[] = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
const char kWsuNamespace[] = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
const char kX509TokenValueType[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-x509-token-profile-1.0#X509v3";
const char kBase64EncodingType[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary";

namespace {

constexpr char kReferenceSite[] = "CXMLDocPtrEx::GetCertFromSecurityTokenReference";

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Looks at direct children only and compares the local name, so any prefix or namespace is
// accepted; text and comment nodes between elements are passed over.
xmlNodePtr FirstChildElementNamed(xmlNodePtr parent, const char* name) {
  for (xmlNodePtr child = parent->children; child; child = child->next)
    if (child->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(child->name), name) == 0)
      return child;
  return nullptr;
}

}  // namespace

bool CXMLDocPtrEx::HasWsuId(xmlNodePtr element) {
  // An attribute without a prefix has a null ns, so a plain Id is never mistaken for a wsu:Id.
  for (xmlAttrPtr a = element->properties; a; a = a->next)
    if (a->ns && a->ns->href && std::strcmp(reinterpret_cast<const char*>(a->name), "Id") == 0 &&
        std::strcmp(reinterpret_cast<const char*>(a->ns->href), kWsuNamespace) == 0)
      return true;
  return false;
}

// Registers one element's wsu:Id (the attribute in the utility namespace, also when the element has a plain Id).
void CXMLDocPtrEx::RegisterWsuId(xmlDocPtr doc, xmlNodePtr element) {
  xmlAttrPtr attribute = xmlHasNsProp(element, X("Id"), X(kWsuNamespace));
  xmlChar* value = attribute ? xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attribute)) : nullptr;
  if (!value) return;
  if (*value == '\0') {
    xmlFree(value);
    return;
  }
  // The table is null until the document gets its first ID. Looking up first means the earlier
  // registration wins: with two elements carrying wsu:Id="body", "#body" keeps resolving to the
  // first one walked and the second is traced.
  if (doc->ids && xmlHashLookup(static_cast<xmlHashTablePtr>(doc->ids), value)) {
    QV_TRACE("CXMLDocPtrEx::RegisterWsuIds", "Id [%s] is already registered, the element is skipped\n",
             reinterpret_cast<const char*>(value));
  } else {
    xmlAddID(nullptr, doc, value, attribute);  // a refusal leaves the document as it was
  }
  // xmlAddID stores its own copy of the string, so the value is freed whether or not it was
  // registered.
  xmlFree(value);
}

HRESULT CXMLDocPtrEx::RegisterWsuIds(CXmlDoc& doc) {
  // The elements "//*[@*[local-name() = 'Id' and namespace-uri() = '<wsu>']]" selects, found by a walk of the tree.
  xmlDocPtr d = doc.document;
  for (xmlNodePtr e = NextElementInDocumentOrder(d, nullptr); e; e = NextElementInDocumentOrder(d, e))
    if (HasWsuId(e)) RegisterWsuId(d, e);
  // Skipped values do not count as failures, so the caller cannot tell from the result that a
  // duplicate was met.
  return S_OK;
}

HRESULT CXMLDocPtrEx::GetCertFromSecurityTokenReference(CXmlDoc& doc, xmlNodePtr securityTokenReference,
                                                        PCCERT_CONTEXT* cert) {
  if (!securityTokenReference || !securityTokenReference->children) {
    QV_TRACE(kReferenceSite, "<SecurityTokenReference> node hasn't got children\n");
    return kXmlDsigError;
  }
  xmlNodePtr reference = FirstChildElementNamed(securityTokenReference, "Reference");
  if (!reference) {
    QV_TRACE(kReferenceSite, "<SecurityTokenReference> node hasn't got expected child node <Reference>\n");
    return kXmlDsigError;
  }
  // The reference must declare an X.509 v3 token before its URI is even read. A missing attribute
  // leaves this method by exception, here and in the checks below.
  if (const HRESULT hr = CXMLSecAttrPtrEx(reference, "ValueType").EnsureValueEqual(kX509TokenValueType); FAILED(hr))
    return hr;
  std::string uri;
  CXMLSecAttrPtrEx(reference, "URI").FillValue(uri);
  if (uri.empty() || uri[0] != '#') {
    QV_TRACE(kReferenceSite, "Reference URI [%s] is not a same-document reference\n", uri.c_str());
    return kXmlDsigError;
  }
  // Dropping the "#" turns "#X509-1" into "X509-1", the form in which the token's own Id is
  // written.
  const std::string id = uri.substr(1);

  // The identifier comes from the document: it is bound as a variable, never written into the expression.
  CXMLXPathInternal xpath;
  xmlNodeSetPtr tokens =
      xpath.GetNodesFromDoc(doc, "//*[@*[local-name() = 'Id' and string(.) = $id]]", {{"id", id.c_str()}});
  if (!tokens || tokens->nodeNr == 0) {
    QV_TRACE(kReferenceSite, "Valid <Id> nodes not found\n");
    return kXmlDsigError;
  }
  // When several elements carry the identifier, only the first node of the set is considered; a
  // failed check on it does not move on to the next.
  xmlNodePtr token = tokens->nodeTab[0];
  // The XPath is satisfied by any Id attribute of the element, whereas this reads the first one by
  // name. An element with Id="a" followed by wsu:Id="b" is therefore selected for "#b" but refused
  // here.
  if (const HRESULT hr = CXMLSecAttrPtrEx(token, "Id").EnsureValueEqual(id.c_str()); FAILED(hr)) return hr;
  // The token must repeat the expected type and encoding itself; its content is decoded only after
  // both match.
  if (const HRESULT hr = CXMLSecAttrPtrEx(token, "ValueType").EnsureValueEqual(kX509TokenValueType); FAILED(hr))
    return hr;
  if (const HRESULT hr = CXMLSecAttrPtrEx(token, "EncodingType").EnsureValueEqual(kBase64EncodingType); FAILED(hr))
    return hr;
  return GetBase64CertFromNode(token, cert);
}
