// Readers of the XAdES qualifying properties of one ds:Signature element (version 1.3.2 namespace only): the
// signed and unsigned signature properties and the individual properties in them. They read and never fail: an
// absent element gives NULL or appends nothing, after a warning trace.
#ifndef TESSARIN_SUPPORT_XADES_ATTRIBUTES_H
#define TESSARIN_SUPPORT_XADES_ATTRIBUTES_H

#include <libxml/tree.h>

#include <vector>

// Elements of the parsed document, in document order; the document owns them.
using CXmlNodeList = std::vector<xmlNodePtr>;

// SignedSignatureProperties (signedProperties true) or UnsignedSignatureProperties of the QualifyingProperties, in
// one of the signature's leading ds:Object children, whose Target is "#" + the signature's Id. The signed
// properties are read only when a SignedInfo Reference of the SignedProperties type covers them by their Id.
xmlNodePtr GetSignatureProperties(xmlNodePtr signature, bool signedProperties);

// SigningCertificateV2, else SigningCertificate, of the signature's signed properties.
xmlNodePtr GetSignedAttributesSigningCertificateV2(xmlNodePtr signature);
// SigningTime of SignedSignatureProperties.
xmlNodePtr GetSignedAttributesSigningTime(xmlNodePtr signedSignatureProperties);

// Readers of UnsignedSignatureProperties (NULL appends nothing). The time-stamp readers append the run of
// consecutive elements of one name; the others append one element.
void GetUnsignedAttributesSignatureTimestamps(xmlNodePtr unsignedSignatureProperties, CXmlNodeList& out);
void GetUnsignedAttributesSigAndRefsTimestamps(xmlNodePtr unsignedSignatureProperties, CXmlNodeList& out);
void GetUnsignedAttributesArchiveTimeStamps(xmlNodePtr unsignedSignatureProperties, CXmlNodeList& out);
void GetUnsignedAttributesCertRefs(xmlNodePtr unsignedSignatureProperties, CXmlNodeList& out);
void GetUnsignedAttributesRevRefs(xmlNodePtr unsignedSignatureProperties, CXmlNodeList& out);
void GetUnsignedAttributesCertValues(xmlNodePtr unsignedSignatureProperties, CXmlNodeList& out);
void GetUnsignedAttributesRevValues(xmlNodePtr unsignedSignatureProperties, CXmlNodeList& out);

#endif
