// The namespace names under which the library reads and writes signature elements.
#ifndef TESSARIN_SUPPORT_XML_NAMESPACES_H
#define TESSARIN_SUPPORT_XML_NAMESPACES_H

inline constexpr char kDsNamespace[] = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr char kXades132Namespace[] = "http://uri.etsi.org/01903/v1.3.2#";
// The Type of the SignedInfo Reference that covers a signature's SignedProperties.
inline constexpr char kSignedPropertiesType[] = "http://uri.etsi.org/01903#SignedProperties";

#endif
