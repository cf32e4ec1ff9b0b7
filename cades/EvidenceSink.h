// Evidence sinks: chain observers that collect the certificates, CRLs and OCSP responses a validation uses, so that
// long-term signatures can reference and carry them. A sink sits on a validation queue (it sees the chain's
// elements) and the revocation checkers hand it the CRLs and OCSP responses they accept. The collected evidence is
// a pool, CValidationData (ades-core/ValidationData.h); here it is only passed around by pointer.
#ifndef TESSARIN_CADES_EVIDENCE_SINK_H
#define TESSARIN_CADES_EVIDENCE_SINK_H

#include "cades/ChainObserver.h"
#include "tessarin/ocsp/OcspClient.h"

class CValidationData;

class IEvidenceSink : public CChainObserver {
 public:
  // What a queue stores when a sink is pushed: it delivers to the same collection.
  IEvidenceSink* clone() const override = 0;
  // An OCSP response accepted for certificate.
  virtual HRESULT appendOcspResponse(const Tessarin::PKI::OCSP::Client::CResponse& response,
                                     PCCERT_CONTEXT certificate) = 0;
  // A CRL accepted for certificate.
  virtual HRESULT appendCrl(PCCRL_CONTEXT crl, PCCERT_CONTEXT certificate) = 0;
  // A new pool owned by the caller (delete it), or NULL when the sink collects nothing.
  virtual CValidationData* extractEvidencePool() = 0;
  // Takes pool over (it is destroyed here, also when this throws) and merges it into the collection; a failure to
  // merge is thrown.
  virtual void appendEvidencePool(CValidationData* pool) = 0;
  // A new, owned, independent sink for a nested validation, whose pool the caller later extracts and appends.
  virtual IEvidenceSink* cloneSink() const = 0;
};

#endif
