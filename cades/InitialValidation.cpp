/*
 * Supplies a chain validation with its chain engine, its certificate and CRL stores, the stored
 * OCSP responses and the option flags. The CRL store is assembled on first demand and then cached,
 * so a direct change to the fields it is built from has no effect on a store already cached.
 * Checkers work on clones, which share one validation memory and borrow the same message, proxy
 * and response pointers; the objects behind these must outlive the clones.
 */
#include "cades/InitialValidation.h"

#include "support/LastErrorResult.h"
#include "support/Trace.h"

namespace {

// A holder sharing other's store when it holds one, else a fresh empty holder (so that a store opened later into
// one copy is not seen by the other).
CStoreHolder ShareIfHeld(const CStoreHolder& other) { return other.handle() ? other : CStoreHolder(); }

}  // namespace

ICertThumbprintList::~ICertThumbprintList() = default;
IInitialValidation::~IInitialValidation() = default;

// Copying the base shares the validation memory, so an answer learned through one clone can be
// reused by the others.
CInitialValidation::CInitialValidation(const CInitialValidation& other)
    : IInitialValidation(other),
      message(other.message),
      additional(other.additional),
      proxyPara(other.proxyPara),
      crlStoreCache(ShareIfHeld(other.crlStoreCache)),
      exclusiveRoot(ShareIfHeld(other.exclusiveRoot)),
      extraCrlStore(ShareIfHeld(other.extraCrlStore)),
      responses(other.responses),
      thumbprints(other.thumbprints),
      optionFlags(other.optionFlags) {}

CInitialValidation* CInitialValidation::clone() const { return new CInitialValidation(*this); }
// The nested copy starts with the thumbprints already under check, which lets COcspCheck notice a
// responder whose status depends on itself.
CInitialValidation* CInitialValidation::cloneNested() const { return clone(); }

HCERTCHAINENGINE CInitialValidation::chainEngine() {
  CERT_CHAIN_ENGINE_CONFIG config{};
  // cbSize tells the system how much of the structure is present. In the 64-bit layout 64 bytes
  // end just before hExclusiveRoot, so the size has to grow to 80 below for that field to be read
  // at all.
  config.cbSize = 64;
  if (exclusiveRoot.handle()) {
    config.cbSize = 80;
    config.hExclusiveRoot = exclusiveRoot.handle();
  }
  HCERTCHAINENGINE engine = nullptr;
  if (!CertCreateCertificateChainEngine(&config, &engine)) {
    QV_TRACE("CInitialValidation::chainEngine", "Assert FAILED: SUCCEEDED(hr)\n");
    AtlThrow(LastErrorResult());
  }
  return engine;
}

CStoreHolder CInitialValidation::additionalStore() { return additional; }

CStoreHolder CInitialValidation::crlStore() {
  if (!crlStoreCache.handle()) {
    CStoreHolder built = BuildCrlStore(message, additional);
    if (extraCrlStore.handle()) {
      const HRESULT hr = built.addToCollection(extraCrlStore);
      QV_CHECK_HR("CInitialValidation::crlStore", hr);
    }
    // Cached only after each step has succeeded: a throw above leaves the cache empty, and the
    // next call builds afresh.
    crlStoreCache = built;
  }
  return crlStoreCache;
}

bool CInitialValidation::isDownloadAllowed() { return true; }
bool CInitialValidation::isOffline() { return false; }
DWORD CInitialValidation::flags() { return optionFlags; }

COcspResponseList CInitialValidation::ocspResponsesFor(PCCERT_CONTEXT certificate, PCCERT_CONTEXT issuer) {
  COcspResponseList found;
  if (!responses) return found;
  for (const auto& response : *responses)
    if (response.get_SRIndexByCert(certificate, issuer) != Tessarin::PKI::OCSP::Client::kNoSingleResponse)
      found.push_back(response);
  return found;
}

const XADES_ENDPOINT_PARA* CInitialValidation::ocspProxyPara() { return proxyPara; }
ICertThumbprintList* CInitialValidation::thumbprintList() { return &thumbprints; }

void CInitialValidation::setAdditionalStore(const CStoreHolder& store) {
  // The cached CRL store was built with the previous additional store, so it is dropped and the
  // next crlStore() takes in the new one.
  crlStoreCache.reset();
  additional = store;
}

CStoreHolder BuildCrlStore(HCRYPTMSG message, const CStoreHolder& store) {
  static constexpr char kSite[] = "BuildCrlStore";
  CStoreHolder collection;
  HRESULT hr = collection.open(CERT_STORE_PROV_COLLECTION, 0, nullptr, 0, 0, nullptr);
  QV_CHECK_HR(kSite, hr);
  // The message's and the user's CA stores are optional: one that does not open is left out.
  if (message) {
    CStoreHolder messageStore;
    if (SUCCEEDED(messageStore.open(CERT_STORE_PROV_MSG, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, nullptr,
                                    CERT_STORE_READONLY_FLAG, 0, message)))
      collection.addToCollection(messageStore);
  }
  CStoreHolder caStore;
  if (SUCCEEDED(caStore.open(CERT_STORE_PROV_SYSTEM_W, 0, nullptr, CERT_SYSTEM_STORE_CURRENT_USER,
                             CERT_STORE_READONLY_FLAG, u"CA")))
    collection.addToCollection(caStore);
  hr = collection.addToCollection(store);
  QV_CHECK_HR(kSite, hr);
  return collection;
}
