/*
 * Gathers the certificates from which a time-stamp authority's chain can be built into one
 * collection store. Up to three member stores are added in turn: the caller's, the token's and a
 * memory store filled from the signature. The first failure skips the remaining members and is
 * thrown at the end.
 */
#include "xades/StampChainStore.h"

#include "support/Results.h"
#include "support/Trace.h"
#include "xades/CertificateValuesQuery.h"

namespace {

constexpr char kSite[] = "BuildStampChainStore";

// A member holding a duplicate of the caller's store.
CStoreHolder Duplicate(HCERTSTORE store) {
  CStoreHolder member;
  const HRESULT _hr = member.attach(store);
  QV_CHECK_HR(kSite, _hr);
  return member;
}

// The certificates that the signature carries, in a memory store.
CStoreHolder SignatureCertificates(CXmlDoc* doc, xmlNodePtr sgNode) {
  CStoreHolder memory;
  HRESULT _hr = memory.open(CERT_STORE_PROV_MEMORY, 0, nullptr, 0, 0, nullptr);
  QV_CHECK_HR(kSite, _hr);
  CAutoBlobArray certificates;
  // Unreadable certificate values are no error: the still empty store joins the collection, and
  // the chain has to be built from the other members.
  if (FAILED(GetCertificateValuesFromOneSignatureImpl(sgNode, doc, &certificates.ref()))) return memory;
  for (DWORD i = 0; i < certificates->cBlob && SUCCEEDED(_hr); ++i) {
    const CRYPT_DATA_BLOB& der = certificates->rgBlob[i];
    PCCERT_CONTEXT certificate =
        CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.pbData, der.cbData);
    if (!certificate) continue;
    // With USE_EXISTING a certificate listed twice is stored once and still counts as success. A
    // real failure is kept in _hr, which ends the loop, and is thrown after the context has been
    // freed.
    if (!CertAddCertificateContextToStore(memory, certificate, CERT_STORE_ADD_USE_EXISTING, nullptr))
      _hr = HRESULT_FROM_WIN32(GetLastError());
    CertFreeCertificateContext(certificate);
  }
  QV_CHECK_HR(kSite, _hr);
  return memory;
}

}  // namespace

CStoreHolder& BuildStampChainStore(CStoreHolder& out, CXmlDoc* doc, xmlNodePtr sgNode, HCERTSTORE store,
                                   HCERTSTORE stampCertificates) {
  QV_TRACE(kSite, "BuildStampChainStore() building certificate chain store...\n");
  HRESULT _hr = out.open(CERT_STORE_PROV_COLLECTION, 0, nullptr, 0, 0, nullptr);
  QV_CHECK_HR(kSite, _hr);
  if (store) _hr = out.addToCollection(Duplicate(store));
  if (SUCCEEDED(_hr) && stampCertificates) _hr = out.addToCollection(Duplicate(stampCertificates));
  if (SUCCEEDED(_hr) && doc) _hr = out.addToCollection(SignatureCertificates(doc, sgNode));
  QV_CHECK_HR(kSite, _hr);
  QV_TRACE(kSite, "BuildStampChainStore() certificate chain store completed.\n");
  return out;
}
