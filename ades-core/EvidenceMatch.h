// CEvidenceMatch: the evidence sink of a validation against a signature's evidence. It collects nothing; it refuses
// every certificate of the chain, every CRL and every OCSP response the walk uses that is not among the data the
// signature carries or references, as the record's valuesOnly and refsOnly flags demand.
#ifndef TESSARIN_ADES_CORE_EVIDENCE_MATCH_H
#define TESSARIN_ADES_CORE_EVIDENCE_MATCH_H

#include "ades-core/ReferencedValidationData.h"
#include "cades/EvidenceSink.h"

class CEvidenceMatch : public IEvidenceSink {
 public:
  // record (borrowed) must outlive the object and its clones.
  explicit CEvidenceMatch(const ReferencedValidationData* record) : record_(record) {}

  CEvidenceMatch* clone() const override;
  HRESULT firstElement(PCERT_CHAIN_ELEMENT element, PCERT_CHAIN_ELEMENT issuer, DWORD elementIndex,
                       DWORD chainIndex) override;
  HRESULT middleElement(PCERT_CHAIN_ELEMENT element, PCERT_CHAIN_ELEMENT issuer, DWORD elementIndex,
                        DWORD chainIndex) override;
  HRESULT lastElement(PCERT_CHAIN_ELEMENT element, DWORD elementIndex, DWORD chainIndex) override;
  // CERT_E_REVOCATION_FAILURE for a response that is not referenced (compared byte for byte).
  HRESULT appendOcspResponse(const Tessarin::PKI::OCSP::Client::CResponse& response,
                             PCCERT_CONTEXT certificate) override;
  // CERT_E_REVOCATION_FAILURE for a CRL that is not referenced.
  HRESULT appendCrl(PCCRL_CONTEXT crl, PCCERT_CONTEXT certificate) override;
  CValidationData* extractEvidencePool() override;
  void appendEvidencePool(CValidationData* pool) override;
  CEvidenceMatch* cloneSink() const override;

  // S_OK when the certificate is among those the flags allow; otherwise the failed search's HRESULT
  // (CRYPT_E_NOT_FOUND when it is simply absent).
  HRESULT checkCertificate(PCCERT_CONTEXT certificate) const;

 private:
  const ReferencedValidationData* record_;
};

#endif
