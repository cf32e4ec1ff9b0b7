/*
 * Finds the XAdES properties of a signature by walking its element tree, without changing it.
 * GetSignatureProperties is the entry: it picks the QualifyingProperties aimed at this signature
 * and, for the signed kind, insists on a covering Reference before returning the inner element.
 * The unsigned readers take that inner element and share Read, each passing only the names to look
 * for and whether to collect a run. Absent elements are reported through NULL results or unchanged
 * lists, so callers must test for them. The nodes returned point into the document and are valid
 * only as long as it is.
 */
#include "support/XadesAttributes.h"

#include <xmlsec/xmltree.h>

#include <cstring>
#include <string>

#include "support/Trace.h"
#include "support/XmlNamespaces.h"

namespace {

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

constexpr char kPropertiesSite[] = "GetSignatureProperties";

// An attribute's value ("" when absent).
std::string Attribute(xmlNodePtr element, const char* name) {
  // xmlGetProp returns an allocated copy, which is freed once the string has its own. Absent and
  // empty attributes both end up as "", so callers that need a value test for empty.
  xmlChar* value = xmlGetProp(element, X(name));
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

// Looks at direct children only; an element of the same name in another XAdES namespace version is
// not found.
xmlNodePtr XadesChild(xmlNodePtr parent, const char* name) { return xmlSecFindChild(parent, X(name), X(kXades132Namespace)); }

// Whether a Reference of the signature's SignedInfo with the SignedProperties type points at the element by its Id.
bool CoveredByReference(xmlNodePtr signature, xmlNodePtr signedProperties) {
  const std::string id = Attribute(signedProperties, "Id");
  // Without this test an empty Id would be matched by a Reference whose URI is just "#".
  if (id.empty()) return false;
  // Compares the Type and URI of the References only; no digest is computed here, so a true result
  // says that the signature refers to the element, not that its content is intact. The URI must be
  // exactly "#" + Id; other pointer forms do not count.
  xmlNodePtr signedInfo = xmlSecFindChild(signature, X("SignedInfo"), X(kDsNamespace));
  for (xmlNodePtr ref = signedInfo ? xmlSecGetNextElementNode(signedInfo->children) : nullptr; ref;
       ref = xmlSecGetNextElementNode(ref->next)) {
    if (xmlSecCheckNodeName(ref, X("Reference"), X(kDsNamespace)) && Attribute(ref, "Type") == kSignedPropertiesType &&
        Attribute(ref, "URI") == "#" + id)
      return true;
  }
  return false;
}

// The properties and signature-properties elements inside one QualifyingProperties.
xmlNodePtr PropertiesOf(xmlNodePtr signature, xmlNodePtr qualifyingProperties, bool signedProperties) {
  const char* outer = signedProperties ? "SignedProperties" : "UnsignedProperties";
  const char* inner = signedProperties ? "SignedSignatureProperties" : "UnsignedSignatureProperties";
  xmlNodePtr props = XadesChild(qualifyingProperties, outer);
  if (!props) {
    QV_TRACE(kPropertiesSite, "Warning: GetSignedSignatureProperties(), node \"%s\" not found.\n", outer);
    return nullptr;
  }
  // Keeps properties that the signature does not cover from being returned as signed ones.
  // Unsigned properties have no such Reference and skip the check.
  if (signedProperties && !CoveredByReference(signature, props)) {
    QV_TRACE(kPropertiesSite,
             "Warning: GetSignedSignatureProperties(), node \"%s\" is not covered by a SignedInfo Reference.\n", outer);
    return nullptr;
  }
  xmlNodePtr sp = XadesChild(props, inner);
  if (!sp) QV_TRACE(kPropertiesSite, "Warning: GetSignedSignatureProperties(), node \"%s\" not found.\n", inner);
  return sp;
}

// The first child named preferred, else the first named alternative (NULL for none).
xmlNodePtr PreferredChild(xmlNodePtr parent, const char* preferred, const char* alternative) {
  // Preference goes by name, not by position: a SigningCertificateV2 that follows a
  // SigningCertificate is still the one chosen.
  xmlNodePtr found = XadesChild(parent, preferred);
  return found || !alternative ? found : XadesChild(parent, alternative);
}

// The readers of UnsignedSignatureProperties: the element names and how many elements they take.
struct UnsignedReader {
  // Serves both as the trace site and as the name printed in the warning.
  const char* function;
  const char* preferred;
  const char* alternative;  // or nullptr
  bool run;                 // a run of consecutive elements, else one element
};

// Appends to out without clearing it, so a caller can gather several kinds in one list and must
// clear it before reusing it.
void Read(const UnsignedReader& reader, xmlNodePtr usp, CXmlNodeList& out) {
  if (!usp) {
    QV_TRACE(reader.function, "Warning: %s() Incorrect \"UnsignedSignatureProperties\" node param.\n",
             reader.function);
    return;
  }
  xmlNodePtr node = PreferredChild(usp, reader.preferred, reader.alternative);
  if (!node) return;
  out.push_back(node);
  // The run follows the name actually found, so the preferred and alternative names never mix. For
  // ArchiveTimeStamp, ArchiveTimeStamp, ArchiveTimeStampV2, ArchiveTimeStamp it yields two
  // elements: the V2 element ends the run and the last one is not reached. Text and comments
  // between elements do not end it.
  if (!reader.run) return;
  // The run goes on while the next element sibling has the same name in the XAdES namespace.
  for (xmlNodePtr next = xmlSecGetNextElementNode(node->next);
       next && xmlSecCheckNodeName(next, node->name, X(kXades132Namespace)); next = xmlSecGetNextElementNode(next->next))
    out.push_back(next);
}

}  // namespace

xmlNodePtr GetSignatureProperties(xmlNodePtr signature, bool signedProperties) {
  // A caller's expression can select nodes of any kind; only an element has properties, and a namespace node is
  // not even laid out as a node (its children would be read from beyond it).
  if (signature && signature->type != XML_ELEMENT_NODE) {
    QV_TRACE(kPropertiesSite, "Warning: GetSignedSignatureProperties(), node \"Object\" not found.\n");
    return nullptr;
  }
  const std::string id = signature ? Attribute(signature, "Id") : "";
  // A signature with Id "S1" needs the Target "#S1". Without an Id the target stays empty and
  // matches nothing, so the loop below ends with NULL.
  const std::string target = id.empty() ? "" : "#" + id;
  xmlNodePtr obj = xmlSecFindChild(signature, X("Object"), X(kDsNamespace));
  if (!obj) {
    QV_TRACE(kPropertiesSite, "Warning: GetSignedSignatureProperties(), node \"Object\" not found.\n");
    return nullptr;
  }
  // Starts at the first ds:Object and stops at the first element of another kind, so an Object
  // behind such an element is not examined.
  for (; obj && xmlSecCheckNodeName(obj, X("Object"), X(kDsNamespace)); obj = xmlSecGetNextElementNode(obj->next)) {
    xmlNodePtr qp = XadesChild(obj, "QualifyingProperties");
    if (!qp) {
      QV_TRACE(kPropertiesSite,
               "Warning: GetSignedSignatureProperties(), node \"QualifyingProperties\" not found, continue...\n");
      continue;
    }
    // The first matching Target decides: if its properties are missing or not covered, the result
    // is NULL and later Objects are not tried.
    if (!target.empty() && Attribute(qp, "Target") == target) return PropertiesOf(signature, qp, signedProperties);
  }
  QV_TRACE(kPropertiesSite, "Warning: GetSignedSignatureProperties(), node \"QualifyingProperties\" not found.\n");
  return nullptr;
}

// Takes the signature itself and goes through GetSignatureProperties, so the coverage check
// applies to whatever it returns.
xmlNodePtr GetSignedAttributesSigningCertificateV2(xmlNodePtr signature) {
  constexpr char kSite[] = "GetSignedAttributesSigningCertificateV2";
  QV_TRACE(kSite,
           "GetSignedAttributesSigningCertificateV2() extracting singing-certificate or singing-certificateV2...\n");
  xmlNodePtr sp = GetSignatureProperties(signature, true);
  if (!sp) {
    QV_TRACE(kSite, "Error: GetSignedAttributesSigningCertificateV2() Incorrect \"SignedProperties\" param.\n");
    return nullptr;
  }
  xmlNodePtr found = PreferredChild(sp, "SigningCertificateV2", "SigningCertificate");
  if (!found)
    QV_TRACE(kSite, "Warning: GetSignedAttributesSigningCertificateV2() SigningCertificate and SigningCertificateV2 "
                    "node not found.\n");
  return found;
}

// Expects the element that GetSignatureProperties(signature, true) returned. It does not repeat
// the coverage check, so passing an element found in another way would bypass it.
xmlNodePtr GetSignedAttributesSigningTime(xmlNodePtr signedSignatureProperties) {
  constexpr char kSite[] = "GetSignedAttributesSigningTime";
  QV_TRACE(kSite, "GetSignedAttributesSigningTime() extracting singing-time...\n");
  xmlNodePtr found = XadesChild(signedSignatureProperties, "SigningTime");
  if (!found) QV_TRACE(kSite, "Warning: GetSignedAttributesSigningTime() signingTime node not found.\n");
  return found;
}

void GetUnsignedAttributesSignatureTimestamps(xmlNodePtr usp, CXmlNodeList& out) {
  Read({"GetUnsignedAttributesSignatureTimestamps", "SignatureTimeStamp", nullptr, true}, usp, out);
}
// Here the name without V2 is preferred, the reverse of the signing certificate: V2 elements are
// collected only when no SigAndRefsTimeStamp exists.
void GetUnsignedAttributesSigAndRefsTimestamps(xmlNodePtr usp, CXmlNodeList& out) {
  Read({"GetUnsignedAttributesSigAndRefsTimestamps", "SigAndRefsTimeStamp", "SigAndRefsTimeStampV2", true}, usp, out);
}
void GetUnsignedAttributesArchiveTimeStamps(xmlNodePtr usp, CXmlNodeList& out) {
  Read({"GetUnsignedAttributesArchiveTimeStamps", "ArchiveTimeStamp", "ArchiveTimeStampV2", true}, usp, out);
}
// Takes one element even if more follow, and the V2 form only when the older one is absent.
void GetUnsignedAttributesCertRefs(xmlNodePtr usp, CXmlNodeList& out) {
  Read({"GetUnsignedAttributesCertRefs", "CompleteCertificateRefs", "CompleteCertificateRefsV2", false}, usp, out);
}
void GetUnsignedAttributesRevRefs(xmlNodePtr usp, CXmlNodeList& out) {
  Read({"GetUnsignedAttributesRevRefs", "CompleteRevocationRefs", "CompleteRevocationRefsV2", false}, usp, out);
}
// There is no alternative name, so an absent CertificateValues leaves the list unchanged, without
// a warning.
void GetUnsignedAttributesCertValues(xmlNodePtr usp, CXmlNodeList& out) {
  Read({"GetUnsignedAttributesCertValues", "CertificateValues", nullptr, false}, usp, out);
}
void GetUnsignedAttributesRevValues(xmlNodePtr usp, CXmlNodeList& out) {
  Read({"GetUnsignedAttributesRevValues", "RevocationValues", nullptr, false}, usp, out);
}
