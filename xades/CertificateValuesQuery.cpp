#include "xades/CertificateValuesQuery.h"

#include <wincrypt.h>

#include "ades-core/SignerCertAttributes.h"
#include "support/CryptStringConverters.h"
#include "support/HandleHolders.h"
#include "support/LastErrorResult.h"
#include "support/Results.h"
#include "support/Trace.h"
#include "support/XadesAttributes.h"
#include "support/XmlNamespaces.h"
#include "tessarin/base/Error.h"
#include "xades/CXMLSignatureNodePtrEx.h"
#include "xades/KeyInfoCertificate.h"
#include "xades/TimestampDecoding.h"

namespace {

constexpr char kSite[] = "GetCertificateValuesFromOneSignatureImpl";

bool IsXadesElement(xmlNodePtr node, const char* name) {
  return node->type == XML_ELEMENT_NODE && node->ns &&
         xmlStrEqual(node->ns->href, reinterpret_cast<const xmlChar*>(kXades132Namespace)) &&
         xmlStrEqual(node->name, reinterpret_cast<const xmlChar*>(name));
}

// The certificates of the evidence that the token of one stamp element carries; false when it does not decode.
bool AppendStampCertificates(xmlNodePtr stampNode, XADES_BLOB_ARRAY** array) {
  Tessarin::PKI::TSP::Client::CStamp stamp;
  if (!DecodeTimestamp(stampNode, stamp)) return false;
  DWORD cb = 0;
  stamp.Export(nullptr, &cb);
  Tessarin::CBlob der(cb);
  stamp.Export(der.pbData(), &cb);

  CCryptMsgHolder message(CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr));
  if (!message.get() || !CryptMsgUpdate(message.get(), der.pbData(), der.cbData(), TRUE)) AtlThrowLastWin32();
  CStringA buffer;
  const CRYPT_ATTRIBUTES* pStampAttrs = GetUnauthAttr(message.get(), 0, buffer);
  CAutoBlobArray pStampCertificates;
  if (!CadesMsgGetCertificateValuesImplEx(pStampAttrs, &pStampCertificates.ref())) {
    QV_TRACE(kSite, "Assert FAILED: CadesMsgGetCertificateValuesImplEx( pStampAttrs, &pStampCertificates)\n");
    AtlThrow(CRYPT_E_NOT_FOUND);
  }
  for (DWORD i = 0; i < pStampCertificates->cBlob; ++i) {
    const CRYPT_DATA_BLOB& c = pStampCertificates->rgBlob[i];
    AppendBlobToArray(array, Tessarin::CBlob(c.pbData, c.cbData));
  }
  return true;
}

// The run of EncapsulatedX509Certificate elements that starts at the first one; an element without text or whose
// text is no Base64 is passed over.
void AppendCertificateValues(xmlNodePtr certificateValues, XADES_BLOB_ARRAY** array) {
  xmlNodePtr node = certificateValues->children;
  while (node && !IsXadesElement(node, "EncapsulatedX509Certificate")) node = node->next;
  for (; node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    if (!IsXadesElement(node, "EncapsulatedX509Certificate")) break;
    if (!node->children || !node->children->content) continue;
    CStringA text(reinterpret_cast<const char*>(node->children->content));
    for (char c : {' ', '\r', '\n'}) text.Remove(c);
    CStringA der;
    if (FAILED(Base64ToBinaryA(text.GetString(), static_cast<DWORD>(text.GetLength()), der))) continue;
    AppendBlobToArray(array, Tessarin::CBlob(reinterpret_cast<const BYTE*>(der.GetString()),
                                             static_cast<DWORD>(der.GetLength())));
  }
}

}  // namespace

HRESULT GetCertificateValuesFromOneSignatureImpl(xmlNode* signature, CXmlDoc* doc, XADES_BLOB_ARRAY** out) {
  try {
    CAutoBlobArray array(AllocateResultArray<XADES_BLOB_ARRAY>(1));
    CXMLSignatureNodePtrEx signatureNode(signature);
    PCCERT_CONTEXT keyInfoCertificate = nullptr;
    if (SUCCEEDED(GetSigningCertFromKeyInfo(*doc, signatureNode, &keyInfoCertificate))) {
      CCertContextHolder held(keyInfoCertificate);
      AppendBlobToArray(&array.ref(), Tessarin::CBlob(keyInfoCertificate->pbCertEncoded,
                                                      keyInfoCertificate->cbCertEncoded));
    }
    xmlNodePtr usp = GetSignatureProperties(signature, false);
    CXmlNodeList stamps;
    GetUnsignedAttributesSignatureTimestamps(usp, stamps);
    CXmlNodeList values;
    GetUnsignedAttributesCertValues(usp, values);
    for (xmlNodePtr stampNode : stamps)
      if (!AppendStampCertificates(stampNode, &array.ref()))
        QV_TRACE(kSite, "DecodeTimestamp() Signature node: invalid timestamp encoding, try next.\n");
    if (!values.empty()) AppendCertificateValues(values.front(), &array.ref());
    array.HandOver(out);
    return S_OK;
  } catch (const CAtlException& e) {
    return e.m_hr;
  } catch (const Tessarin::CHResultException& e) {
    return e.hr;
  } catch (...) {
    return LastErrorResult();
  }
}
