// Certificates carried in a signature's elements as Base64 DER text, and the signer certificate of its KeyInfo.
#ifndef TESSARIN_XADES_KEY_INFO_CERTIFICATE_H
#define TESSARIN_XADES_KEY_INFO_CERTIFICATE_H

#include <windows.h>
#include <wincrypt.h>

#include <libxml/tree.h>

#include "support/CXMLDoc.h"

class CXMLSignatureNodePtrEx;

// Decodes the element's text (Base64, white space skipped) into a new certificate context that the caller frees.
// *out must be NULL on entry (E_FAIL otherwise); undecodable text is kXmlDsigError, an unparsable certificate the
// last error's HRESULT.
HRESULT GetBase64CertFromNode(xmlNodePtr node, PCCERT_CONTEXT* out);

// The signer certificate that the signature's own KeyInfo (a child of the Signature, never a later signature's)
// names: the first X509Certificate of a leading X509Data, or the token of a leading wsse:SecurityTokenReference.
// *out is written only on success; failures are kXmlDsigError after their trace, or the decoder's HRESULT.
HRESULT GetSigningCertFromKeyInfo(CXmlDoc& doc, const CXMLSignatureNodePtrEx& signature, PCCERT_CONTEXT* out);

#endif
