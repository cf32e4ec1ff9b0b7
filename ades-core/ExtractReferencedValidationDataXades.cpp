/*
 * Builds the referenced validation data of a XAdES signature. The attributes are first read from
 * the XML into the caller's lists; FillReferencedValidationData then makes the record from them,
 * with CXadesReader supplying what is particular to XAdES: the KeyInfo store, the signer's
 * identity and the source of CRLs. record is replaced only when everything has succeeded, whereas
 * the four attribute lists keep what extraction added even if the fill throws.
 */
#include "ades-core/FindById.h"
#include "ades-core/XadesReferencedData.h"
#include "cades/SignaturePolicy.h"
#include "support/LastErrorResult.h"
#include "support/Trace.h"

using Tessarin::CBlob;
using namespace Tessarin::ASN1;

namespace {

constexpr char kSite[] = "ExtractReferencedValidationDataXades";

// The signer of a XAdES signature: its KeyInfo certificate is what it carries, and its signing-certificate
// reference names it among every available certificate.
class CXadesReader : public IReferencedDataReader {
 public:
  CXadesReader(const COtherCertID& reference, PCCERT_CONTEXT keyInfoCertificate, const SignaturePolicy* policy)
      : reference_(reference), keyInfoCertificate_(keyInfoCertificate), policy_(policy) {}

  void addSignerStores(ReferencedValidationData& record) override {
    CStoreHolder keyInfo;
    HRESULT hr = keyInfo.open(CERT_STORE_PROV_MEMORY, 0, nullptr, CERT_STORE_CREATE_NEW_FLAG, 0, nullptr);
    QV_CHECK_HR(kSite, hr);
    // A signature without KeyInfo certificate leaves the store empty.
    if (keyInfoCertificate_)
      CertAddCertificateContextToStore(keyInfo, keyInfoCertificate_, CERT_STORE_ADD_ALWAYS, nullptr);
    hr = record.signerStore.addToCollection(keyInfo);
    QV_CHECK_HR(kSite, hr);
  }

  void identifySigner(ReferencedValidationData& record, const CCachedCertIdList& candidates) override {
    // A signature without signing-certificate reference (no hash) is accepted only under the caller's own policy,
    // and then fails the search below.
    const bool missing = reference_.get_otherCertHash().hashValue().cbData() == 0;
    if (missing && !(policy_ && policy_->callerPolicy)) {
      QV_TRACE(kSite, "Signer certificate reference not found\n");
      AtlThrow(CRYPT_E_NO_SIGNER);
    }
    record.signerFromReference = true;
    // True only for a reference with a hash but no issuer and serial number. It must stay false
    // for a missing reference, so that an empty hash is not accepted as the sole criterion.
    const bool allowHashOnly = !missing && !reference_.get_issuerSerial();
    PCCERT_CONTEXT signer = FindCertById(candidates, reference_, allowHashOnly);
    if (!signer) {
      QV_TRACE(kSite, "Signer certificate not found\n");
      AtlThrow(HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    }
    record.signerCertificate = signer;
  }

  void addCrlSources(const ReferencedValidationData& record, CCachedCrlIdList& candidates) override {
    // Each CertEnumCRLsInStore call frees the context passed in, so the loop needs no release of
    // its own; leaving it early would require CertFreeCRLContext.
    for (PCCRL_CONTEXT crl = nullptr; (crl = CertEnumCRLsInStore(record.allStore, crl)) != nullptr;)
      candidates.emplace_back(CBlob(crl->pbCrlEncoded, crl->cbCrlEncoded));
  }

 private:
  // Refers to the caller's object, just as the certificate and policy are borrowed pointers: all
  // three must outlive the reader.
  const COtherCertID& reference_;
  PCCERT_CONTEXT keyInfoCertificate_;
  const SignaturePolicy* policy_;
};

}  // namespace

void ExtractReferencedValidationDataXades(std::unique_ptr<ReferencedValidationData>& record,
                                          const COtherCertID& signingCertificateRef,
                                          const PCCERT_CONTEXT* keyInfoCertificate,
                                          xmlNodePtr unsignedSignatureProperties, const CXmlNodeList& certRefElements,
                                          const CXmlNodeList& revRefElements, const CXmlNodeList& certValueElements,
                                          const CXmlNodeList& revValueElements, DWORD* status, HCERTSTORE extraStore,
                                          const SignaturePolicy* policy, COtherCertIDList& certRefs,
                                          Tessarin::PKI::CAdES::CCompleteRevocationRefs& revRefs,
                                          CCertificateValues& certValues,
                                          Tessarin::PKI::CAdES::CRevocationValues& revValues) {
  QV_TRACE(kSite, "ExtractReferencedValidationDataXades() extracting referenced validation data...\n");
  // keyInfoCertificate itself must not be null, but the context it points to may be:
  // addSignerStores then adds an empty store.
  QV_ASSERT(kSite, status && keyInfoCertificate);
  *status = 1;
  ExtractAttributesXades(unsignedSignatureProperties, certRefElements, revRefElements, certValueElements,
                         revValueElements, certRefs, revRefs, certValues, revValues);
  CXadesReader reader(signingCertificateRef, *keyInfoCertificate, policy);
  // Without a policy there are no signer trust points to pass, hence the null pointer.
  std::unique_ptr<ReferencedValidationData> filled = FillReferencedValidationData(
      certRefs, revRefs, certValues, revValues, extraStore, policy ? &policy->signerTrustPoints : nullptr, status,
      reader);
  QV_TRACE(kSite, "ExtractReferencedValidationDataXades() referenced validation data extracted.\n");
  record = std::move(filled);
}
