/*
 * Gathers the evidence that a chain validation reports through its callbacks. The three element
 * callbacks end in collect, which feeds the pool; the revocation callbacks feed the pool and also
 * the CRL store or response list shared across the call. A proxy hands its impl to the base class
 * and keeps a typed pointer to it, so clones add to one pool while cloneSink starts an empty one
 * over the same shared store and list. The finished pool is then turned into revocation
 * references.
 */
#include "ades-core/InitialEvidence.h"

#include <memory>

#include "support/LastErrorResult.h"
#include "support/Trace.h"

// The response list is kept as a bare pointer, so it must outlive this impl and each impl made
// from it by cloneSink.
CInitialEvidenceImpl::CInitialEvidenceImpl(const std::string& hashOid, const CStoreHolder& crlStore,
                                           COcspResponseList* responses)
    : pool_(hashOid), crlStore_(crlStore), responses_(responses) {}

CInitialEvidenceImpl* CInitialEvidenceImpl::clone() const {
  QV_TRACE("CInitialEvidenceImpl::clone", "Should never be called");
  AtlThrow(E_UNEXPECTED);
}

HRESULT CInitialEvidenceImpl::collect(const char* site, PCERT_CHAIN_ELEMENT element) {
  QV_TRACE(site, "#start#\n");
  // A null element still reaches the pool, as a null certificate.
  pool_.addCertificate(element ? element->pCertContext : nullptr);
  QV_TRACE(site, "#success#\n");
  return S_OK;
}

HRESULT CInitialEvidenceImpl::firstElement(PCERT_CHAIN_ELEMENT element, PCERT_CHAIN_ELEMENT, DWORD, DWORD) {
  return collect("CInitialEvidenceImpl::firstElement", element);
}

HRESULT CInitialEvidenceImpl::middleElement(PCERT_CHAIN_ELEMENT element, PCERT_CHAIN_ELEMENT, DWORD, DWORD) {
  return collect("CInitialEvidenceImpl::middleElement", element);
}

HRESULT CInitialEvidenceImpl::lastElement(PCERT_CHAIN_ELEMENT element, DWORD, DWORD) {
  return collect("CInitialEvidenceImpl::lastElement", element);
}

HRESULT CInitialEvidenceImpl::appendOcspResponse(const Tessarin::PKI::OCSP::Client::CResponse& response,
                                                 PCCERT_CONTEXT certificate) {
  static constexpr char kSite[] = "CInitialEvidenceImpl::appendOcspResponse";
  QV_TRACE(kSite, "#start#\n");
  pool_.addRevocationEvidence(response, certificate);
  // Later validations of the call find it among the stored responses.
  if (responses_) responses_->push_back(response);
  QV_TRACE(kSite, "#success#\n");
  return S_OK;
}

HRESULT CInitialEvidenceImpl::appendCrl(PCCRL_CONTEXT crl, PCCERT_CONTEXT certificate) {
  static constexpr char kSite[] = "CInitialEvidenceImpl::appendCrl";
  QV_TRACE(kSite, "#start#\n");
  // The pool takes the CRL before the store does, so a failure in the store step does not undo the
  // pool's entry.
  pool_.addRevocationEvidence(crl, certificate);
  HRESULT _hr = S_OK;
  if (!crlStore_.handle())
    _hr = E_FAIL;
  else if (!CertAddCRLContextToStore(crlStore_, crl, CERT_STORE_ADD_ALWAYS, nullptr))
    _hr = LastErrorResult();
  QV_CHECK_HR(kSite, _hr);
  QV_TRACE(kSite, "#success#\n");
  return S_OK;
}

CValidationData* CInitialEvidenceImpl::extractEvidencePool() {
  QV_TRACE("CInitialEvidenceImpl::extractEvidencePool", "#start#\n");
  // Despite the name, the pool is not emptied: the result is a heap copy that the caller must
  // delete, and later callbacks do not change it.
  return new CValidationData(pool_);
}

void CInitialEvidenceImpl::appendEvidencePool(CValidationData* pool) {
  static constexpr char kSite[] = "CInitialEvidenceImpl::appendEvidencePool";
  QV_TRACE(kSite, "#start#\n");
  // Ownership is taken before anything else, so the argument is deleted even when append throws. A
  // null pool adds nothing.
  std::unique_ptr<CValidationData> owned(pool);
  if (owned) pool_.append(*owned);
  QV_TRACE(kSite, "#success#\n");
}

CInitialEvidenceImpl* CInitialEvidenceImpl::cloneSink() const {
  QV_TRACE("CInitialEvidenceImpl::cloneSink", "#start#\n");
  return new CInitialEvidenceImpl(pool_.hashOid(), crlStore_, responses_);
}

CInitialEvidenceProxy::CInitialEvidenceProxy(const std::string& hashOid, const CStoreHolder& crlStore,
                                             COcspResponseList* responses)
    : CInitialEvidenceProxy(new CInitialEvidenceImpl(hashOid, crlStore, responses), hashOid) {}

CInitialEvidenceProxy::CInitialEvidenceProxy(CInitialEvidenceImpl* impl, const std::string& hashOid)
    : CEvidenceSinkProxy(impl), impl_(impl), hashOid_(hashOid) {}

// The copy shares impl_ without owning it, so it is usable only as long as the proxy that owns the
// impl exists.
CInitialEvidenceProxy* CInitialEvidenceProxy::clone() const { return new CInitialEvidenceProxy(*this); }

CInitialEvidenceProxy* CInitialEvidenceProxy::cloneSink() const {
  QV_TRACE("CInitialEvidenceProxy::cloneSink", "#start#\n");
  return new CInitialEvidenceProxy(impl_->cloneSink(), hashOid_);
}

Tessarin::PKI::CAdES::CCompleteRevocationRefs BuildCompleteRevocationRefs(const CInitialEvidenceProxy& sink) {
  Tessarin::PKI::CAdES::CCompleteRevocationRefs refs;
  // An entry without CRL or OCSP references still yields an element, which keeps positions
  // aligned: three pool entries give three elements even if the second has no evidence.
  for (const CCertEvidenceEntry& entry : sink.impl()->pool().entries()) {
    Tessarin::PKI::CAdES::CCrlOcspRef ref;
    ref.put_crlids(entry.crlRefs.get());
    ref.put_ocspids(entry.ocspRefs.get());
    refs.push_back(ref);
  }
  return refs;
}
