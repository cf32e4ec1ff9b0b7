// Two plain evidence sinks: CEvidenceSinkNull collects nothing, CEvidenceSinkProxy forwards everything to a target
// sink that it owns or not.
#ifndef TESSARIN_ADES_CORE_EVIDENCE_SINKS_H
#define TESSARIN_ADES_CORE_EVIDENCE_SINKS_H

#include "cades/EvidenceSink.h"

class CEvidenceSinkNull : public IEvidenceSink {
 public:
  CEvidenceSinkNull* clone() const override { return new CEvidenceSinkNull; }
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
  CEvidenceSinkNull* cloneSink() const override { return new CEvidenceSinkNull; }
};

class CEvidenceSinkProxy : public IEvidenceSink {
 public:
  // Owns target; a NULL target throws E_INVALIDARG.
  explicit CEvidenceSinkProxy(IEvidenceSink* target);
  CEvidenceSinkProxy& operator=(const CEvidenceSinkProxy&) = delete;
  ~CEvidenceSinkProxy() override;

  // A proxy on the same target that does not own it.
  CEvidenceSinkProxy* clone() const override;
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
  // An owning proxy on the target's own cloneSink.
  IEvidenceSink* cloneSink() const override;

 protected:
  // A copy that does not own the target.
  CEvidenceSinkProxy(const CEvidenceSinkProxy& other);

 private:
  IEvidenceSink* target_;
  bool owns_;
};

#endif
