/*
 * Finds a signature's signer certificate and turns Base64 text into a certificate context. The
 * first element inside KeyInfo decides the route: X509Data leads to GetBase64CertFromNode, a wsse
 * SecurityTokenReference to CXMLDocPtrEx, and other elements are refused. Both routes decode into
 * a local pointer that reaches the caller only on success.
 */
#include "xades/KeyInfoCertificate.h"

#include <xmlsec/buffer.h>
#include <xmlsec/strings.h>
#include <xmlsec/xmltree.h>

#include <cstring>

#include "support/CXMLDoc.h"
#include "support/LastErrorResult.h"
#include "support/Trace.h"
#include "xades/CXMLDocPtrEx.h"
#include "xades/CXMLSignatureNodePtrEx.h"

namespace {

constexpr char kSite[] = "GetBase64CertFromNode";

HRESULT DecodeInto(xmlSecBufferPtr buffer, xmlNodePtr node, PCCERT_CONTEXT* out) {
  if (xmlSecBufferBase64NodeContentRead(buffer, node) < 0) {
    QV_TRACE(kSite, "Error: Reading X509 Certificate from node content failed.\n");
    return kXmlDsigError;
  }
  // Overwriting a live context would leak it, so the slot has to be empty. The text is read first,
  // so bad Base64 is reported ahead of a bad slot.
  if (!out || *out) return E_FAIL;
  *out = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, xmlSecBufferGetData(buffer),
                                      static_cast<DWORD>(xmlSecBufferGetSize(buffer)));
  return *out ? S_OK : LastErrorResult();
}

}  // namespace

HRESULT GetBase64CertFromNode(xmlNodePtr node, PCCERT_CONTEXT* out) {
  QV_TRACE(kSite, "GetBase64CertFromNode() extracting certificate...\n");
  xmlSecBufferPtr buffer = xmlSecBufferCreate(0);
  if (!buffer) {
    QV_TRACE(kSite, "Error: GetBase64CertFromNode() xmlSec buffer initialization failed.\n");
    return kXmlDsigError;
  }
  // DecodeInto has several exits, so the buffer is destroyed here once for all of them. The
  // context keeps its own copy of the bytes and outlives the buffer.
  const HRESULT hr = DecodeInto(buffer, node, out);
  xmlSecBufferDestroy(buffer);
  if (SUCCEEDED(hr)) QV_TRACE(kSite, "GetBase64CertFromNode() certificate extracted.\n");
  return hr;
}

HRESULT GetSigningCertFromKeyInfo(CXmlDoc& doc, const CXMLSignatureNodePtrEx& signature, PCCERT_CONTEXT* out) {
  constexpr const char* kSite = "GetSigningCertFromKeyInfo";
  // Only the signature's own children: a signature without KeyInfo has no certificate there, whatever follows it.
  xmlNodePtr keyInfo =
      signature.signature() ? xmlSecFindChild(signature.signature(), xmlSecNodeKeyInfo, xmlSecDSigNs) : nullptr;
  if (!keyInfo) {
    QV_TRACE(kSite, "<KeyInfo> node search failed\n");
    return kXmlDsigError;
  }
  // Skips white space and comments between the tags; a KeyInfo without child elements gives null.
  xmlNodePtr first = xmlSecGetNextElementNode(keyInfo->children);
  if (!first) {
    QV_TRACE(kSite, "Error: Certificate not found\n");
    return kXmlDsigError;
  }
  if (xmlSecCheckNodeName(first, xmlSecNodeX509Data, xmlSecDSigNs)) {
    // The first certificate in X509Data or after it inside KeyInfo, at any depth.
    xmlNodePtr certificate = xmlSecFindNode(first, xmlSecNodeX509Certificate, xmlSecDSigNs);
    if (!certificate) {
      QV_TRACE(kSite, "Error: Certificate not found (X509 node)\n");
      return kXmlDsigError;
    }
    // Starting from null meets the empty-slot rule of GetBase64CertFromNode whatever *out holds on
    // entry.
    PCCERT_CONTEXT decoded = nullptr;
    const HRESULT hr = GetBase64CertFromNode(certificate, &decoded);
    if (SUCCEEDED(hr)) *out = decoded;
    return hr;
  }
  // Local name and namespace URI are compared, so the prefix does not matter. An element without a
  // namespace has a null ns, which is why ns is tested before its href is read.
  if (std::strcmp(reinterpret_cast<const char*>(first->name), "SecurityTokenReference") == 0 && first->ns &&
      std::strcmp(reinterpret_cast<const char*>(first->ns->href), kWsseNamespace) == 0) {
    PCCERT_CONTEXT decoded = nullptr;
    if (SUCCEEDED(CXMLDocPtrEx::GetCertFromSecurityTokenReference(doc, first, &decoded))) {
      *out = decoded;
      return S_OK;
    }
    // The token route drops the helper's HRESULT, whereas the X509Data route returns the
    // decoder's.
    QV_TRACE(kSite, "Extract X509 Certificate from <SecurityTokenReference> failed\n");
    return kXmlDsigError;
  }
  QV_TRACE(kSite, "Unsupported <ds:KeyInfo/> type\n");
  return kXmlDsigError;
}
