/*
 * Resolves certificate, CRL and OCSP references by a linear search over cached candidates. Each
 * search reads the hash algorithm out of the reference, asks every entry it visits for its
 * identifier under that algorithm, and stops at the first match, so list order decides between
 * equal candidates. The matching rules for CRLs and OCSP responses sit in local helpers that rely
 * on the asserts made by the public functions.
 */
#include "ades-core/FindById.h"

#include "support/LastErrorResult.h"
#include "support/Trace.h"

using Tessarin::CBlob;
using namespace Tessarin::ASN1;
using namespace Tessarin::PKI;

PCCERT_CONTEXT FindCertById(const CCachedCertIdList& list, const COtherCertID& certId, bool allowHashOnly) {
  QV_ASSERT("FindCertById", certId.get_otherCertHash().get_otherHash());
  const CAlgorithmIdentifier& alg = certId.get_otherCertHash().get_otherHash()->get_hashAlgorithm();
  for (const CCachedCertId& entry : list) {
    const COtherCertID& id = entry.otherCertId(alg);
    // Decided anew for each entry. If both sides carry an issuer-serial and these differ, the
    // entry is refused even when the hashes agree.
    const bool hashOnly = allowHashOnly && (!certId.get_issuerSerial() || !id.get_issuerSerial());
    if (!id.compare_noHashParam(certId) &&
        !(hashOnly && id.get_otherCertHash().equalsIgnoringParameters(certId.get_otherCertHash())))
      continue;
    // A match whose bytes do not decode ends the search with an exception; later entries are not
    // tried.
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                       entry.certificate().pbData(), entry.certificate().cbData());
    if (!cert) {
      const HRESULT hr = LastErrorResult();
      QV_THROW_HR("FindCertById", hr);
    }
    return cert;
  }
  return nullptr;
}

namespace {

bool CrlMatches(const CAdES::CCrlValidatedID& ref, const CAdES::CCrlValidatedID& id) {
  if (!ref.crlHash.equalsIgnoringParameters(id.crlHash)) return false;
  const CAdES::CCrlIdentifier* a = ref.get_crlIdentifier();
  const CAdES::CCrlIdentifier* b = id.get_crlIdentifier();
  // With an identifier missing on either side, the equal hash alone decides.
  if (!a || !b) return true;
  if (a->crlIssuedTime != b->crlIssuedTime) return false;
  if (!ref.ignoreName && a->crlissuer != b->crlissuer) return false;
  // Number 7 against 8 is a mismatch, but 7 against an absent number is a match.
  return !a->get_crlNumber() || !b->get_crlNumber() || *a->get_crlNumber() == *b->get_crlNumber();
}

bool SameName(const CBlob& a, const CBlob& b) {
  CERT_NAME_BLOB na{a.cbData(), const_cast<BYTE*>(a.pbData())};
  CERT_NAME_BLOB nb{b.cbData(), const_cast<BYTE*>(b.pbData())};
  return CertCompareCertificateName(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, &na, &nb) != FALSE;
}

bool OcspMatches(const CAdES::COcspResponsesID& ref, const CAdES::COcspResponsesID& id) {
  // The reference's own hash is dereferenced unchecked, so the caller must have made sure of it; a
  // candidate without a hash just fails to match.
  if (!id.get_ocspRepHash() || !id.get_ocspRepHash()->equalsIgnoringParameters(*ref.get_ocspRepHash())) return false;
  const OCSP::CResponderID& a = ref.ocspIdentifier.ocspResponderID;
  const OCSP::CResponderID& b = id.ocspIdentifier.ocspResponderID;
  if (ref.ocspIdentifier.producedAt != id.ocspIdentifier.producedAt || a.get_type() != b.get_type()) return false;
  // ignoreName has no effect here: a responder named by key must always agree.
  if (a.get_type() == OCSP::CResponderID::ByKey) return a == b;
  return ref.ignoreName || SameName(a.get_value(), b.get_value());
}

}  // namespace

PCCRL_CONTEXT FindCRLById(const CCachedCrlIdList& list, const CAdES::CCrlValidatedID& crlId) {
  QV_ASSERT("FindCRLById", crlId.crlHash.get_otherHash());
  const CAlgorithmIdentifier& alg = crlId.crlHash.get_otherHash()->get_hashAlgorithm();
  // The entry keeps its own context; the duplicate holds a separate reference that the caller can
  // free independently.
  for (const CCachedCrlId& entry : list)
    if (CrlMatches(crlId, entry.crlId(alg))) return CertDuplicateCRLContext(entry.context());
  return nullptr;
}

CBlob FindOCSPById(const CCachedOcspIdList& list, const CAdES::COcspResponsesID& ocspId) {
  QV_ASSERT("FindOCSPById", ocspId.get_ocspRepHash());
  QV_ASSERT("FindOCSPById", ocspId.get_ocspRepHash()->get_otherHash());
  const CAlgorithmIdentifier& alg = ocspId.get_ocspRepHash()->get_otherHash()->get_hashAlgorithm();
  for (const CCachedOcspId& entry : list)
    if (OcspMatches(ocspId, entry.ocspId(alg))) return entry.response();
  return CBlob();
}
