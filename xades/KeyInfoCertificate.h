// Certificates carried in a signature's elements as Base64 DER text.
#ifndef TESSARIN_XADES_KEY_INFO_CERTIFICATE_H
#define TESSARIN_XADES_KEY_INFO_CERTIFICATE_H

#include <windows.h>
#include <wincrypt.h>

#include <libxml/tree.h>

// Decodes the element's text (Base64, white space skipped) into a new certificate context that the caller frees.
// *out must be NULL on entry (E_FAIL otherwise); undecodable text is kXmlDsigError, an unparsable certificate the
// last error's HRESULT.
HRESULT GetBase64CertFromNode(xmlNodePtr node, PCCERT_CONTEXT* out);

#endif
