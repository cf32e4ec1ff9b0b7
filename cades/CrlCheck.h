// The CRL check: a certificate is judged by a CRL of its issuer, taken first from the validation's CRL store, then
// (unless the validation is offline) from the certificate's CRL distribution points through URL retrieval: the
// URL cache first, then the network when downloads are allowed. The CRL used goes to the evidence sink.
#ifndef TESSARIN_CADES_CRL_CHECK_H
#define TESSARIN_CADES_CRL_CHECK_H

#include <memory>

#include "cades/EvidenceSink.h"
#include "cades/InitialValidation.h"
#include "cades/RevocationChecker.h"

// A CRL context released at the end of its owner's life.
struct CrlContextFree {
  void operator()(PCCRL_CONTEXT crl) const { CertFreeCRLContext(crl); }
};
using CCrlContextPtr = std::unique_ptr<const CRL_CONTEXT, CrlContextFree>;

class CCrlCheck : public CRevocationChecker {
 public:
  // Keeps clones of initial and sink.
  CCrlCheck(const IInitialValidation& initial, const IEvidenceSink& sink);
  CCrlCheck(const CCrlCheck& other);
  CCrlCheck& operator=(const CCrlCheck&) = delete;

  CCrlCheck* clone() const override { return new CCrlCheck(*this); }
  // S_OK when a good CRL lists no entry for the element's certificate; CERT_E_REVOKED when it does;
  // CERT_E_REVOCATION_FAILURE when no usable CRL was found. Only verifyTime is used.
  HRESULT checkRevocation(PCERT_CHAIN_ELEMENT element, PCCERT_CONTEXT issuer, FILETIME verifyTime,
                          FILETIME evidenceTime) override;

 private:
  HRESULT findAndVerifyInCrl(PCCERT_CONTEXT certificate, PCCERT_CONTEXT issuer, FILETIME time, CCrlContextPtr& crl);

  std::unique_ptr<IInitialValidation> initial_;
  std::unique_ptr<IEvidenceSink> sink_;
};

// The status of certificate in one CRL at time: CERT_TRUST_IS_REVOKED when listed, 0 when the CRL is good and does
// not list it, CERT_TRUST_REVOCATION_STATUS_UNKNOWN when the CRL does not qualify (a delta CRL, no NextUpdate or a
// NextUpdate before time, not a CRL for the certificate, or not signed by issuer).
DWORD CrlStatusOfCertificate(PCCERT_CONTEXT certificate, PCCERT_CONTEXT issuer, FILETIME time, PCCRL_CONTEXT crl);

#endif
