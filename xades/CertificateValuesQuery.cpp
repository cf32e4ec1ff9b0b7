#include "xades/CertificateValuesQuery.h"

#include <xmlsec/xmltree.h>

#include <string>

#include "ades-core/SignerCertAttributes.h"
#include "platform/atl/exceptions.h"
#include "support/CaughtHResult.h"
#include "support/CryptStringConverters.h"
#include "support/HandleHolders.h"
#include "support/Results.h"
#include "support/Trace.h"
#include "support/XadesAttributes.h"
#include "support/XmlNamespaces.h"
#include "tessarin/base/Error.h"
#include "tessarin/tsp/TspClient.h"
#include "xades/CXMLDocPtrEx.h"
#include "xades/CXMLSignatureNodePtrEx.h"
#include "xades/CallerDocument.h"
#include "xades/KeyInfoCertificate.h"
#include "xades/OneSignatureSelection.h"
#include "xades/TimestampDecoding.h"

namespace {

constexpr char kSite[] = "GetCertificateValuesFromOneSignatureImpl";

void AppendArray(XADES_BLOB_ARRAY** out, const XADES_BLOB_ARRAY& more) {
  for (DWORD i = 0; i < more.cBlob; ++i)
    AppendBlobToArray(out, Tessarin::CBlob(more.rgBlob[i].pbData, more.rgBlob[i].cbData));
}

// The certificates that the CertificateValues attributes of one signature time-stamp token carry, nested tokens
// included. A token without unsigned attributes carries none.
void AppendTokenCertificates(const Tessarin::PKI::TSP::Client::CStamp& token, XADES_BLOB_ARRAY** out) {
  const Tessarin::CBlob der = Tessarin::ExportedBytes(token);
  CCryptMsgHolder message(CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr));
  if (!message || !CryptMsgUpdate(message, der.pbData(), der.cbData(), TRUE)) AtlThrowLastWin32();
  CStringA buffer;
  const CRYPT_ATTRIBUTES* attributes = nullptr;
  try {
    attributes = GetUnauthAttr(message, 0, buffer);
  } catch (COleException* e) {
    e->Delete();
    return;
  }
  CAutoBlobArray stampCertificates;
  if (!CadesMsgGetCertificateValuesImplEx(attributes, &stampCertificates.ref())) {
    QV_TRACE(kSite,
             "Assert FAILED: CadesMsgGetCertificateValuesImplEx( pStampAttrs, &pStampCertificates)\n");
    AtlThrow(CRYPT_E_NOT_FOUND);
  }
  AppendArray(out, *stampCertificates.get());
}

// The run of EncapsulatedX509Certificate elements that opens CertificateValues; an element without text or with
// text that is no Base64 is passed over.
void AppendCertificateValues(xmlNodePtr certificateValues, XADES_BLOB_ARRAY** out) {
  for (xmlNodePtr node = xmlSecGetNextElementNode(certificateValues->children);
       node && xmlSecCheckNodeName(node, BAD_CAST "EncapsulatedX509Certificate", BAD_CAST kXades132Namespace);
       node = xmlSecGetNextElementNode(node->next)) {
    if (!node->children || !node->children->content) continue;
    std::string text;
    for (const xmlChar* p = node->children->content; *p; ++p)
      if (*p != ' ' && *p != '\r' && *p != '\n') text += static_cast<char>(*p);
    CStringA der;
    if (FAILED(Base64ToBinaryA(text.data(), static_cast<DWORD>(text.size()), der))) continue;
    AppendBlobToArray(out, Tessarin::CBlob(reinterpret_cast<const BYTE*>(der.GetString()),
                                           static_cast<DWORD>(der.GetLength())));
  }
}

}  // namespace

HRESULT GetCertificateValuesFromOneSignatureImpl(xmlNode* signature, CXmlDoc* doc, XADES_BLOB_ARRAY** out) {
  try {
    CAutoBlobArray certificates(AllocateResultArray<XADES_BLOB_ARRAY>(1));
    const CXMLSignatureNodePtrEx node(signature);
    PCCERT_CONTEXT keyInfoCertificate = nullptr;
    if (SUCCEEDED(GetSigningCertFromKeyInfo(*doc, node, &keyInfoCertificate))) {
      const Tessarin::CBlob der(keyInfoCertificate->pbCertEncoded, keyInfoCertificate->cbCertEncoded);
      CertFreeCertificateContext(keyInfoCertificate);
      AppendBlobToArray(&certificates.ref(), der);
    }

    const xmlNodePtr unsignedProperties = GetSignatureProperties(signature, false);
    CXmlNodeList stamps;
    GetUnsignedAttributesSignatureTimestamps(unsignedProperties, stamps);
    CXmlNodeList values;
    GetUnsignedAttributesCertValues(unsignedProperties, values);
    for (xmlNodePtr stamp : stamps) {
      Tessarin::PKI::TSP::Client::CStamp token;
      bool decoded = false;
      try {
        decoded = DecodeTimestamp(stamp, token);
      } catch (const Tessarin::CHResultException&) {
        // A token that does not import carries no certificates, like one that does not decode: the certificates of
        // the other stamps are still gathered, so that a broken stamp never hides the authority of a valid one.
      }
      if (!decoded) {
        QV_TRACE(kSite, "DecodeTimestamp() Signature node: invalid timestamp encoding, try next.\n");
        continue;
      }
      AppendTokenCertificates(token, &certificates.ref());
    }
    if (!values.empty()) AppendCertificateValues(values.front(), &certificates.ref());
    certificates.HandOver(out);
    return S_OK;
  } catch (...) {
    // The last error for an exception that carries no code; always a failure code, so that no failure can pass as
    // S_OK with the output unwritten.
    const HRESULT hr = CaughtHResult(HRESULT_FROM_WIN32(GetLastError()));
    return FAILED(hr) ? hr : E_UNEXPECTED;
  }
}

BOOL XadesGetCertificateValuesImpl(LPCSTR pXPathString, const BYTE* pbSignedBlob, DWORD cbSignedBlob,
                                   XADES_BLOB_ARRAY** ppCertificates) {
  constexpr char kImplSite[] = "XadesGetCertificateValuesImpl";
  QV_ASSERT(kImplSite, pbSignedBlob);
  QV_ASSERT(kImplSite, ppCertificates);
  QV_TRACE(kImplSite, "Input parameters checked.\n");
  CCallerDocument caller(kImplSite, pbSignedBlob, cbSignedBlob);
  HRESULT _hr = CXMLDocPtrEx::RegisterWsuIds(caller.doc);
  QV_CHECK_HR(kImplSite, _hr);
  const xmlNodePtr signature = SelectOneSignature(kImplSite, caller.doc, pXPathString);
  if (!signature) return FALSE;
  _hr = GetCertificateValuesFromOneSignatureImpl(signature, &caller.doc, ppCertificates);
  QV_CHECK_HR(kImplSite, _hr);
  return TRUE;
}
