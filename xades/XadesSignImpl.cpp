/*
 * Turns one signing request into a signed document. XadesSignImpl validates the parameters, opens
 * the signer's key, parses the document and fills a signing context and an evidence context, both
 * holding pointers to its own locals and so valid only during the call. One of three placement
 * functions then builds or finds the signature skeleton and passes it to SignOneSignature. Signed
 * properties must exist before the signature value is computed, and unsigned ones follow it.
 * Placements report failures as HRESULTs, which XadesSignImpl throws.
 */
#include "xades/XadesSignImpl.h"

#include <cstddef>
#include <list>
#include <type_traits>
#include <vector>

#include "ades-core/CadesMsgGetSigningCertId.h"
#include "mscrypto/crypto.h"
#include "support/CXMLXPathInternal.h"
#include "support/GostAlgorithms.h"
#include "support/Results.h"
#include "support/Trace.h"
#include "xades/CXMLDocPtrEx.h"
#include "xades/CXMLSecDSigCtxPtrEx.h"
#include "xades/GostTransforms.h"
#include "xades/SignaturePlacements.h"
#include "xades/SignedProperties.h"
#include "xades/SignerChainCheck.h"
#include "xades/SignerCertificateChoice.h"
#include "xades/UnsignedAttributes.h"
#include "xades/XadesSignContext.h"
#include "xades/XmlInit.h"

// A field of a caller's structure is read only when the structure's cbSize reaches to the field's end.
#define FIELD_PRESENT(p, field) \
  ((p)->cbSize >= offsetof(std::remove_cvref_t<decltype(*(p))>, field) + sizeof((p)->field))

namespace {

constexpr char kSite[] = "XadesSignImpl";

// A NULL structure, or one too short for the field, yields a value-initialised result, which is
// NULL for a pointer. For an 8-byte field at offset 16, end is 24: a cbSize of 20 gives NULL, 24
// reads the field.
template <class Struct, class Field>
Field Read(const Struct* s, Field Struct::*field, size_t end) {
  return s && s->cbSize >= end ? s->*field : Field();
}
#define READ_FIELD(p, field) \
  Read((p), &std::remove_cvref_t<decltype(*(p))>::field, offsetof(std::remove_cvref_t<decltype(*(p))>, field) + sizeof((p)->field))

// Templates: every XMLDSig Signature that has no SignatureValue or an empty or blank one.
constexpr char kDefaultTemplateXPath[] =
    "//*[local-name()='Signature' and namespace-uri()='http://www.w3.org/2000/09/xmldsig#' and "
    "(count(*[local-name()='SignatureValue'])=0 or normalize-space(*[local-name()='SignatureValue'])='')]";

class CSigningCertificate : public CCertContextHolder {
 public:
  using CCertContextHolder::CCertContextHolder;
  PCCERT_CONTEXT GetHandle() const { return get(); }
};

// The private key's provider, held to the end of the call so that the key container stays open.
CHCryptProv AcquirePrivateKey(const CSigningCertificate& signingCert) {
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hProv = 0;
  DWORD dwKeySpec = 0;
  BOOL mustFree = FALSE;
  // The certificate's key provider information decides whether the handle is cached, so mustFree
  // can come back either way. No flag admits CNG keys, so the handle is a CryptoAPI provider, as
  // CryptContextAddRef requires.
  QV_CHECK_WIN32(kSite, ::CryptAcquireCertificatePrivateKey( signingCert.GetHandle(), CRYPT_ACQUIRE_USE_PROV_INFO_FLAG, NULL, &hProv, &dwKeySpec, &mustFree));
  // A handle that the certificate's cache keeps gets a reference of its own, so that the final release balances.
  if (!mustFree) CryptContextAddRef(hProv, nullptr, 0);
  return CHCryptProv(hProv);
}

// What every placement does with a signature once its skeleton stands: the prefix and signed properties of the
// XAdES forms, xmlsec's signature and the unsigned properties.
HRESULT SignOneSignature(const CXMLSecKeyPtrEx& key, CXmlDoc& document, CXMLSignatureNodePtrEx& signature,
                         XadesSignContext* context) {
  // Plain XMLDSig gets no prefix or signed properties, and qualifyingProperties stays null up to
  // AddUnsignedAttributes, which is called for that form as well. The prefix comes first, because
  // renaming elements after signing would change the canonical bytes that the signature covers.
  const bool xades = context->form != XADES_XMLDSIG;
  HRESULT hr = xades ? signature.SetDsPrefix() : S_OK;
  xmlNodePtr qualifyingProperties = nullptr;
  if (SUCCEEDED(hr) && xades) hr = AddSignedAttributes(signature.signature(), context, qualifyingProperties);
  if (FAILED(hr)) return hr;
  CXMLSecDSigCtxPtrEx dsig;
  hr = dsig.Create();
  if (FAILED(hr)) return hr;
  const DWORD options = context->signOptions ? context->signOptions->dwFlags : 0;
  if (options & XADES_FLAG_RESOLVE_ID_REFERENCES) xmlSecMSCryptoDSigCtxEnableIdReferences(dsig.context());
  hr = dsig.Sign(key, signature);
  if (FAILED(hr)) return hr;
  return AddUnsignedAttributes(document, signature.signature(), context, qualifyingProperties);
}

}  // namespace

// *out is written only on success. An empty blob counts as a failure and is freed here, since the
// caller receives nothing to free.
HRESULT ExportSigned(const CXmlDoc& document, CRYPT_DATA_BLOB** out) {
  CRYPT_DATA_BLOB* blob = nullptr;
  document.Export(&blob);
  if (!blob || blob->cbData == 0) {
    if (blob) FreeBlob(blob);
    QV_TRACE(kSite, "Error: the signed document can't be written out\n");
    return kXmlDsigError;
  }
  *out = blob;
  return S_OK;
}

HRESULT SignEnvelopedImpl(const CXMLSecKeyPtrEx& key, CXmlDoc& document, CRYPT_DATA_BLOB** out,
                          XadesSignContext* context) {
  QV_TRACE("SignEnvelopedImpl", "SignEnvelopedImpl()\n");
  CXMLEnvelopedSignaturePtr signature;
  HRESULT hr = signature.Initialize(document, context->signatureMethod, context->digestMethod, context);
  if (SUCCEEDED(hr)) hr = SignOneSignature(key, document, signature, context);
  return SUCCEEDED(hr) ? ExportSigned(document, out) : hr;
}

// The signature gets a document of its own, with the source supplying the content; only the new
// document is signed and exported.
HRESULT SignEnvelopingImpl(const CXMLSecKeyPtrEx& key, CXmlDoc& sourceDocument, CRYPT_DATA_BLOB** out,
                           XadesSignContext* context) {
  QV_TRACE("SignEnvelopingImpl", "SignEnvelopingImpl()\n");
  CXmlDoc document;
  document.document = xmlNewDoc(reinterpret_cast<const xmlChar*>(XML_DEFAULT_VERSION));
  if (!document.document) {
    QV_TRACE("CXmlDoc::Create", "Failed to create new document\n");
    return kXmlDsigError;
  }
  // Charset and encoding are copied so that the output keeps the source's encoding. The string is
  // duplicated because each libxml2 document frees its own; a shared pointer would be freed twice.
  document.document->charset = sourceDocument.document->charset;
  if (sourceDocument.document->encoding)
    document.document->encoding = xmlStrdup(sourceDocument.document->encoding);
  document.base64 = sourceDocument.base64;
  CXMLEnvelopingSignaturePtr signature;
  HRESULT hr =
      signature.Initialize(document, sourceDocument, context->signatureMethod, context->digestMethod, context);
  if (SUCCEEDED(hr)) hr = SignOneSignature(key, document, signature, context);
  return SUCCEEDED(hr) ? ExportSigned(document, out) : hr;
}

HRESULT SignTemplateImpl(const CXMLSecKeyPtrEx& key, CXmlDoc& document, const CStringA& xpath,
                         CRYPT_DATA_BLOB** out, XadesSignContext* context) {
  constexpr const char* kTemplateSite = "SignTemplateImpl";
  QV_TRACE(kTemplateSite, "SignTemplateImpl()\n");
  // Registered before the selection and before signing, so that id() in the caller's expression
  // and references by Id can find elements that carry a wsu:Id.
  HRESULT hr = CXMLDocPtrEx::RegisterWsuIds(document);
  if (FAILED(hr)) return hr;
  xmlSecTransformId digest = nullptr;
  hr = GetDigestTransformByHref(context->digestMethod, digest);
  if (FAILED(hr)) return hr;
  context->digestTransform = digest;
  CXMLXPathInternal selection;
  const xmlNodeSetPtr nodes =
      selection.GetNodesFromDoc(document, xpath.IsEmpty() ? CStringA(kDefaultTemplateXPath) : xpath);
  if (!nodes || nodes->nodeNr == 0) {
    QV_TRACE(kTemplateSite, "Error: <Signature> nodes not found.\n");
    return CRYPT_E_NOT_FOUND;
  }
  // Signing changes the document; the selection is taken before the first template is touched.
  const std::vector<xmlNodePtr> templates(nodes->nodeTab, nodes->nodeTab + nodes->nodeNr);
  // The first failure ends the loop and nothing is exported: if the second of three templates
  // fails, the completed signature of the first is discarded too.
  for (xmlNodePtr node : templates) {
    CXMLSignatureNodePtrEx signature(node);
    // The KeyInfo node is added before signing because xmlsec writes key data only into a node
    // that is already present.
    hr = signature.AddKeyInfoNode();
    if (SUCCEEDED(hr)) hr = SignOneSignature(key, document, signature, context);
    if (FAILED(hr)) return hr;
  }
  return ExportSigned(document, out);
}

// The unnamed BOOL has no effect here. A missing pXadesSignPara passes the assertions and is
// answered later with CRYPT_E_NOT_FOUND.
BOOL XadesSignImpl(const XML_SIGN_PARA* pSignPara, LPCSTR pXPathString, BOOL, const BYTE* pbToBeSigned,
                   DWORD cbToBeSigned, CRYPT_DATA_BLOB** ppSignedBlob) {
  QV_ASSERT(kSite, !pSignPara || FIELD_PRESENT(pSignPara, pXadesSignPara));
  const XADES_SIGN_PARA* pXadesSignPara = pSignPara ? pSignPara->pXadesSignPara : nullptr;
  QV_ASSERT(kSite, !pXadesSignPara || FIELD_PRESENT(pXadesSignPara, dwSignatureType));
  // The low word carries the form in bits 4 to 15 and the placement in bits 0 to 3: 0xABC1 would
  // split into 0xABC0 and 1. High-word flags are in neither part, but reach the later steps
  // through context.signatureType.
  const DWORD dwType = pXadesSignPara ? pXadesSignPara->dwSignatureType : 0;
  DWORD dwXadesType = dwType & 0xFFF0u;
  const DWORD dwSignatureType = dwType & 0xFu;
  QV_ASSERT(kSite, !pXadesSignPara || (XADES_XMLDSIG == dwXadesType) || (XADES_DEFAULT == dwXadesType) || (XADES_X_LONG_TYPE_1 == dwXadesType) || (XADES_BES == dwXadesType) || (XADES_T == dwXadesType));
  // The alternatives are joined by OR, so a matching high word or a zero form lets an unknown
  // placement through; the switch at the end answers that one with FALSE.
  QV_ASSERT(kSite, !pXadesSignPara || (HIWORD(XADES_DISABLE_REDUNDANCY) == HIWORD(pXadesSignPara->dwSignatureType)) || (HIWORD(XADES_USE_OCSP_AUTHORIZED_POLICY) == HIWORD(pXadesSignPara->dwSignatureType)) || (XML_XADES_SIGNATURE_TYPE_ENVELOPED == dwSignatureType) || (XML_XADES_SIGNATURE_TYPE_ENVELOPING == dwSignatureType) || (XML_XADES_SIGNATURE_TYPE_TEMPLATE == dwSignatureType) || (0 == dwXadesType));
  // Replaced after the assertions, so that context.form holds a concrete form;
  // context.signatureType keeps the caller's word unchanged.
  if (dwXadesType == XADES_DEFAULT) dwXadesType = XADES_X_LONG_TYPE_1;
  QV_ASSERT(kSite, pbToBeSigned);
  QV_ASSERT(kSite, ppSignedBlob);
  QV_TRACE(kSite, "Input parameters checked.\n");

  HRESULT _hr = libxml2_init();
  QV_CHECK_HR(kSite, _hr);
  const CXmlErrorsHandlerScope errorsHandler;
  if (!pXadesSignPara) {
    QV_TRACE(kSite, "Error: pXadesSignPara not found\n");
    AtlThrow(CRYPT_E_NOT_FOUND);
  }

  // A certificate passed in is duplicated, so the holder releases its own reference and the
  // caller's stays valid. Without one, ChooseSignerCertificate supplies it.
  const PCCERT_CONTEXT pSignerCert = READ_FIELD(pXadesSignPara, pSignerCert);
  const CSigningCertificate signingCert(pSignerCert ? CertDuplicateCertificateContext(pSignerCert)
                                                    : ChooseSignerCertificate(kSite));
  // Locals are destroyed in reverse order: the xmlsec key, declared further down, goes first, then
  // this provider, then the certificate.
  const CHCryptProv provider = AcquirePrivateKey(signingCert);
  XADES_SIGN_OPTIONS* const signOptions = READ_FIELD(pXadesSignPara, pSignOptions);
  const DWORD options = signOptions ? signOptions->dwFlags : 0;
  if (options & XADES_FLAG_CHECK_SIGNER_CHAIN) CheckSignerChain(signingCert.GetHandle(), kSite);

  CXmlDoc document;
  _hr = document.Import(reinterpret_cast<const char*>(pbToBeSigned), cbToBeSigned);
  QV_CHECK_HR(kSite, _hr);
  QV_ASSERT(kSite, signingCert.GetHandle());
  QV_TRACE(kSite, "Signing certificate, pSignerCert=%p\n", static_cast<const void*>(signingCert.GetHandle()));

  XadesSignContext context;
  // The certificate supplies defaults for both methods, and the caller may override either one
  // alone. The OIDs are derived after that, so they match the methods really used.
  GetDefaultMethodsForCertificate(signingCert.GetHandle(), context.digestMethod, context.signatureMethod);
  if (const LPCSTR digestMethod = READ_FIELD(pXadesSignPara, szDigestMethod)) context.digestMethod = digestMethod;
  if (const LPCSTR signatureMethod = READ_FIELD(pXadesSignPara, szSignatureMethod))
    context.signatureMethod = signatureMethod;
  QV_TRACE(kSite, "digestMethod=%s\n", context.digestMethod.GetString());
  QV_TRACE(kSite, "signatureMethod=%s\n", context.signatureMethod.GetString());
  CXMLSecKeyPtrEx key;
  _hr = key.InitByCertificate(signingCert.GetHandle(), CXMLSecKeyPtrEx::kPublicAndPrivateKey);
  QV_CHECK_HR(kSite, _hr);
  GetDigestAlgOidFromDigestMethod(context.digestMethod, context.digestOid);
  GetSignatureAlgOidFromSignatureMethod(context.signatureMethod, context.signatureOid);
  if (context.digestOid.IsEmpty() || context.signatureOid.IsEmpty()) {
    _hr = CRYPT_E_NOT_FOUND;
    QV_THROW_HR(kSite, _hr);
  }

  Tessarin::ASN1::COtherCertID signerId;
  GetOtherCertID(signerId, signingCert.GetHandle(), Tessarin::ASN1::CAlgorithmIdentifier(context.digestOid), true);

  // A store in memory gathers the evidence of this call. The sink is given the store and the
  // response list, so both are declared before it and outlive it.
  CStoreHolder evidenceStore;
  const HCRYPTPROV noProvider = 0;
  _hr = evidenceStore.open(CERT_STORE_PROV_MEMORY, 0, &noProvider, 0, 0, nullptr);
  QV_CHECK_HR(kSite, _hr);
  std::list<Tessarin::PKI::OCSP::Client::CResponse> ocspResponses;
  CInitialEvidenceProxy sink(context.digestOid.str(), evidenceStore, &ocspResponses);

  XADES_TSA_PARA* const tsaPara = READ_FIELD(pXadesSignPara, pTsaPara);
  XADES_ENDPOINT_PARA* const ocspProxyPara = READ_FIELD(pXadesSignPara, pOcspProxyPara);
  // The caller's single time-stamp structure is split into two endpoints, the authority and its
  // proxy. Fields beyond its cbSize become NULL.
  XADES_ENDPOINT_PARA tsa{sizeof(XADES_ENDPOINT_PARA), READ_FIELD(tsaPara, wszAddress), READ_FIELD(tsaPara, pAuthInfo)};
  XADES_ENDPOINT_PARA tsaProxy{sizeof(XADES_ENDPOINT_PARA), READ_FIELD(tsaPara, wszProxyAddress),
                               READ_FIELD(tsaPara, pProxyAuthInfo)};
  // The structure's size decides, not the address: one that reaches to the end of wszProxyAddress
  // selects tsaProxy even when the address is NULL. Only a shorter or missing structure falls back
  // to the OCSP proxy settings.
  const bool tsaCarriesProxy = tsaPara && FIELD_PRESENT(tsaPara, wszProxyAddress);

  XadesEvidenceContext evidence;
  evidence.ocspResponses = &ocspResponses;
  evidence.evidenceStore = &evidenceStore;
  evidence.sink = &sink;
  evidence.digestOid = context.digestOid;
  evidence.tsa = &tsa;
  evidence.tsaProxy = tsaCarriesProxy ? &tsaProxy : ocspProxyPara;
  evidence.ocspProxy = ocspProxyPara;
  evidence.additionalStore = READ_FIELD(pXadesSignPara, hAdditionalStore);
  evidence.certificateRequest = (options & XADES_FLAG_NO_TSA_CERT_REQUEST) ? 0 : 1;
  evidence.requestFlag = (options & XADES_FLAG_REQUEST_NONCE) ? 1 : 0;
  evidence.options = options;

  context.form = dwXadesType;
  context.placement = dwSignatureType;
  context.signatureType = dwType;
  context.signer = &signingCert;
  context.signerId = &signerId;
  context.additionalStore = evidence.additionalStore;
  context.tsaPara = tsaPara;
  context.ocspProxyPara = ocspProxyPara;
  context.signOptions = signOptions;
  context.evidence = &evidence;
  const CStringA xpath(pXPathString);

  CRYPT_DATA_BLOB* signedBlob = nullptr;
  // Each placement sets signedBlob only on success, and *ppSignedBlob is written after the HRESULT
  // check. On a throw or on FALSE it keeps the value the caller left there.
  switch (dwSignatureType) {
    case XML_XADES_SIGNATURE_TYPE_ENVELOPED:
      _hr = SignEnvelopedImpl(key, document, &signedBlob, &context);
      break;
    case XML_XADES_SIGNATURE_TYPE_ENVELOPING:
      _hr = SignEnvelopingImpl(key, document, &signedBlob, &context);
      break;
    case XML_XADES_SIGNATURE_TYPE_TEMPLATE:
      _hr = SignTemplateImpl(key, document, xpath, &signedBlob, &context);
      break;
    default:
      QV_TRACE(kSite, "Error: Unsupported signature type.\n");
      return FALSE;
  }
  QV_CHECK_HR(kSite, _hr);
  *ppSignedBlob = signedBlob;
  return TRUE;
}
