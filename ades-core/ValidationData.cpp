#include "ades-core/ValidationData.h"

#include <vector>

#include "ades-core/CadesMsgGetSigningCertId.h"
#include "ades-core/CrlRef.h"
#include "ades-core/RevocationReferences.h"
#include "support/Trace.h"

using Tessarin::CBlob;
using Tessarin::PKI::CAdES::CCRLListID;
using Tessarin::PKI::CAdES::COcspListID;

namespace {

CBlob CertificateDer(PCCERT_CONTEXT cert) { return CBlob(cert->pbCertEncoded, cert->cbCertEncoded); }


}  // namespace

Tessarin::ASN1::COtherCertID CValidationData::identify(const CBlob& cert) const {
  Tessarin::ASN1::COtherCertID id;
  GetOtherCertID(id, cert, Tessarin::ASN1::CAlgorithmIdentifier(hashOid_.c_str()), true);
  return id;
}

CCertEvidenceEntry* CValidationData::find(const Tessarin::ASN1::COtherCertID& id) {
  for (CCertEvidenceEntry& entry : entries_)
    if (entry.id == id) return &entry;
  return nullptr;
}

void CValidationData::addCertificate(PCCERT_CONTEXT pCert) {
  QV_ASSERT("CValidationData::addCertificate", pCert);
  addCertificate(CertificateDer(pCert));
}

void CValidationData::addCertificate(const CBlob& cert) {
  QV_ASSERT("CValidationData::addCertificate", cert.pbData() && cert.cbData());
  Tessarin::ASN1::COtherCertID id = identify(cert);
  if (find(id)) return;
  Tessarin::ASN1::CCertificateValue value(cert);
  entries_.push_back(CCertEvidenceEntry{std::move(id), {}, {}});
  certificateValues_.push_back(value);
}

void CValidationData::attachRevocationRefs(PCCERT_CONTEXT pCert, const CCRLListID* crlRefs,
                                           const COcspListID* ocspRefs) {
  QV_ASSERT("CValidationData::attachRevocationRefs", pCert);
  Tessarin::ASN1::COtherCertID id = identify(CertificateDer(pCert));
  CCertEvidenceEntry* entry = find(id);
  if (!entry) {
    entries_.push_back(CCertEvidenceEntry{std::move(id), {}, {}});
    entry = &entries_.back();
  }
  entry->crlRefs.put(crlRefs);
  entry->ocspRefs.put(ocspRefs);
}

void CValidationData::addRevocationEvidence(PCCRL_CONTEXT pCrl, PCCERT_CONTEXT pCert) {
  static constexpr char kSite[] = "CValidationData::addRevocationEvidence";
  QV_ASSERT(kSite, pCrl);
  QV_ASSERT(kSite, pCert);
  CCRLListID refs;
  refs.push_back(BuildCrlRef(pCrl, hashOid_));
  attachRevocationRefs(pCert, &refs, nullptr);
  AppendUniqueBlobs(std::vector<CBlob>{CBlob(pCrl->pbCrlEncoded, pCrl->cbCrlEncoded)}, crlValues_);
}

void CValidationData::addRevocationEvidence(const Tessarin::PKI::OCSP::Client::CResponse& ocspResponse,
                                            PCCERT_CONTEXT pCert) {
  static constexpr char kSite[] = "CValidationData::addRevocationEvidence";
  QV_ASSERT(kSite, pCert);
  QV_ASSERT(kSite, Tessarin::PKI::OCSP::ResponseStatus_successful == ocspResponse.get_Status());
  // The reference and the value are made over the same re-encoded bytes, without the response's certificates.
  Tessarin::PKI::OCSP::CBasicResponse basic;
  basic.decode(ExctractEncodedBasicOCSPResponse(Tessarin::ExportedBytes(ocspResponse)));
  basic.put_certs(nullptr);
  const CBlob stored = basic.encode();
  COcspListID refs;
  refs.push_back(BuildOcspRef(stored, hashOid_));
  attachRevocationRefs(pCert, nullptr, &refs);
  AppendUniqueBlobs(std::vector<CBlob>{stored}, ocspValues_);
}

void CValidationData::append(const CValidationData& other) {
  if (other.hashOid_ != hashOid_) {
    QV_TRACE("CValidationData::append", "Validation data incompatible: different hash algorithms");
    AtlThrow(E_UNEXPECTED);
  }
  for (const CCertEvidenceEntry& entry : other.entries_)
    if (!find(entry.id)) entries_.push_back(entry);
  AppendUniqueBlobs(other.certificateValues_, certificateValues_);
  AppendUniqueBlobs(other.crlValues_, crlValues_);
  AppendUniqueBlobs(other.ocspValues_, ocspValues_);
}
