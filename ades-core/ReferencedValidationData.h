// ReferencedValidationData: the evidence of one long-term signature (or of its time-stamp tokens) gathered for its
// verification: the signer, the certificates arranged by where each came from, and the referenced OCSP responses.
// Every reference of the evidence is resolved while the record is filled; one that names nothing fails the fill.
#ifndef TESSARIN_ADES_CORE_REFERENCED_VALIDATION_DATA_H
#define TESSARIN_ADES_CORE_REFERENCED_VALIDATION_DATA_H

#include <windows.h>
#include <wincrypt.h>

#include <list>
#include <memory>

#include "ades-core/CachedIds.h"
#include "cades/CadesReferences.h"
#include "cades/CertTrustPoint.h"
#include "support/StoreHolder.h"
#include "tessarin/asn1/CertificateValues.h"
#include "tessarin/asn1/OtherCertID.h"

class ReferencedValidationData {
 public:
  ReferencedValidationData() = default;
  ReferencedValidationData(const ReferencedValidationData&) = delete;
  ReferencedValidationData& operator=(const ReferencedValidationData&) = delete;
  ~ReferencedValidationData();

  // A new memory store with the certificates of a that b also holds (the contexts found in b). A holder without a
  // store is E_FAIL; an a without any certificate fails with CRYPT_E_NOT_FOUND.
  static CStoreHolder intersectStores(const CStoreHolder& a, const CStoreHolder& b);

  // Owned; NULL until the signer is identified.
  PCCERT_CONTEXT signerCertificate = nullptr;
  // The signer was identified through a signing-certificate reference: only then is it in the referenced stores.
  bool signerFromReference = false;
  // Collection of the stores the signer may come from (the KeyInfo certificate, the tokens' CMS stores).
  CStoreHolder signerStore;
  // Memory store of the certificate values.
  CStoreHolder valuesStore;
  // Collection of signerStore and valuesStore: what the signature carries.
  CStoreHolder carriedStore;
  // Memory store of the signer, every resolved certificate reference and every resolved CRL reference.
  CStoreHolder referencedStore;
  // Memory store of the signer and each resolved certificate reference that the signature also carries.
  CStoreHolder referencedCarriedStore;
  // Collection of everything available: "My", "CA", "AddressBook", signerStore, valuesStore, the extra store and
  // rootStore.
  CStoreHolder allStore;
  // The current user's "Root", or the signature policy's signer trust points when it has any.
  CStoreHolder rootStore;
  // The caller's extra store (borrowed, may be NULL).
  HCERTSTORE extraStore = nullptr;
  // The policy's signer trust points (borrowed), NULL when it has none; set, the chain engine trusts no other root.
  const CCertTrustPointList* trustPoints = nullptr;
  // The referenced OCSP responses, in the order of the references.
  CCachedOcspIdList referencedOcsp;
  // Keeps open the system stores opened for allStore (and "Root" when rootStore was replaced).
  std::list<CStoreHolder> systemStores;
  // Set by the verification: the chain must be made of carried certificates.
  BYTE valuesOnly = 0;
  // Set by the verification: certificates, CRLs and OCSP responses used must be the referenced ones.
  BYTE refsOnly = 0;
  // The roots that a carried-only chain may end in, computed on first need and then reused.
  CStoreHolder restrictedRoots;
};

// What a reader of evidence supplies to the common fill procedure besides the four collections.
class IReferencedDataReader {
 public:
  // Adds the stores the signer may come from to the record's signerStore collection.
  virtual void addSignerStores(ReferencedValidationData& record) = 0;
  // Sets the record's signerCertificate and signerFromReference, the signer being one of the candidates.
  virtual void identifySigner(ReferencedValidationData& record, const CCachedCertIdList& candidates) = 0;
  // Appends the CRL candidates that follow the CRL values.
  virtual void addCrlSources(const ReferencedValidationData& record, CCachedCrlIdList& candidates) = 0;

 protected:
  ~IReferencedDataReader() = default;
};

// Fills a new record from the evidence: builds its stores, lets the reader identify the signer, and resolves every
// certificate, CRL and OCSP reference (HRESULT_FROM_WIN32(ERROR_NOT_FOUND) for one that names nothing; an OCSP
// reference without hash is CRYPT_E_BAD_MSG). *status becomes 2 once the record exists and 4 once the signer is
// identified. Failures are thrown and leave nothing behind.
std::unique_ptr<ReferencedValidationData> FillReferencedValidationData(
    const Tessarin::ASN1::COtherCertIDList& certRefs, const Tessarin::PKI::CAdES::CCompleteRevocationRefs& revRefs,
    const Tessarin::ASN1::CCertificateValues& certValues, const Tessarin::PKI::CAdES::CRevocationValues& revValues,
    HCERTSTORE extraStore, const CCertTrustPointList* signerTrustPoints, DWORD* status,
    IReferencedDataReader& reader);

#endif
