// The evidence sinks of a signing call. CInitialEvidenceImpl collects into its pool every certificate of the main
// chain and the CRLs and OCSP responses the revocation checkers accept, and shares what it receives with the later
// validations of the call (the CRL store and the stored-response list belong to the call). CInitialEvidenceProxy is
// how the call holds an impl: it owns it, its clones deliver to it, and its cloneSink makes an independent one for a
// nested validation.
#ifndef TESSARIN_ADES_CORE_INITIAL_EVIDENCE_H
#define TESSARIN_ADES_CORE_INITIAL_EVIDENCE_H

#include <string>

#include "ades-core/EvidenceSinks.h"
#include "ades-core/ValidationData.h"
#include "cades/CadesReferences.h"
#include "cades/InitialValidation.h"
#include "support/StoreHolder.h"

class CInitialEvidenceImpl : public IEvidenceSink {
 public:
  // An empty pool under hashOid; crlStore receives the accepted CRLs, responses (not owned, may be NULL) the
  // accepted OCSP responses.
  CInitialEvidenceImpl(const std::string& hashOid, const CStoreHolder& crlStore, COcspResponseList* responses);

  // An impl is always reached through a proxy: cloning it throws E_UNEXPECTED.
  CInitialEvidenceImpl* clone() const override;
  HRESULT firstElement(PCERT_CHAIN_ELEMENT element, PCERT_CHAIN_ELEMENT issuer, DWORD elementIndex,
                       DWORD chainIndex) override;
  HRESULT middleElement(PCERT_CHAIN_ELEMENT element, PCERT_CHAIN_ELEMENT issuer, DWORD elementIndex,
                        DWORD chainIndex) override;
  HRESULT lastElement(PCERT_CHAIN_ELEMENT element, DWORD elementIndex, DWORD chainIndex) override;
  HRESULT appendOcspResponse(const Tessarin::PKI::OCSP::Client::CResponse& response,
                             PCCERT_CONTEXT certificate) override;
  HRESULT appendCrl(PCCRL_CONTEXT crl, PCCERT_CONTEXT certificate) override;
  CValidationData* extractEvidencePool() override;
  void appendEvidencePool(CValidationData* pool) override;
  // A new, empty impl over the same hash algorithm, CRL store and response list.
  CInitialEvidenceImpl* cloneSink() const override;

  const CValidationData& pool() const { return pool_; }
  // The call's CRL store and stored responses that the validations of the call share.
  const CStoreHolder& crlStore() const { return crlStore_; }
  COcspResponseList* responses() const { return responses_; }

 private:
  HRESULT collect(const char* site, PCERT_CHAIN_ELEMENT element);

  CValidationData pool_;
  CStoreHolder crlStore_;
  COcspResponseList* responses_;
};

class CInitialEvidenceProxy : public CEvidenceSinkProxy {
 public:
  CInitialEvidenceProxy(const std::string& hashOid, const CStoreHolder& crlStore, COcspResponseList* responses);

  // A copy that delivers to the same impl and does not own it.
  CInitialEvidenceProxy* clone() const override;
  // A new proxy over a new, empty impl with the same hash algorithm, CRL store and response list.
  CInitialEvidenceProxy* cloneSink() const override;

  CInitialEvidenceImpl* impl() const { return impl_; }
  const std::string& hashOid() const { return hashOid_; }

 private:
  CInitialEvidenceProxy(const CInitialEvidenceProxy& other) = default;
  CInitialEvidenceProxy(CInitialEvidenceImpl* impl, const std::string& hashOid);

  CInitialEvidenceImpl* impl_;
  std::string hashOid_;
};

// One CCrlOcspRef per pool entry, in order, with copies of the entry's CRL and OCSP references.
Tessarin::PKI::CAdES::CCompleteRevocationRefs BuildCompleteRevocationRefs(const CInitialEvidenceProxy& sink);

#endif
