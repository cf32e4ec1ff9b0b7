// CEvidencedValidation: the initial validation of a chain that must be validated against the evidence a signature
// carries and references (a ReferencedValidationData) rather than against what the machine and the network offer.
// The record's two flags decide: valuesOnly, the chain is made of carried certificates; refsOnly, certificates,
// CRLs and OCSP responses are the referenced ones. With neither it is an on-line validation over every store.
#ifndef TESSARIN_ADES_CORE_EVIDENCED_VALIDATION_H
#define TESSARIN_ADES_CORE_EVIDENCED_VALIDATION_H

#include "ades-core/ReferencedValidationData.h"
#include "cades/InitialValidation.h"

class CEvidencedValidation : public IInitialValidation {
 public:
  // record (borrowed) must outlive the object and its clones; proxyPara (borrowed) may be NULL.
  CEvidencedValidation(ReferencedValidationData* record, const CStoreHolder& additional,
                       const XADES_ENDPOINT_PARA* proxyPara, DWORD flags);
  CEvidencedValidation(const CEvidencedValidation& other) = default;
  CEvidencedValidation& operator=(const CEvidencedValidation&) = delete;

  CEvidencedValidation* clone() const override;
  HCERTCHAINENGINE chainEngine() override;
  CStoreHolder additionalStore() override;
  CStoreHolder crlStore() override;
  bool isDownloadAllowed() override;
  bool isOffline() override;
  DWORD flags() override;
  // Copies of the referenced responses that answer for certificate issued by issuer, whatever the flags.
  COcspResponseList ocspResponsesFor(PCCERT_CONTEXT certificate, PCCERT_CONTEXT issuer) override;
  // E_UNEXPECTED when going on line is not allowed.
  const XADES_ENDPOINT_PARA* ocspProxyPara() override;
  ICertThumbprintList* thumbprintList() override;
  void setAdditionalStore(const CStoreHolder& store) override;
  CEvidencedValidation* cloneNested() const override;

  // A new collection of the record's allStore and the additional store.
  CStoreHolder makeCollection() const;

 private:
  // The store the chain's other certificates come from under the flags.
  const CStoreHolder& chainSourceStore() const;
  // The carried (or carried and referenced) certificates that are also roots, computed once per record.
  const CStoreHolder& restrictedRoots() const;

  ReferencedValidationData* record_;
  CStoreHolder additional_;
  const XADES_ENDPOINT_PARA* proxyPara_;
  CCertThumbprintList thumbprints_;
  DWORD flags_;
};

#endif
