// CXMLSecDSigCtxPtrEx: the owner of the xmlsec signature context of one signature, with the signer's certificate
// and signing-certificate reference that verification and the queries find for it.
#ifndef TESSARIN_XADES_CXMLSECDSIGCTXPTREX_H
#define TESSARIN_XADES_CXMLSECDSIGCTXPTREX_H

#include <windows.h>
#include <wincrypt.h>

#include <xmlsec/xmldsig.h>

#include "support/CXMLDoc.h"
#include "tessarin/asn1/OtherCertID.h"
#include "xades/CXMLSecKeyPtrEx.h"
#include "xades/CXMLSignatureNodePtrEx.h"

class CXMLSecDSigCtxPtrEx {
 public:
  CXMLSecDSigCtxPtrEx() = default;
  ~CXMLSecDSigCtxPtrEx();
  CXMLSecDSigCtxPtrEx(const CXMLSecDSigCtxPtrEx&) = delete;
  CXMLSecDSigCtxPtrEx& operator=(const CXMLSecDSigCtxPtrEx&) = delete;

  // A new context without keys manager in place of any held one; kXmlDsigError (context left NULL) on failure.
  HRESULT Create();
  // Signs the Signature element with a duplicate of the key. 0x8009200B without a key, kXmlDsigError without a
  // context; a failure of xmlsec is the last error's HRESULT (kXmlDsigError when it is 0), a signature xmlsec did
  // not complete NTE_BAD_SIGNATURE.
  HRESULT Sign(const CXMLSecKeyPtrEx& key, const CXMLSignatureNodePtrEx& signature);
  // The signature's signing-certificate reference (required or not), its signer certificate from KeyInfo or else
  // from the XAdES certificate values, and the context's key made from that certificate's public key.
  HRESULT InitBySignatureNodeAndFillCert(CXmlDoc& document, const CXMLSignatureNodePtrEx& signature,
                                         BOOL referenceRequired);

  xmlSecDSigCtxPtr context() const { return context_; }
  PCCERT_CONTEXT signerCertificate() const { return signerCert_; }
  const Tessarin::ASN1::COtherCertID& reference() const { return reference_; }

 private:
  xmlSecDSigCtxPtr context_ = nullptr;
  CXMLSecKeyPtrEx key_;
  PCCERT_CONTEXT signerCert_ = nullptr;
  Tessarin::ASN1::COtherCertID reference_;
};

// The certificate among the signature's CertificateValues that matches the reference: TRUE with a new context that
// the caller frees, else FALSE.
BOOL GetSigningCertificateFromXLT1(xmlNodePtr signature, const Tessarin::ASN1::COtherCertID& reference,
                                   PCCERT_CONTEXT* certificate);

// The whole signer-certificate search of one signature (the signing-certificate reference optional): holder's
// previous certificate is freed and it receives the one found. A node that is not a Signature throws E_INVALIDARG.
HRESULT GetOneSignatureSigningCertificate(xmlNodePtr signature, CXmlDoc& document, PCCERT_CONTEXT& holder);

#endif
