/*
 * Signs a Signature element, or finds the signer's certificate of an existing one and loads its
 * public key for verification. Create must run before either use, and each puts its own key into
 * the xmlsec context. The certificate search tries KeyInfo first and then the XAdES certificate
 * values, where candidates are compared with the signing-certificate reference read beforehand.
 * GetOneSignatureSigningCertificate runs that whole sequence on a temporary context and keeps just
 * the certificate.
 */
#include "xades/CXMLSecDSigCtxPtrEx.h"

#include <xmlsec/xmltree.h>

#include "ades-core/CadesMsgGetSigningCertId.h"
#include "mscrypto/crypto.h"
#include "support/Trace.h"
#include "support/XadesAttributes.h"
#include "support/XmlNamespaces.h"
#include "xades/KeyInfoCertificate.h"
#include "xades/SignedProperties.h"

namespace {

const xmlChar* kCertificateValue = reinterpret_cast<const xmlChar*>("EncapsulatedX509Certificate");
const xmlChar* kXades = reinterpret_cast<const xmlChar*>(kXades132Namespace);

}  // namespace

CXMLSecDSigCtxPtrEx::~CXMLSecDSigCtxPtrEx() {
  // Destroying the context also destroys the signKey it holds, which is why keys are handed to it
  // as duplicates.
  if (context_) xmlSecDSigCtxDestroy(context_);
  if (signerCert_) CertFreeCertificateContext(signerCert_);
}

HRESULT CXMLSecDSigCtxPtrEx::Create() {
  if (context_) {
    xmlSecDSigCtxDestroy(context_);
    context_ = nullptr;
  }
  // Without a keys manager xmlsec has no key store to search, so the key has to be placed in
  // signKey by the methods below.
  context_ = xmlSecDSigCtxCreate(nullptr);
  if (!context_) {
    QV_TRACE("CXMLSecDSigCtxPtrEx::Create", "Failed to initialize xmlDSig context\n");
    return kXmlDsigError;
  }
  xmlSecMSCryptoDSigCtxUseEngineReferences(context_);
  return S_OK;
}

HRESULT CXMLSecDSigCtxPtrEx::Sign(const CXMLSecKeyPtrEx& key, const CXMLSignatureNodePtrEx& signature) {
  constexpr const char* kSite = "CXMLSecDSigCtxPtrEx::Sign";
  if (!key.get()) {
    QV_TRACE(kSite, "Error: xmlsec key is empty\n");
    return static_cast<HRESULT>(0x8009200Bu);
  }
  if (!context_) {
    QV_TRACE(kSite, "Error: signature context doesn't initialized\n");
    return kXmlDsigError;
  }
  // xmlsec overwrites nothing by itself here: a key left from an earlier call is destroyed first,
  // and the caller keeps ownership of the one passed in.
  if (context_->signKey) xmlSecKeyDestroy(context_->signKey);
  context_->signKey = xmlSecKeyDuplicate(key.get());
  // Clears any stale error, so that a nonzero value after a failure is not one left over from
  // before this call.
  SetLastError(0);
  if (!context_->signKey || xmlSecDSigCtxSign(context_, signature.signature()) < 0) {
    QV_TRACE(kSite, "Error: signature failed\n");
    const DWORD error = GetLastError();
    // Zero needs its own case because HRESULT_FROM_WIN32(0) is S_OK, which would report the
    // failure as success. Error 5 becomes 0x80070005, while a code that already is a failure
    // HRESULT, such as 0x80090016, passes through unchanged.
    return error == 0 ? kXmlDsigError : HRESULT_FROM_WIN32(error);
  }
  // A nonnegative return only says that processing ran to its end; the status tells whether a
  // signature came out of it.
  if (context_->status != xmlSecDSigStatusSucceeded) {
    QV_TRACE(kSite, "Signature was not created\n");
    return NTE_BAD_SIGNATURE;
  }
  return S_OK;
}

HRESULT CXMLSecDSigCtxPtrEx::InitBySignatureNodeAndFillCert(CXmlDoc& document, const CXMLSignatureNodePtrEx& signature,
                                                            BOOL referenceRequired) {
  constexpr const char* kSite = "CXMLSecDSigCtxPtrEx::InitBySignatureNodeAndFillCert";
  // The reference is read before the certificate search because the fallback below matches
  // candidates against it. When it is optional, a failure here does not stop the search.
  const HRESULT referenceResult = ExtractSigningCertificateReference(signature.signature(), reference_);
  if (FAILED(referenceResult) && referenceRequired) return referenceResult;
  PCCERT_CONTEXT found = nullptr;
  // The certificate values are searched only if KeyInfo yields no certificate.
  if (FAILED(GetSigningCertFromKeyInfo(document, signature, &found)) &&
      !GetSigningCertificateFromXLT1(signature.signature(), reference_, &found)) {
    QV_TRACE(kSite, "InitBySignatureNodeAndFillCert() <KeyInfo> node search failed\n");
    return kXmlDsigError;
  }
  // The former certificate is released only after the search has succeeded, so a failed search
  // leaves it in place.
  if (signerCert_) CertFreeCertificateContext(signerCert_);
  signerCert_ = found;
  if (!context_) {
    QV_TRACE(kSite, "Failed to initialize xmlDSig context\n");
    return kXmlDsigError;
  }
  if (!signerCert_) {
    QV_TRACE(kSite, "Signing certificate not found\n");
    return kXmlDsigError;
  }
  // Only the public key is taken, which is enough to verify. key_ stays with this object and the
  // context gets a separate duplicate.
  const HRESULT hr = key_.InitByCertificate(signerCert_, CXMLSecKeyPtrEx::kPublicKey);
  if (FAILED(hr)) return hr;
  if (context_->signKey) xmlSecKeyDestroy(context_->signKey);
  context_->signKey = xmlSecKeyDuplicate(key_.get());
  return context_->signKey ? S_OK : kXmlDsigError;
}

BOOL GetSigningCertificateFromXLT1(xmlNodePtr signature, const Tessarin::ASN1::COtherCertID& reference,
                                   PCCERT_CONTEXT* certificate) {
  constexpr const char* kSite = "GetSigningCertificateFromXLT1";
  QV_TRACE(kSite,
           "GetSigningCertificateFromXLT1() finding signing certificate in certificate-values (XLT1)...\n");
  xmlNodePtr unsignedProperties = GetSignatureProperties(signature, false);
  if (!unsignedProperties) {
    QV_TRACE(kSite, "Warning: GetSigningCertificateFromXLT1() \"CertificateValues\" node not found.\n");
    return FALSE;
  }
  CXmlNodeList values;
  GetUnsignedAttributesCertValues(unsignedProperties, values);
  for (xmlNodePtr value : values) {
    // The run of certificates that starts at the first one.
    xmlNodePtr node = xmlSecFindChild(value, kCertificateValue, kXades);
    // The walk stops at the first element of another name or namespace. With children certificate
    // A, certificate B, another element, certificate C, only A and B are tried; the outer loop
    // then goes on to the next values node.
    for (; node && xmlSecCheckNodeName(node, kCertificateValue, kXades); node = xmlSecGetNextElementNode(node->next)) {
      PCCERT_CONTEXT candidate = nullptr;
      // A certificate that cannot be decoded is passed over, so one bad entry does not hide a good
      // one after it.
      if (FAILED(GetBase64CertFromNode(node, &candidate))) continue;
      // The comparison covers the complete encoded certificate. On a match the context goes to the
      // caller and is not freed here; on FALSE, *certificate has not been written.
      if (CheckOtherCertID(reference, Tessarin::CBlob(candidate->pbCertEncoded, candidate->cbCertEncoded))) {
        QV_TRACE(kSite,
                 "OK: GetSigningCertificateFromXLT1() signing certificate found in certificate-values (XLT1).\n");
        *certificate = candidate;
        return TRUE;
      }
      CertFreeCertificateContext(candidate);
    }
  }
  QV_TRACE(kSite, "GetSigningCertificateFromXLT1() signing certificate not found in certificate-values (XLT1).\n");
  return FALSE;
}

HRESULT GetOneSignatureSigningCertificate(xmlNodePtr node, CXmlDoc& document, PCCERT_CONTEXT& holder) {
  constexpr const char* kSite = "GetOneSignatureSigningCertificate";
  QV_TRACE(kSite, "GetOneSignatureSigningCertificate() extracting signing certificate ...\n");
  const CXMLSignatureNodePtrEx signature(node);
  QV_TRACE(kSite, "GetOneSignatureSigningCertificate() finding signer certificate...\n");
  CXMLSecDSigCtxPtrEx context;
  HRESULT hr = context.Create();
  // FALSE makes the reference optional, so a signature without one can still yield its KeyInfo
  // certificate.
  if (SUCCEEDED(hr)) hr = context.InitBySignatureNodeAndFillCert(document, signature, FALSE);
  // On failure holder keeps its previous certificate.
  if (FAILED(hr)) return hr;
  QV_TRACE(kSite, "GetOneSignatureSigningCertificate() retreiving signer certificate...\n");
  if (holder) CertFreeCertificateContext(holder);
  // The local context frees its certificate when it goes out of scope, so holder needs a reference
  // of its own.
  holder = CertDuplicateCertificateContext(context.signerCertificate());
  return S_OK;
}
