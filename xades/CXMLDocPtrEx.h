// WS-Security support on a parsed document: wsu:Id attributes registered as XML IDs, so that same-document
// references to them resolve, and the certificate that a wsse:SecurityTokenReference points to.
#ifndef TESSARIN_XADES_CXMLDOCPTREX_H
#define TESSARIN_XADES_CXMLDOCPTREX_H

#include <windows.h>
#include <wincrypt.h>

#include <libxml/tree.h>

#include "support/CXMLDoc.h"

// The WS-Security secext and utility namespaces, the X.509 token value type and the Base64 encoding type.
extern const char kWsseNamespace[];
extern const char kWsuNamespace[];
extern const char kX509TokenValueType[];
extern const char kBase64EncodingType[];

class CXMLDocPtrEx {
 public:
  // Registers the wsu:Id value of every element that has one, in document order. A value that is empty or already
  // an ID of the document (a duplicate, or an ID the document declares itself) is skipped; a duplicate is traced.
  static HRESULT RegisterWsuIds(CXmlDoc& doc);
  // Whether the element has an attribute Id in the utility namespace; the registration of one such element's value.
  static bool HasWsuId(xmlNodePtr element);
  static void RegisterWsuId(xmlDocPtr doc, xmlNodePtr element);
  // The certificate of the binary security token that the reference's Reference child names by "#" + Id. *cert
  // must be NULL on entry; on success it holds a new context that the caller frees. Failures are kXmlDsigError
  // after their trace (a missing attribute is thrown as that code).
  static HRESULT GetCertFromSecurityTokenReference(CXmlDoc& doc, xmlNodePtr securityTokenReference,
                                                   PCCERT_CONTEXT* cert);
};

#endif
