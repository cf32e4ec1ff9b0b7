#include "cades/CrlCheck.h"

#include <string>
#include <vector>

#include "cades/RevocationSettings.h"
#include "support/LastErrorResult.h"
#include "support/Trace.h"
#include "tessarin/base/DateTime.h"

namespace {

constexpr char kDeltaCrlIndicator[] = "2.5.29.27";
// Initial-validation flag: legacy CRL retrieval, without reading the setting.
constexpr DWORD kLegacyCrlRetrieveFlag = 0x8;
constexpr DWORD kStatusGood = 0;

HRESULT Failure(const char* site, HRESULT hr, const char* message) {
  QV_TRACE(site, "#failure# HRESULT: (0x%08x)\n", static_cast<unsigned>(hr));
  QV_TRACE(site, "%s", message);
  return hr;
}

// The first good CRL of store issued by issuer (a copy independent of the store); a listed certificate gives
// CERT_E_REVOKED; no good CRL gives S_OK and leaves crl empty.
HRESULT FindInStoreAndVerifyInCrl(HCERTSTORE store, PCCERT_CONTEXT certificate, PCCERT_CONTEXT issuer, FILETIME time,
                                  CCrlContextPtr& crl) {
  static constexpr char kSite[] = "CCrlCheck::findInStoreAndVerifyInCrl";
  QV_TRACE(kSite, "#start#\n");
  PCCRL_CONTEXT found = nullptr;
  while ((found = CertFindCRLInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CRL_FIND_ISSUED_BY, issuer,
                                     found)) != nullptr) {
    const DWORD status = CrlStatusOfCertificate(certificate, issuer, time, found);
    if (status == CERT_TRUST_IS_REVOKED) {
      CertFreeCRLContext(found);
      return Failure(kSite, CERT_E_REVOKED, "Certificate is revoked by its issuer\n");
    }
    if (status == kStatusGood) break;
  }
  if (!found) {
    QV_TRACE(kSite, "Cannot find CRL in provided store\n");
    QV_TRACE(kSite, "#success#\n");
    return S_OK;
  }
  CCrlContextPtr held(found);
  PCCRL_CONTEXT copy =
      CertCreateCRLContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, found->pbCrlEncoded, found->cbCrlEncoded);
  if (!copy) return Failure(kSite, LastErrorResult(), "CertCreateCRLContext\n");
  crl.reset(copy);
  QV_TRACE(kSite, "#success#\n");
  return S_OK;
}

// The CRL distribution-point URLs of certificate; empty when it has none or the lookup fails.
std::vector<std::u16string> CrlDistributionPointUrls(PCCERT_CONTEXT certificate) {
  std::vector<std::u16string> urls;
  void* para = const_cast<CERT_CONTEXT*>(certificate);
  DWORD cb = 0;
  if (!CryptGetObjectUrl(URL_OID_CERTIFICATE_CRL_DIST_POINT, para, 0, nullptr, &cb, nullptr, nullptr, nullptr))
    return urls;
  std::vector<BYTE> buffer(cb);
  auto* array = reinterpret_cast<PCRYPT_URL_ARRAY>(buffer.data());
  if (!CryptGetObjectUrl(URL_OID_CERTIFICATE_CRL_DIST_POINT, para, 0, array, &cb, nullptr, nullptr, nullptr))
    return urls;
  for (DWORD i = 0; i < array->cUrl; ++i) urls.emplace_back(array->rgwszUrl[i]);
  return urls;
}

enum class Retrieved { kNone, kGood, kRevoked };

// One retrieval of url with the given flags, the CRL judged for certificate. A good CRL is handed out in crl.
Retrieved RetrieveOne(const std::u16string& url, DWORD flags, DWORD timeout, PCCERT_CONTEXT certificate,
                      PCCERT_CONTEXT issuer, FILETIME time, CCrlContextPtr& crl) {
  void* object = nullptr;
  if (!CryptRetrieveObjectByUrlW(url.c_str(), CONTEXT_OID_CRL, flags, timeout, &object, nullptr, nullptr, nullptr,
                                 nullptr) ||
      !object)
    return Retrieved::kNone;
  CCrlContextPtr retrieved(static_cast<PCCRL_CONTEXT>(object));
  switch (CrlStatusOfCertificate(certificate, issuer, time, retrieved.get())) {
    case kStatusGood:
      crl = std::move(retrieved);
      return Retrieved::kGood;
    case CERT_TRUST_IS_REVOKED:
      return Retrieved::kRevoked;
    default:
      return Retrieved::kNone;
  }
}

// A good CRL from the certificate's distribution points: from the URL cache (unless legacy retrieval is on and the
// network may be used), then from the network (unless only the cache may be used). None found is S_OK without a
// CRL; a listed certificate is CERT_E_REVOKED.
HRESULT RetrieveAndVerifyInCrl(PCCERT_CONTEXT certificate, PCCERT_CONTEXT issuer, bool cacheOnly, FILETIME time,
                               DWORD validationFlags, CCrlContextPtr& crl) {
  static constexpr char kSite[] = "CCrlCheck::retrieveAndVerifyInCrl";
  QV_TRACE(kSite, "#start#\n");
  const std::vector<std::u16string> urls = CrlDistributionPointUrls(certificate);
  if (!urls.empty()) {
    const bool legacy = (validationFlags & kLegacyCrlRetrieveFlag) != 0 || LegacyCrlRetrieveSetting();
    const DWORD timeout = CrlRetrievalTimeoutSetting();
    for (const std::u16string& url : urls) {
      Retrieved result = Retrieved::kNone;
      if (!(legacy && !cacheOnly))
        result = RetrieveOne(url, CRYPT_CACHE_ONLY_RETRIEVAL, timeout, certificate, issuer, time, crl);
      if (result == Retrieved::kNone && !cacheOnly)
        result = RetrieveOne(url, 0, timeout, certificate, issuer, time, crl);
      if (result == Retrieved::kGood) break;
      if (result == Retrieved::kRevoked) return Failure(kSite, CERT_E_REVOKED, "Certificate is revoked by its issuer\n");
    }
  }
  QV_TRACE(kSite, "#success#\n");
  return S_OK;
}

// The first CRL that the validation under way already retrieved for certificate and that is good at time (a copy);
// a listed certificate gives CERT_E_REVOKED; none gives S_OK and leaves crl empty.
HRESULT VerifyInRetrievedCrl(const CValidationMemory& memory, PCCERT_CONTEXT certificate, PCCERT_CONTEXT issuer,
                             FILETIME time, CCrlContextPtr& crl) {
  static constexpr char kSite[] = "CCrlCheck::retrieveAndVerifyInCrl";
  for (PCCRL_CONTEXT known : memory.crls(certificate)) {
    const DWORD status = CrlStatusOfCertificate(certificate, issuer, time, known);
    if (status == CERT_TRUST_IS_REVOKED) return Failure(kSite, CERT_E_REVOKED, "Certificate is revoked by its issuer\n");
    if (status == kStatusGood) {
      crl.reset(CertDuplicateCRLContext(known));
      break;
    }
  }
  return S_OK;
}

}  // namespace

DWORD CrlStatusOfCertificate(PCCERT_CONTEXT certificate, PCCERT_CONTEXT issuer, FILETIME time, PCCRL_CONTEXT crl) {
  static constexpr char kSite[] = "CCrlCheck::verifyCertificateInCrl";
  constexpr DWORD kUnknown = CERT_TRUST_REVOCATION_STATUS_UNKNOWN;
  const CRL_INFO* info = crl->pCrlInfo;
  if (CertFindExtension(kDeltaCrlIndicator, info->cExtension, info->rgExtension)) return kUnknown;
  const Tessarin::CDateTime nextUpdate(info->NextUpdate);
  if (nextUpdate.isZero() || Tessarin::CDateTime(time) > nextUpdate) return kUnknown;
  if (!CertIsValidCRLForCertificate(certificate, crl, 0, nullptr)) return kUnknown;
  if (!CryptVerifyCertificateSignature(0, X509_ASN_ENCODING, crl->pbCrlEncoded, crl->cbCrlEncoded,
                                       &issuer->pCertInfo->SubjectPublicKeyInfo))
    return kUnknown;
  PCRL_ENTRY entry = nullptr;
  if (!CertFindCertificateInCRL(certificate, crl, 0, nullptr, &entry)) return kUnknown;
  if (entry) {
    QV_TRACE(kSite, "Certificate is found in CRL\n");
    return CERT_TRUST_IS_REVOKED;
  }
  return kStatusGood;
}

CCrlCheck::CCrlCheck(const IInitialValidation& initial, const IEvidenceSink& sink)
    : initial_(initial.clone()), sink_(sink.clone()) {}

CCrlCheck::CCrlCheck(const CCrlCheck& other)
    : CRevocationChecker(other), initial_(other.initial_->clone()), sink_(other.sink_->clone()) {}

HRESULT CCrlCheck::checkRevocation(PCERT_CHAIN_ELEMENT element, PCCERT_CONTEXT issuer, FILETIME verifyTime,
                                   FILETIME) {
  static constexpr char kSite[] = "CCrlCheck::checkRevocation";
  QV_TRACE(kSite, "#start#\n");
  QV_TRACE(kSite, "Checking certificate in CRL\n");
  PCCERT_CONTEXT certificate = element->pCertContext;
  CCrlContextPtr crl;
  HRESULT hr = findAndVerifyInCrl(certificate, issuer, verifyTime, crl);
  if (FAILED(hr)) return hr;
  QV_TRACE(kSite, "Certificate is checked in CRL\n");
  hr = sink_->appendCrl(crl.get(), certificate);
  if (hr != S_OK) return FailureFromResult(hr);
  QV_TRACE(kSite, "#success#\n");
  return S_OK;
}

HRESULT CCrlCheck::findAndVerifyInCrl(PCCERT_CONTEXT certificate, PCCERT_CONTEXT issuer, FILETIME time,
                                      CCrlContextPtr& crl) {
  static constexpr char kSite[] = "CCrlCheck::findAndVerifyInCrl";
  QV_TRACE(kSite, "#start#\n");
  const CStoreHolder store = initial_->crlStore();
  HRESULT hr = FindInStoreAndVerifyInCrl(store, certificate, issuer, time, crl);
  if (FAILED(hr)) return hr;
  if (!crl) {
    if (initial_->isOffline()) return Failure(kSite, CERT_E_REVOCATION_FAILURE, "Cannot verify certificate with CRL.\n");
    // A CRL retrieved earlier in the same validation is judged again before any new retrieval.
    CValidationMemory& memory = initial_->validationMemory();
    hr = VerifyInRetrievedCrl(memory, certificate, issuer, time, crl);
    if (FAILED(hr)) return hr;
    if (!crl) {
      hr = RetrieveAndVerifyInCrl(certificate, issuer, !initial_->isDownloadAllowed(), time, initial_->flags(), crl);
      if (FAILED(hr)) return hr;
      if (crl) memory.rememberCrl(certificate, crl.get());
    }
    if (!crl) return Failure(kSite, CERT_E_REVOCATION_FAILURE, "Cannot verify certificate with CRL.\n");
  }
  QV_TRACE(kSite, "#success#\n");
  return S_OK;
}
