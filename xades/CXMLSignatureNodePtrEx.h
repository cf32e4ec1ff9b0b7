// The ds:Signature element of a signature being made: the skeleton that the library writes (the enveloped and
// enveloping placements), the KeyInfo every signature gets, and the "ds" prefix of the XAdES forms.
#ifndef TESSARIN_XADES_CXMLSIGNATURENODEPTREX_H
#define TESSARIN_XADES_CXMLSIGNATURENODEPTREX_H

#include <windows.h>

#include <libxml/tree.h>
#include <xmlsec/transforms.h>

#include "platform/atl/CStringA.h"
#include "support/CXMLDoc.h"

struct XadesSignContext;

// HRESULT of a failed identifier generation.
constexpr HRESULT kIdGenerationError = static_cast<HRESULT>(0x80010136u);

// "#" + id: a same-document reference to the element of that Id.
CStringA MakeIdReference(const CStringA& id);

// Registers the element's Id attribute as an ID of its document, so that xmlsec resolves "#" + Id to it when it
// signs. kXmlDsigError when the element has no Id or the value is already another element's ID.
HRESULT RegisterIdAttribute(xmlNodePtr element);

class CXMLSignatureNodePtrEx {
 public:
  // node must be an element named Signature (in any namespace); anything else is traced and E_INVALIDARG thrown.
  explicit CXMLSignatureNodePtrEx(xmlNodePtr node);
  virtual ~CXMLSignatureNodePtrEx() = default;
  CXMLSignatureNodePtrEx(const CXMLSignatureNodePtrEx&) = delete;
  CXMLSignatureNodePtrEx& operator=(const CXMLSignatureNodePtrEx&) = delete;

  // The content Reference of the placement; the base adds none.
  virtual HRESULT AddReferenceNode(xmlSecTransformId digestTransform);
  // Gives the signature a KeyInfo right after SignatureValue when it has none, and an empty X509Data (filled with
  // the signer's certificate when xmlsec signs) unless the KeyInfo already holds an element or non-blank text.
  HRESULT AddKeyInfoNode();
  // Puts the signature's XMLDSig elements under the prefix "ds". Elements outside the Signature keep their
  // prefixes: a namespace declared outside it gets a declaration of its own on the Signature. kXmlDsigError when
  // no such declaration can be made.
  HRESULT SetDsPrefix();
  // The engine's signature transform of one of the GOST signature-method URIs; CRYPT_E_NOT_FOUND otherwise.
  static HRESULT GetSignMethodTransform(const CStringA& signatureMethod, xmlSecTransformId& transform);

  xmlNodePtr signature() const { return signature_; }

 protected:
  CXMLSignatureNodePtrEx() = default;
  // Creates the skeleton over doc (exclusive canonicalisation, the signature transform of the context, a new Id).
  HRESULT CreateNodeTemplate(xmlDocPtr doc, const CStringA& signatureMethod, XadesSignContext* context);
  // The digest transform into the context, then the content Reference and KeyInfo.
  HRESULT CompleteNodeTemplate(const CStringA& digestMethod, XadesSignContext* context);

  xmlNodePtr signature_ = nullptr;
  xmlNodePtr content_ = nullptr;  // the enveloping signature's copy of the document; owned by the document
};

#endif
