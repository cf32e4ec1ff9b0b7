#include "xades/KeyInfoCertificate.h"

#include <xmlsec/buffer.h>

#include "support/CXMLDoc.h"
#include "support/LastErrorResult.h"
#include "support/Trace.h"

namespace {

constexpr char kSite[] = "GetBase64CertFromNode";

HRESULT DecodeInto(xmlSecBufferPtr buffer, xmlNodePtr node, PCCERT_CONTEXT* out) {
  if (xmlSecBufferBase64NodeContentRead(buffer, node) < 0) {
    QV_TRACE(kSite, "Error: Reading X509 Certificate from node content failed.\n");
    return kXmlDsigError;
  }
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
  const HRESULT hr = DecodeInto(buffer, node, out);
  xmlSecBufferDestroy(buffer);
  if (SUCCEEDED(hr)) QV_TRACE(kSite, "GetBase64CertFromNode() certificate extracted.\n");
  return hr;
}
