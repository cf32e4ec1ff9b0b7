/*
 * Takes one certificate, given by its identifier, out of two lists gathered for a chain.
 * References are compared with the identifier directly, while encoded values are first parsed and
 * then checked by their DER. Both functions stop at the first match, so a duplicate further on
 * stays, and an empty list ends in the same exception as a list without a match.
 */
#include "xades/EndCertificateRemoval.h"

#include <wincrypt.h>

#include "ades-core/CadesMsgGetSigningCertId.h"
#include "support/LastErrorResult.h"
#include "support/Trace.h"

void RemoveEndCertificateFromRefs(const Tessarin::ASN1::COtherCertID& endId,
                                  Tessarin::CDllList<Tessarin::ASN1::COtherCertID>& refs) {
  for (auto it = refs.begin(); it != refs.end(); ++it) {
    if (it->compare_noHashParam(endId)) {
      // Leaving at once keeps the loop from advancing an iterator whose element is gone.
      refs.erase(it);
      return;
    }
  }
  QV_TRACE("RemoveEndCertificateFromRefs", "Signer id is not found in collected evidence\n");
  AtlThrow(E_UNEXPECTED);
}

void RemoveEndCertificateFromCertValues(const Tessarin::ASN1::COtherCertID& endId,
                                        Tessarin::ASN1::CCertificateValues& values) {
  constexpr const char kSite[] = "RemoveEndCertificateFromCertValues";
  for (auto it = values.begin(); it != values.end(); ++it) {
    const Tessarin::CBlob& der = it->encode();
    // The context only proves that the value parses; the comparison below works on the DER, so it
    // can be freed first.
    PCCERT_CONTEXT decoded = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.pbData(),
                                                          der.cbData());
    if (!decoded) {
      const HRESULT _hr = LastErrorResult();
      QV_THROW_HR(kSite, _hr);
    }
    CertFreeCertificateContext(decoded);
    if (CheckOtherCertID(endId, der)) {
      values.erase(it);
      return;
    }
  }
  QV_TRACE(kSite, "Signer id is not found in collected certificates\n");
  AtlThrow(E_UNEXPECTED);
}
