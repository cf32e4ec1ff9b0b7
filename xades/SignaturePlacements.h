// The two placements of a new signature that the library writes itself: enveloped (the Signature as the last child
// of the document's root element, over the whole document) and enveloping (the Signature as the root of a new
// document, over a copy of the source document's root element in a ds:Object).
#ifndef TESSARIN_XADES_SIGNATURE_PLACEMENTS_H
#define TESSARIN_XADES_SIGNATURE_PLACEMENTS_H

#include "xades/CXMLSignatureNodePtrEx.h"

class CXMLEnvelopedSignaturePtr : public CXMLSignatureNodePtrEx {
 public:
  CXMLEnvelopedSignaturePtr() = default;
  HRESULT Initialize(CXmlDoc& document, const CStringA& signatureMethod, const CStringA& digestMethod,
                     XadesSignContext* context);
  HRESULT AddReferenceNode(xmlSecTransformId digestTransform) override;
};

class CXMLEnvelopingSignaturePtr : public CXMLSignatureNodePtrEx {
 public:
  CXMLEnvelopingSignaturePtr() = default;
  HRESULT Initialize(CXmlDoc& newDocument, CXmlDoc& sourceDocument, const CStringA& signatureMethod,
                     const CStringA& digestMethod, XadesSignContext* context);
  HRESULT AddReferenceNode(xmlSecTransformId digestTransform) override;
};

#endif
