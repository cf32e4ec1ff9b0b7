/*
 * Answers two questions about the certificate that a document's single signature names: its issuer
 * and serial, and the hash algorithm of the reference. Both queries construct the same frame,
 * which parses the document and selects the signature, and then read the reference through it.
 * They part ways when no reference can be read: the first succeeds without output, the second
 * derives an algorithm from the signer certificate itself.
 */
#include "xades/SigningCertIdQueries.h"

#include "ades-core/CadesMsgGetSigningCertId.h"
#include "support/GostAlgorithms.h"
#include "support/OidInfo.h"
#include "support/Trace.h"
#include "xades/CXMLDocPtrEx.h"
#include "xades/CXMLSecDSigCtxPtrEx.h"
#include "xades/CallerDocument.h"
#include "xades/OneSignatureSelection.h"
#include "xades/SignedProperties.h"

namespace {

using Tessarin::ASN1::COtherCertID;

// The common frame of the queries: arguments checked, the document parsed with its WS-Security Ids registered, and
// the one signature selected (NULL after the trace when there is not exactly one).
class CSigningCertQuery {
 public:
  // Checked runs as an argument of caller_'s initialiser, so a null blob is caught before any
  // parsing. The Ids are registered before the signature is selected.
  CSigningCertQuery(const char* site, LPCSTR pXPathString, const BYTE* pbSignedBlob, DWORD cbSignedBlob)
      : caller_(Checked(site, pbSignedBlob), pbSignedBlob, cbSignedBlob) {
    HRESULT _hr = CXMLDocPtrEx::RegisterWsuIds(caller_.doc);
    QV_CHECK_HR(site, _hr);
    signature_ = SelectOneSignature(site, caller_.doc, pXPathString);
  }

  xmlNodePtr signature() const { return signature_; }
  CXmlDoc& doc() { return caller_.doc; }

  // The signature's signing-certificate reference, when it has one.
  bool Reference(const char* site, COtherCertID& reference) const {
    // Any failure counts as having no reference, undecodable digest text included, so callers
    // cannot tell the cases apart.
    if (FAILED(ExtractSigningCertificateReference(signature_, reference))) return false;
    QV_TRACE(site, "Signer certificate ID found\n");
    return true;
  }

 private:
  static const char* Checked(const char* site, const BYTE* pbSignedBlob) {
    QV_ASSERT(site, pbSignedBlob);
    QV_TRACE(site, "Input parameters checked.\n");
    return site;
  }

  CCallerDocument caller_;
  xmlNodePtr signature_ = nullptr;
};

}  // namespace

BOOL XadesGetSigningCertIdImpl(LPCSTR pXPathString, const BYTE* pbSignedBlob, DWORD cbSignedBlob,
                               CRYPT_DATA_BLOB** ppCertId) {
  constexpr char kSite[] = "XadesGetSigningCertIdImpl";
  QV_ASSERT(kSite, ppCertId);
  CSigningCertQuery query(kSite, pXPathString, pbSignedBlob, cbSignedBlob);
  if (!query.signature()) return FALSE;
  COtherCertID reference;
  if (!query.Reference(kSite, reference)) return TRUE;
  // A version 1 reference ends here too, because its IssuerSerial is never extracted.
  if (!reference.get_issuerSerial()) {
    QV_TRACE(kSite, "Error: the signing-certificate reference has no issuer and serial number.\n");
    AtlThrow(CRYPT_E_NOT_FOUND);
  }
  CadesMsgGetSigningCertIdNamespace::GetCertIDFromIssuerSerial(*reference.get_issuerSerial(), ppCertId);
  return TRUE;
}

ALG_ID XadesGetSigningCertIdHashAlgImpl(LPCSTR pXPathString, const BYTE* pbSignedBlob, DWORD cbSignedBlob) {
  constexpr char kSite[] = "XadesGetSigningCertIdHashAlgImpl";
  CSigningCertQuery query(kSite, pXPathString, pbSignedBlob, cbSignedBlob);
  if (!query.signature()) return 0;
  COtherCertID reference;
  if (!query.Reference(kSite, reference)) {
    // Without a reference, one is built from the signer certificate, so that the lookup below
    // reads the hash OID from the same place in both cases.
    PCCERT_CONTEXT signer = nullptr;
    if (FAILED(GetOneSignatureSigningCertificate(query.signature(), query.doc(), signer))) return 0;
    QV_TRACE(kSite, "Signer certificate found\n");
    const Tessarin::CBlob der(signer->pbCertEncoded, signer->cbCertEncoded);
    CStringA hashOid(signer->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId);
    CertFreeCertificateContext(signer);
    // hashOid enters as the public key's algorithm and comes back as the matching digest
    // algorithm; the temporary keeps the input apart from the output.
    GetDigestAlgOidForAlgOid(CStringA(hashOid), hashOid);
    GetOtherCertID(reference, der, Tessarin::ASN1::CAlgorithmIdentifier(hashOid.GetString()), true);
  }
  const char* oid = reference.get_otherCertHash().hashAlgorithmOid();
  PCCRYPT_OID_INFO info = FindOidInfo(CRYPT_OID_INFO_OID_KEY, oid, 0);
  // An algorithm can be registered by OID and still have no ALG_ID. The last error set here tells
  // this 0 from the earlier ones.
  if (!info || info->Algid == 0) {
    SetLastError(static_cast<DWORD>(NTE_BAD_ALGID));
    return 0;
  }
  return info->Algid;
}
