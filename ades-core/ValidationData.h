// CValidationData: the evidence pool of a validation. It holds, in the order first collected, one entry per
// certificate (its identifier and the CRL and OCSP references attached to it), the certificate values, the CRL
// values and the OCSP values (BasicOCSPResponse DER without certificates), every identifier and reference hash made
// under one hash algorithm. Certificates are the same when their identifiers are equal; values when their bytes are.
#ifndef TESSARIN_ADES_CORE_VALIDATION_DATA_H
#define TESSARIN_ADES_CORE_VALIDATION_DATA_H

#include <windows.h>
#include <wincrypt.h>

#include <string>

#include "cades/CadesReferences.h"
#include "tessarin/asn1/CertificateValues.h"
#include "tessarin/asn1/OtherCertID.h"
#include "tessarin/base/Blob.h"
#include "tessarin/base/DllList.h"
#include "tessarin/base/OwnedCopy.h"
#include "tessarin/ocsp/OcspClient.h"

// The evidence of one certificate: its identifier and the references attached last (either may be absent).
struct CCertEvidenceEntry {
  Tessarin::ASN1::COtherCertID id;
  Tessarin::COwnedCopy<Tessarin::PKI::CAdES::CCRLListID> crlRefs;
  Tessarin::COwnedCopy<Tessarin::PKI::CAdES::COcspListID> ocspRefs;
};

class CValidationData {
 public:
  explicit CValidationData(const std::string& hashOid) : hashOid_(hashOid) {}

  // Collects a certificate: an entry and its value, unless an entry has its identifier. A NULL certificate or
  // empty DER throws E_INVALIDARG.
  void addCertificate(PCCERT_CONTEXT pCert);
  void addCertificate(const Tessarin::CBlob& cert);
  // A CRL accepted for a certificate: its reference replaces the certificate's references, its DER joins the CRL
  // values unless held.
  void addRevocationEvidence(PCCRL_CONTEXT pCrl, PCCERT_CONTEXT pCert);
  // A successful OCSP response accepted for a certificate: the reference of its BasicOCSPResponse without
  // certificates replaces the certificate's references, and those bytes join the OCSP values unless held.
  void addRevocationEvidence(const Tessarin::PKI::OCSP::Client::CResponse& ocspResponse, PCCERT_CONTEXT pCert);
  // The certificate's references become copies of crlRefs and ocspRefs (NULL: none); a certificate without an
  // entry gets a new one (its value is not added).
  void attachRevocationRefs(PCCERT_CONTEXT pCert, const Tessarin::PKI::CAdES::CCRLListID* crlRefs,
                            const Tessarin::PKI::CAdES::COcspListID* ocspRefs);
  // Merges other: new entries with their references, then the values this pool lacks. A pool under another hash
  // algorithm throws E_UNEXPECTED and changes nothing.
  void append(const CValidationData& other);

  const Tessarin::CDllList<CCertEvidenceEntry>& entries() const { return entries_; }
  const Tessarin::ASN1::CCertificateValues& certificateValues() const { return certificateValues_; }
  const Tessarin::CBlobList& crlValues() const { return crlValues_; }
  const Tessarin::CBlobList& ocspValues() const { return ocspValues_; }
  const std::string& hashOid() const { return hashOid_; }

 private:
  Tessarin::ASN1::COtherCertID identify(const Tessarin::CBlob& cert) const;
  CCertEvidenceEntry* find(const Tessarin::ASN1::COtherCertID& id);

  Tessarin::CDllList<CCertEvidenceEntry> entries_;
  Tessarin::ASN1::CCertificateValues certificateValues_;
  Tessarin::CBlobList crlValues_;
  Tessarin::CBlobList ocspValues_;
  std::string hashOid_;
};

#endif
