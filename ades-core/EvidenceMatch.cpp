/*
 * Tests each certificate, CRL and OCSP response that a validation uses against a
 * ReferencedValidationData record and answers with a failure HRESULT when it is not there. The
 * three chain element methods all lead to checkCertificate, which picks a store by the record's
 * two flags; CRLs and responses are compared with the referenced ones only. With both flags off,
 * everything passes. The borrowed record pointer is the only state, so clones share the record and
 * calls do not influence each other.
 */
#include "ades-core/EvidenceMatch.h"

#include <algorithm>
#include <memory>

#include "ades-core/RevocationReferences.h"
#include "ades-core/ValidationData.h"
#include "support/LastErrorResult.h"
#include "support/Trace.h"

using Tessarin::CBlob;

namespace {

constexpr char kCheckSite[] = "CEvidenceMatch::checkCertificate";

// S_OK when store holds certificate, else the search's HRESULT; a holder without a store is E_FAIL.
HRESULT FindExisting(const CStoreHolder& store, PCCERT_CONTEXT certificate) {
  // Tested first, so that a missing store gives a fixed error and no search is made.
  if (!store.handle()) return E_FAIL;
  PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                    CERT_FIND_EXISTING, certificate, nullptr);
  if (!found) return LastErrorResult();
  // Only the fact of the match matters, so the context the search returned is released at once.
  CertFreeCertificateContext(found);
  return S_OK;
}

HRESULT Refuse(const char* site, const char* message) {
  QV_TRACE(site, "#failure# HRESULT: (0x%08x)\n", static_cast<unsigned>(CERT_E_REVOCATION_FAILURE));
  QV_TRACE(site, "%s", message);
  return CERT_E_REVOCATION_FAILURE;
}

}  // namespace

CEvidenceMatch* CEvidenceMatch::clone() const { return new CEvidenceMatch(record_); }
CEvidenceMatch* CEvidenceMatch::cloneSink() const { return new CEvidenceMatch(record_); }

HRESULT CEvidenceMatch::checkCertificate(PCCERT_CONTEXT certificate) const {
  QV_TRACE(kCheckSite, "#start#\n");
  HRESULT hr = S_OK;
  if (record_->valuesOnly || record_->refsOnly) {
    // At least one flag is set here, so the first case means valuesOnly alone and takes
    // carriedStore. Both flags take referencedCarriedStore, and refsOnly alone takes
    // referencedStore.
    const CStoreHolder& store = !record_->refsOnly  ? record_->carriedStore
                                : record_->valuesOnly ? record_->referencedCarriedStore
                                                      : record_->referencedStore;
    // A failed search gets a second chance when the certificate is the signer's, recognised by
    // issuer and serial number. With refsOnly alone that yields S_OK without a search; with
    // valuesOnly the signer is looked up in referencedCarriedStore, whose result replaces the
    // first one.
    hr = FindExisting(store, certificate);
    // The signer needs no reference of its own; with valuesOnly it must still be carried and referenced.
    if (FAILED(hr) && record_->signerCertificate &&
        CertCompareCertificate(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, certificate->pCertInfo,
                               record_->signerCertificate->pCertInfo))
      hr = record_->valuesOnly ? FindExisting(record_->referencedCarriedStore, record_->signerCertificate) : S_OK;
  }
  if (FAILED(hr)) {
    QV_TRACE(kCheckSite, "#failure# HRESULT: (0x%08x)\n", static_cast<unsigned>(hr));
    QV_TRACE(kCheckSite, "Certificate, which was used for signature verification, is not in referenced certificate values\n");
    return hr;
  }
  QV_TRACE(kCheckSite, "#success#\n");
  return S_OK;
}

HRESULT CEvidenceMatch::firstElement(PCERT_CHAIN_ELEMENT element, PCERT_CHAIN_ELEMENT, DWORD, DWORD) {
  QV_TRACE("CEvidenceMatch::firstElement", "#start#\n");
  return checkCertificate(element->pCertContext);
}

HRESULT CEvidenceMatch::middleElement(PCERT_CHAIN_ELEMENT element, PCERT_CHAIN_ELEMENT, DWORD, DWORD) {
  QV_TRACE("CEvidenceMatch::middleElement", "#start#\n");
  return checkCertificate(element->pCertContext);
}

// The end of the chain gets the same check, so a root certificate must be in the chosen store too.
HRESULT CEvidenceMatch::lastElement(PCERT_CHAIN_ELEMENT element, DWORD, DWORD) {
  QV_TRACE("CEvidenceMatch::lastElement", "#start#\n");
  return checkCertificate(element->pCertContext);
}

HRESULT CEvidenceMatch::appendCrl(PCCRL_CONTEXT crl, PCCERT_CONTEXT) {
  constexpr char kSite[] = "CEvidenceMatch::appendCrl";
  QV_TRACE(kSite, "#start#\n");
  if (!record_->valuesOnly && !record_->refsOnly) {
    QV_TRACE(kSite, "#success#\n");
    return S_OK;
  }
  // Whatever the flags, a CRL is accepted only when the signature references it.
  PCCRL_CONTEXT candidate = nullptr;
  // Passing candidate back continues the search behind it and frees it, so the loop body frees a
  // context only when it returns early.
  while ((candidate = CertFindCRLInStore(record_->referencedStore, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                         CRL_FIND_EXISTING, crl, candidate)) != nullptr) {
    // A match by the search need not mean equal bytes, so the encodings are compared as well. The
    // lengths come first, because std::equal would read past the end of a shorter candidate.
    if (candidate->cbCrlEncoded == crl->cbCrlEncoded &&
        std::equal(crl->pbCrlEncoded, crl->pbCrlEncoded + crl->cbCrlEncoded, candidate->pbCrlEncoded)) {
      CertFreeCRLContext(candidate);
      QV_TRACE(kSite, "#success#\n");
      return S_OK;
    }
  }
  return Refuse(kSite, "CRL, which was used for signature verification, is not in referenced revocation values\n");
}

HRESULT CEvidenceMatch::appendOcspResponse(const Tessarin::PKI::OCSP::Client::CResponse& response, PCCERT_CONTEXT) {
  constexpr char kSite[] = "CEvidenceMatch::appendOcspResponse";
  QV_TRACE(kSite, "#start#\n");
  if (!record_->valuesOnly && !record_->refsOnly) {
    QV_TRACE(kSite, "#success#\n");
    return S_OK;
  }
  // The record's entries hold only the basic response, so that part is taken out of the exported
  // response before comparing; the outer message would not match.
  const CBlob basic = ExctractEncodedBasicOCSPResponse(Tessarin::ExportedBytes(response));
  for (const CCachedOcspId& entry : record_->referencedOcsp)
    if (entry.response() == basic) {
      QV_TRACE(kSite, "#success#\n");
      return S_OK;
    }
  return Refuse(kSite, "OCSP response, which was used for signature verification, is not in referenced revocation values\n");
}

CValidationData* CEvidenceMatch::extractEvidencePool() {
  QV_TRACE("CEvidenceMatch::extractEvidencePool", "#start#\n");
  // Nothing is collected here, so there is no pool to hand over and callers must expect null.
  return nullptr;
}

void CEvidenceMatch::appendEvidencePool(CValidationData* pool) {
  QV_TRACE("CEvidenceMatch::appendEvidencePool", "#start#\n");
  // The call takes ownership of pool, so the unused pool is destroyed here and the caller must not
  // touch it afterwards. Null does no harm.
  delete pool;
}
