/*
 * Builds the record against which a long-term signature is verified, and offers the intersection
 * of two stores. The fill first arranges certificates into stores by origin, with collections
 * layered over them, then lists everything in allStore as candidates. The reader picks the signer
 * from these, after which certificate references and then CRL and OCSP references are resolved
 * through the FindById searches. The order matters: referencedCarriedStore is filled by looking
 * into carriedStore, which must be complete by then. The record owns its stores, and an exception
 * at any step destroys it.
 */
#include "ades-core/ReferencedValidationData.h"

#include <algorithm>

#include "ades-core/FindById.h"
#include "support/LastErrorResult.h"
#include "support/Trace.h"

using Tessarin::CBlob;
using namespace Tessarin::ASN1;
using namespace Tessarin::PKI::CAdES;

namespace {

constexpr char kFillSite[] = "FillReferencedValidationData";
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

// A store operation of the record's construction that must succeed.
void CheckStore(HRESULT hr) {
  if (SUCCEEDED(hr)) return;
  QV_TRACE(kFillSite, "Assert FAILED: SUCCEEDED(hr)\n");
  AtlThrow(hr);
}

HRESULT OpenMemoryStore(CStoreHolder& holder) {
  return holder.open(CERT_STORE_PROV_MEMORY, 0, nullptr, CERT_STORE_CREATE_NEW_FLAG, 0, nullptr);
}

HRESULT OpenCollectionStore(CStoreHolder& holder) {
  return holder.open(CERT_STORE_PROV_COLLECTION, 0, nullptr, 0, 0, nullptr);
}

// Opened read-only, so the record cannot alter the user's own stores.
HRESULT OpenUserSystemStore(CStoreHolder& holder, const char16_t* name) {
  return holder.open(CERT_STORE_PROV_SYSTEM_W, 0, nullptr, CERT_STORE_READONLY_FLAG | CERT_STORE_SHARE_CONTEXT_FLAG,
                     CERT_SYSTEM_STORE_CURRENT_USER, name);
}

// Whether the store holds the certificate. A failed search other than "not found" is thrown.
bool StoreHolds(HCERTSTORE store, PCCERT_CONTEXT certificate) {
  PCCERT_CONTEXT found = CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_EXISTING, certificate, nullptr);
  if (found) {
    CertFreeCertificateContext(found);
    return true;
  }
  const HRESULT hr = LastErrorResult();
  // Absence is an ordinary answer here, so only this code becomes false.
  if (hr == CRYPT_E_NOT_FOUND) return false;
  QV_THROW_HR(kFillSite, hr);
}

// Adding without a duplicate check means a certificate named by two references is stored twice
// instead of failing with CRYPT_E_EXISTS.
void AddAlways(HCERTSTORE store, PCCERT_CONTEXT certificate) {
  if (CertAddCertificateContextToStore(store, certificate, CERT_STORE_ADD_ALWAYS, nullptr)) return;
  const HRESULT hr = LastErrorResult();
  QV_THROW_HR(kFillSite, hr);
}

// A referenced certificate goes into referencedStore, and into referencedCarriedStore when the signature carries it.
void AddReferenced(ReferencedValidationData& record, PCCERT_CONTEXT certificate) {
  AddAlways(record.referencedStore, certificate);
  if (StoreHolds(record.carriedStore, certificate)) AddAlways(record.referencedCarriedStore, certificate);
}

// The bare SHA-1 form of a hash becomes the algorithm-and-value form under "1.3.14.3.2.26".
void NormaliseSha1(COtherHash& hash) {
  // A hash already in the algorithm-and-value form is left as it is. The searches need that form
  // because they read the algorithm from it.
  if (const CBlob* sha1 = hash.get_sha1Hash()) hash.put_otherHash(COtherHashAlgAndValue(*sha1, CAlgorithmIdentifier(kOidSha1)));
}

void BuildStores(ReferencedValidationData& record, const CCertificateValues& certValues, HCERTSTORE extraStore,
                 const CCertTrustPointList* signerTrustPoints, IReferencedDataReader& reader) {
  CheckStore(OpenMemoryStore(record.valuesStore));
  for (const CCertificateValue& value : certValues) {
    const CBlob& der = value.encode();
    PCCERT_CONTEXT cert = CertCreateCertificateContext(kEncoding, der.pbData(), der.cbData());
    if (!cert) CheckStore(LastErrorResult());
    // A certificate listed twice among the values is refused the second time with CRYPT_E_EXISTS,
    // which is accepted below, so it is stored once. The error is read before the context is
    // freed, since a later API call may overwrite it.
    const BOOL added = CertAddCertificateContextToStore(record.valuesStore, cert, CERT_STORE_ADD_NEW, nullptr);
    const HRESULT hr = added ? S_OK : LastErrorResult();
    CertFreeCertificateContext(cert);
    if (hr != CRYPT_E_EXISTS) CheckStore(hr);
  }

  CheckStore(OpenCollectionStore(record.signerStore));
  // The reader is called while valuesStore is already filled but carriedStore and allStore are not
  // yet open, so it can rely only on the former and on signerStore.
  reader.addSignerStores(record);
  CheckStore(OpenCollectionStore(record.carriedStore));
  CheckStore(record.carriedStore.addToCollection(record.signerStore));
  CheckStore(record.carriedStore.addToCollection(record.valuesStore));

  CheckStore(OpenCollectionStore(record.allStore));
  for (const char16_t* name : {u"My", u"CA", u"AddressBook"}) {
    CStoreHolder store;
    if (FAILED(OpenUserSystemStore(store, name))) continue;  // a store that does not open is left out
    record.allStore.addToCollection(store);
    record.systemStores.push_back(store);
  }
  CheckStore(record.allStore.addToCollection(record.signerStore));
  CheckStore(record.allStore.addToCollection(record.valuesStore));
  if (extraStore) {
    CStoreHolder extra;
    CheckStore(extra.attach(extraStore));
    CheckStore(record.allStore.addToCollection(extra));
    record.extraStore = extraStore;
  }

  // Unlike the three stores above, "Root" must open or the fill fails.
  CheckStore(OpenUserSystemStore(record.rootStore, u"Root"));
  record.allStore.addToCollection(record.rootStore);
  // An empty list counts as no list: trustPoints stays null and "Root" remains the root store.
  if (signerTrustPoints && !signerTrustPoints->empty()) {
    record.trustPoints = signerTrustPoints;
    // "Root" is already a member of allStore, so its holder is parked here to stay open. rootStore
    // then gets a fresh holder for the policy's points. Certificates from "Root" thus remain
    // available as candidates without being in rootStore.
    record.systemStores.push_back(record.rootStore);
    record.rootStore = CStoreHolder();
    CheckStore(OpenMemoryStore(record.rootStore));
    for (const CCertTrustPoint& point : *signerTrustPoints)
      CertAddCertificateContextToStore(record.rootStore, point.certificate(), CERT_STORE_ADD_NEW, nullptr);
    record.allStore.addToCollection(record.rootStore);
  }
}

void ResolveCertificateRefs(ReferencedValidationData& record, const COtherCertIDList& certRefs,
                            const CCachedCertIdList& candidates) {
  for (const COtherCertID& ref : certRefs) {
    // Normalisation works on a copy, so the signature's own reference list keeps its original
    // form.
    COtherCertID copy = ref;
    COtherHash hash = copy.get_otherCertHash();
    NormaliseSha1(hash);
    copy.put_otherCertHash(hash);
    // Matching by hash alone is allowed only when the reference has no issuer-serial; one that has
    // it must match in full.
    PCCERT_CONTEXT found = FindCertById(candidates, copy, copy.get_issuerSerial() == nullptr);
    if (!found) {
      QV_TRACE(kFillSite, "Certificate from certRefs not found\n");
      AtlThrow(kNotFound);
    }
    // The context is a raw handle, so it has to be freed by hand on the throwing path too.
    try {
      AddReferenced(record, found);
    } catch (...) {
      CertFreeCertificateContext(found);
      throw;
    }
    CertFreeCertificateContext(found);
  }
}

// A list that is present but empty counts as no reference.
bool HasCrlReferences(const CCompleteRevocationRefs& revRefs) {
  return std::any_of(revRefs.begin(), revRefs.end(), [](const CCrlOcspRef& entry) {
    const CCRLListID* crlIds = entry.get_crlids();
    return crlIds && crlIds->begin() != crlIds->end();
  });
}

void ResolveRevocationRefs(ReferencedValidationData& record, const CCompleteRevocationRefs& revRefs,
                           const CCachedCrlIdList& crls, const CCachedOcspIdList& ocsps) {
  for (const CCrlOcspRef& entry : revRefs) {
    if (const CCRLListID* crlIds = entry.get_crlids())
      for (const CCrlValidatedID& ref : *crlIds) {
        CCrlValidatedID copy = ref;
        NormaliseSha1(copy.crlHash);
        PCCRL_CONTEXT found = FindCRLById(crls, copy);
        if (!found) {
          QV_TRACE(kFillSite, "CRL from revRefs not found in revVals\n");
          AtlThrow(kNotFound);
        }
        // CRLs go into referencedStore only; referencedCarriedStore receives certificates alone.
        // The error is again read before the context is freed.
        const BOOL added = CertAddCRLContextToStore(record.referencedStore, found, CERT_STORE_ADD_ALWAYS, nullptr);
        const HRESULT _hr = added ? S_OK : LastErrorResult();
        CertFreeCRLContext(found);
        QV_CHECK_HR(kFillSite, _hr);
      }
    if (const COcspListID* ocspIds = entry.get_ocspids())
      for (const COcspResponsesID& ref : *ocspIds) {
        // This check must come before the hash is dereferenced below, and it gives a missing hash
        // its own error code, distinct from a response that is not found.
        if (!ref.get_ocspRepHash()) {
          QV_TRACE(kFillSite, "OCSP response from revRefs does not contains ocspRepHash field\n");
          AtlThrow(CRYPT_E_BAD_MSG);
        }
        COcspResponsesID copy = ref;
        COtherHash hash = *copy.get_ocspRepHash();
        NormaliseSha1(hash);
        copy.put_ocspRepHash(&hash);
        const CBlob found = FindOCSPById(ocsps, copy);
        // FindOCSPById reports no match as an empty blob, not by an exception.
        if (found.cbData() == 0) {
          QV_TRACE(kFillSite, "OCSP response from revRefs not found in revVals\n");
          AtlThrow(kNotFound);
        }
        record.referencedOcsp.emplace_back(found);
      }
  }
}

}  // namespace

// The collections allStore and carriedStore are released before valuesStore and signerStore, their
// members. extraStore and trustPoints are borrowed and so left alone. The signer may still be
// null, which CertFreeCertificateContext accepts.
ReferencedValidationData::~ReferencedValidationData() {
  restrictedRoots.reset();
  systemStores.clear();
  referencedOcsp.clear();
  for (CStoreHolder* store : {&rootStore, &allStore, &referencedCarriedStore, &referencedStore, &carriedStore,
                              &valuesStore, &signerStore})
    store->reset();
  CertFreeCertificateContext(signerCertificate);
}

CStoreHolder ReferencedValidationData::intersectStores(const CStoreHolder& a, const CStoreHolder& b) {
  constexpr char kSite[] = "ReferencedValidationData::intersectStores";
  if (!a.handle() || !b.handle()) AtlThrow(E_FAIL);
  CStoreHolder result;
  HRESULT hr = OpenMemoryStore(result);
  QV_CHECK_HR(kSite, hr);
  PCCERT_CONTEXT cert = nullptr;
  bool any = false;
  // Each enumeration call frees the context passed to it, so continue needs no cleanup, while both
  // throws inside the loop must free cert themselves.
  while ((cert = CertEnumCertificatesInStore(a, cert)) != nullptr) {
    any = true;
    PCCERT_CONTEXT found = CertFindCertificateInStore(b, kEncoding, 0, CERT_FIND_EXISTING, cert, nullptr);
    if (!found) {
      hr = LastErrorResult();
      if (hr == CRYPT_E_NOT_FOUND) continue;
      CertFreeCertificateContext(cert);
      QV_THROW_HR(kSite, hr);
    }
    const BOOL added = CertAddCertificateContextToStore(result, found, CERT_STORE_ADD_ALWAYS, nullptr);
    const HRESULT _hr = added ? S_OK : LastErrorResult();
    CertFreeCertificateContext(found);
    if (FAILED(_hr)) {
      CertFreeCertificateContext(cert);
      QV_THROW_HR(kSite, _hr);
    }
  }
  // The enumeration ends with "not found"; before any certificate that means a holds none, which fails the call.
  hr = LastErrorResult();
  // If a holds two certificates and b neither, the result is an empty store and no error, because
  // any was set.
  if (hr != CRYPT_E_NOT_FOUND || !any) QV_THROW_HR(kSite, hr);
  return result;
}

// status must not be null. Its value tells the caller how far a failed fill came: 2 means that the
// stores or the signer failed, 4 that a later step did.
std::unique_ptr<ReferencedValidationData> FillReferencedValidationData(
    const COtherCertIDList& certRefs, const CCompleteRevocationRefs& revRefs, const CCertificateValues& certValues,
    const CRevocationValues& revValues, HCERTSTORE extraStore, const CCertTrustPointList* signerTrustPoints,
    DWORD* status, IReferencedDataReader& reader) {
  *status = 2;
  auto record = std::make_unique<ReferencedValidationData>();
  BuildStores(*record, certValues, extraStore, signerTrustPoints, reader);

  CCachedCertIdList certCandidates;
  // The list is a snapshot of allStore, taken once the stores are complete. A certificate present
  // in several member stores may appear more than once, which does no harm as the searches stop at
  // the first match.
  for (PCCERT_CONTEXT cert = nullptr; (cert = CertEnumCertificatesInStore(record->allStore, cert)) != nullptr;)
    certCandidates.emplace_back(CBlob(cert->pbCertEncoded, cert->cbCertEncoded));

  reader.identifySigner(*record, certCandidates);
  *status = 4;

  CheckStore(OpenMemoryStore(record->referencedStore));
  CheckStore(OpenMemoryStore(record->referencedCarriedStore));
  // Must follow identifySigner, which sets both fields. A signer found by other means stays out of
  // the referenced stores unless a certificate reference names it.
  if (record->signerFromReference && record->signerCertificate) AddReferenced(*record, record->signerCertificate);
  ResolveCertificateRefs(*record, certRefs, certCandidates);

  // CRL values are listed before the reader's CRLs, so a carried one wins when both match.
  CCachedCrlIdList crlCandidates;
  if (const Tessarin::CBlobList* crls = revValues.get_crlVals())
    BuildCachedCrlIdList(crls->begin(), crls->end(), crlCandidates);
  // The reader's CRLs are already decoded contexts, so copying them cannot fail: without a CRL reference to resolve
  // they would be copied for nothing.
  if (HasCrlReferences(revRefs)) reader.addCrlSources(*record, crlCandidates);
  // OCSP candidates come from the revocation values alone; the reader has no way to add any.
  CCachedOcspIdList ocspCandidates;
  if (const Tessarin::CBlobList* ocsps = revValues.get_ocspVals())
    for (const CBlob& der : *ocsps) ocspCandidates.emplace_back(der);

  ResolveRevocationRefs(*record, revRefs, crlCandidates, ocspCandidates);
  return record;
}
