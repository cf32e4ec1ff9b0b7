/*
 * Chooses the chain engine, certificate and CRL stores, OCSP responses and network permission for
 * validating a chain, from the valuesOnly, refsOnly and trustPoints settings of a shared record.
 * The settings are read at each call, not copied at construction. chainEngine gets its
 * intermediates from chainSourceStore and, under valuesOnly, its roots from restrictedRoots, which
 * caches its result in the record and so serves clones too.
 */
#include "ades-core/EvidencedValidation.h"

#include "support/LastErrorResult.h"
#include "support/Trace.h"

CEvidencedValidation::CEvidencedValidation(ReferencedValidationData* record, const CStoreHolder& additional,
                                           const XADES_ENDPOINT_PARA* proxyPara, DWORD flags)
    : record_(record), additional_(additional), proxyPara_(proxyPara), flags_(flags) {}

CEvidencedValidation* CEvidencedValidation::clone() const { return new CEvidencedValidation(*this); }
CEvidencedValidation* CEvidencedValidation::cloneNested() const { return clone(); }

const CStoreHolder& CEvidencedValidation::chainSourceStore() const {
  // With both flags set, only carried certificates that are also referenced qualify; without
  // valuesOnly the referenced store is used, even when refsOnly is clear.
  if (record_->valuesOnly) return record_->refsOnly ? record_->referencedCarriedStore : record_->carriedStore;
  return record_->referencedStore;
}

const CStoreHolder& CEvidencedValidation::restrictedRoots() const {
  // A null handle means not yet computed. The result depends on refsOnly and is not recomputed
  // here once set, so refsOnly, carriedStore and rootStore must be settled before the first call.
  if (!record_->restrictedRoots.handle())
    record_->restrictedRoots = ReferencedValidationData::intersectStores(
        record_->refsOnly ? record_->referencedCarriedStore : record_->carriedStore, record_->rootStore);
  return record_->restrictedRoots;
}

HCERTCHAINENGINE CEvidencedValidation::chainEngine() {
  CERT_CHAIN_ENGINE_CONFIG config{};
  HCERTSTORE source = chainSourceStore().handle();
  if (record_->trustPoints) {
    // Only the trust points (or those of them the signature carries) end a chain.
    config.cbSize = 80;
    config.hExclusiveRoot = record_->valuesOnly ? restrictedRoots().handle() : record_->rootStore.handle();
    config.cAdditionalStore = 1;
    config.rghAdditionalStore = &source;
  } else {
    // In the 64-bit layout 64 bytes stop just before hExclusiveRoot, while the other branch's 80
    // take that field in.
    config.cbSize = 64;
    config.hRestrictedRoot = record_->valuesOnly ? restrictedRoots().handle() : nullptr;
    config.hRestrictedTrust = source;
    config.hRestrictedOther = source;
  }
  HCERTCHAINENGINE engine = nullptr;
  if (!CertCreateCertificateChainEngine(&config, &engine)) {
    QV_TRACE("CEvidencedValidation::chainEngine", "Assert FAILED: SUCCEEDED(hr)\n");
    AtlThrow(LastErrorResult());
  }
  // The caller owns the returned handle and must free it with CertFreeCertificateChainEngine.
  return engine;
}

CStoreHolder CEvidencedValidation::makeCollection() const {
  constexpr char kSite[] = "CEvidencedValidation::makeCollection";
  CStoreHolder collection;
  HRESULT hr = collection.open(CERT_STORE_PROV_COLLECTION, 0, nullptr, 0, 0, nullptr);
  QV_CHECK_HR(kSite, hr);
  hr = collection.addToCollection(record_->allStore);
  QV_CHECK_HR(kSite, hr);
  hr = collection.addToCollection(additional_);
  QV_CHECK_HR(kSite, hr);
  return collection;
}

CStoreHolder CEvidencedValidation::additionalStore() {
  if (!record_->valuesOnly && !record_->refsOnly) return makeCollection();
  return chainSourceStore();
}

// Only refsOnly narrows the CRLs: with valuesOnly alone, the whole collection still serves.
CStoreHolder CEvidencedValidation::crlStore() {
  return record_->refsOnly ? record_->referencedStore : makeCollection();
}

bool CEvidencedValidation::isDownloadAllowed() { return !record_->valuesOnly && !record_->refsOnly; }
bool CEvidencedValidation::isOffline() { return record_->valuesOnly || record_->refsOnly; }
DWORD CEvidencedValidation::flags() { return flags_; }

COcspResponseList CEvidencedValidation::ocspResponsesFor(PCCERT_CONTEXT certificate, PCCERT_CONTEXT issuer) {
  COcspResponseList found;
  for (const CCachedOcspId& entry : record_->referencedOcsp)
    if (entry.clientResponse().get_SRIndexByCert(certificate, issuer) != Tessarin::PKI::OCSP::Client::kNoSingleResponse)
      found.push_back(entry.clientResponse());
  return found;
}

// A null result means no proxy parameters were supplied; prohibited download throws instead.
const XADES_ENDPOINT_PARA* CEvidencedValidation::ocspProxyPara() {
  if (!isDownloadAllowed()) {
    QV_TRACE("CEvidencedValidation::ocspProxyPara", "Proxy para must not be required when download is prohibited");
    AtlThrow(E_UNEXPECTED);
  }
  return proxyPara_;
}

ICertThumbprintList* CEvidencedValidation::thumbprintList() { return &thumbprints_; }

void CEvidencedValidation::setAdditionalStore(const CStoreHolder& store) { additional_ = store; }
