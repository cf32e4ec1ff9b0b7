// CRL-based revocation checking for the chain engine.
// OpenSSL first: wincrypt.h defines names (X509_NAME, ...) that OpenSSL's headers use for their own types.
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/crypt32/chain/revocation.h"

#include <cstring>
#include <vector>

#include "platform/core/file_time.h"
#include "platform/core/runtime/gost_engine.h"

namespace tessarin::platform::chain {
namespace {

// Clock skew tolerated on a CRL's this-update.
constexpr int64_t kSkewSeconds = 300;

// kUnusable settles nothing and lets the search go on to the next CRL, while kGood and kRevoked
// both end it.
enum class Verdict { kUnusable, kGood, kRevoked };

// Whether the CRL speaks for the subject: a CRL whose issuing distribution point limits it to CA or to end-entity
// certificates, to some revocation reasons, or marks it indirect, cannot say that a certificate outside that
// scope is not revoked.
bool InScope(X509_CRL* crl, const ChainCert& subject) {
  int critical = 0;
  // OpenSSL sets critical to -1 when the extension is absent, to -2 when it occurs more than once,
  // and to 0 or 1 when it was found. A null result with anything but -1 therefore means an
  // extension whose limits cannot be read.
  auto* idp = static_cast<ISSUING_DIST_POINT*>(X509_CRL_get_ext_d2i(crl, NID_issuing_distribution_point, &critical,
                                                                     nullptr));
  if (!idp) return critical == -1;  // absent; present but undecodable (or repeated) is not usable
  const bool ca = subject.IsCa();
  // An onlyCA CRL fails for an end-entity subject and an onlyuser CRL fails for a CA; with neither
  // flag set, both kinds of subject pass.
  const bool inScope = !idp->onlysomereasons && !idp->indirectCRL && !idp->onlyattr && !(idp->onlyCA && !ca) &&
                       !(idp->onlyuser && ca);
  ISSUING_DIST_POINT_free(idp);
  return inScope;
}

// Parses the encoded CRL anew with OpenSSL and reaches a verdict on subject. A CRL that does not
// parse or fails one of the tests stays kUnusable, never kGood.
Verdict Judge(const ChainCert& subject, const ChainCert& issuer, PCCRL_CONTEXT context) {
  const unsigned char* p = context->pbCrlEncoded;
  X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(context->cbCrlEncoded));
  Verdict v = Verdict::kUnusable;
  if (crl) {
    const int64_t now = core::UnixSecondsOf(Now());
    const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl);
    // The skew applies to this-update only: a CRL dated 200 seconds ahead is accepted and one 400
    // seconds ahead is not, whereas next-update must lie after the present moment. X509_cmp_time
    // returns 0 for a time it cannot read, which fails both comparisons.
    time_t notAfter = static_cast<time_t>(now);
    time_t notBefore = static_cast<time_t>(now + kSkewSeconds);
    EVP_PKEY* key = X509_get0_pubkey(issuer.x509());
    // The order matters: next and key are tested for null before the calls that use them, and the
    // scope is read only from a CRL whose signature has verified.
    const bool usable =
        X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_subject_name(issuer.x509())) == 0 &&
        X509_CRL_get_ext_by_NID(crl, NID_delta_crl, -1) < 0 && next &&
        X509_cmp_time(X509_CRL_get0_lastUpdate(crl), &notBefore) < 0 && X509_cmp_time(next, &notAfter) > 0 && key &&
        X509_CRL_verify(crl, key) == 1 && InScope(crl, subject);
    if (usable) {
      X509_REVOKED* entry = nullptr;
      // The look-up returns 0 for no entry, 1 for a revoked serial number and 2 for an entry with
      // the reason removeFromCRL, so only 1 counts as revoked.
      v = X509_CRL_get0_by_serial(crl, &entry, X509_get0_serialNumber(subject.x509())) == 1 ? Verdict::kRevoked
                                                                                              : Verdict::kGood;
    }
    X509_CRL_free(crl);
  }
  // Runs after a failed parse too, so that errors left in OpenSSL's per-thread queue are not taken
  // for those of a later operation.
  ClearOpenSslErrors();
  return v;
}

// Finds the CryptoAPI form of the entry by comparing serial numbers byte for byte, lengths first.
// The pointer returned leads into crl's own data and is valid only while that context is held.
PCRL_ENTRY EntryFor(const ChainCert& subject, PCCRL_CONTEXT crl) {
  const CRYPT_INTEGER_BLOB& serial = subject.context()->pCertInfo->SerialNumber;
  for (DWORD i = 0; i < crl->pCrlInfo->cCRLEntry; ++i) {
    const CRYPT_INTEGER_BLOB& s = crl->pCrlInfo->rgCRLEntry[i].SerialNumber;
    if (s.cbData == serial.cbData && std::memcmp(s.pbData, serial.pbData, s.cbData) == 0)
      return &crl->pCrlInfo->rgCRLEntry[i];
  }
  return nullptr;
}

// Fills the outcome from a usable CRL; false when the CRL cannot decide.
bool Decide(const ChainCert& subject, const ChainCert& issuer, PCCRL_CONTEXT crl, RevocationOutcome& out) {
  const Verdict v = Judge(subject, issuer, crl);
  if (v == Verdict::kUnusable) return false;
  // The outcome takes its own reference, since callers free theirs right after. The entry is then
  // looked up in out.crl, the context that the outcome keeps. For a good verdict only crl is set
  // and both codes stay 0.
  out.crl = CertDuplicateCRLContext(crl);
  if (v == Verdict::kRevoked) {
    out.trustErrors = CERT_TRUST_IS_REVOKED;
    out.result = static_cast<DWORD>(CRYPT_E_REVOKED);
    out.entry = EntryFor(subject, out.crl);
  }
  return true;
}

// Asks for the size first and for the data second. If either call fails the list is empty, and the
// caller treats the certificate as one without distribution points.
std::vector<std::u16string> DistributionPoints(const ChainCert& subject) {
  std::vector<std::u16string> urls;
  DWORD cb = 0;
  auto* cert = const_cast<CERT_CONTEXT*>(subject.context());
  if (!CryptGetObjectUrl(URL_OID_CERTIFICATE_CRL_DIST_POINT, cert, 0, nullptr, &cb, nullptr, nullptr, nullptr))
    return urls;
  // Whole 64-bit words keep the array's pointers aligned; 20 bytes, for example, round up to 3
  // words.
  std::vector<uint64_t> buffer((cb + 7) / 8);
  auto* array = reinterpret_cast<PCRYPT_URL_ARRAY>(buffer.data());
  if (!CryptGetObjectUrl(URL_OID_CERTIFICATE_CRL_DIST_POINT, cert, 0, array, &cb, nullptr, nullptr, nullptr))
    return urls;
  // The strings are copied because the array's pointers may lead into buffer, which ends with this
  // function.
  for (DWORD i = 0; i < array->cUrl; ++i) urls.emplace_back(array->rgwszUrl[i]);
  return urls;
}

}  // namespace

// Tries the stores, then the distribution points, and stops at the first CRL that can decide. The
// caller must free the outcome's crl when it is set. Each return restores the last error found on
// entry, so failed look-ups along the way do not show.
RevocationOutcome CheckRevocation(const ChainCert& subject, const ChainCert* issuer, const Sources& sources,
                                  const RevocationRequest& request) {
  RevocationOutcome out;
  const DWORD saved = GetLastError();
  if (issuer) {
    for (HCERTSTORE store : sources.CrlStores()) {
      PCCRL_CONTEXT crl = nullptr;
      // The enumeration frees the context passed back to it, so only the early exit has to free
      // one itself.
      while ((crl = CertEnumCRLsInStore(store, crl)) != nullptr) {
        if (Decide(subject, *issuer, crl, out)) {
          CertFreeCRLContext(crl);
          SetLastError(saved);
          return out;
        }
      }
    }
  }
  bool offline = false;
  if (issuer) {
    for (const std::u16string& url : DistributionPoints(subject)) {
      void* object = nullptr;
      if (!CryptRetrieveObjectByUrlW(url.c_str(), CONTEXT_OID_CRL, request.cacheOnly ? CRYPT_CACHE_ONLY_RETRIEVAL : 0,
                                     request.timeoutMs, &object, nullptr, nullptr, nullptr, nullptr)) {
        // Remembered but not final: a later URL may still supply a CRL that decides, and then this
        // failure is not reported.
        offline = true;
        continue;
      }
      auto crl = static_cast<PCCRL_CONTEXT>(object);
      const bool decided = Decide(subject, *issuer, crl, out);
      CertFreeCRLContext(crl);
      if (decided) {
        SetLastError(saved);
        return out;
      }
    }
  }
  // Reached when no CRL could decide. With two URLs, one failing and one giving an unusable CRL,
  // the status is both unknown and offline; if every retrieval succeeded, or there was no issuer
  // or URL, it is only unknown.
  out.trustErrors = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | (offline ? CERT_TRUST_IS_OFFLINE_REVOCATION : 0);
  out.result = static_cast<DWORD>(offline ? CRYPT_E_REVOCATION_OFFLINE : CRYPT_E_NO_REVOCATION_CHECK);
  SetLastError(saved);
  return out;
}

}  // namespace tessarin::platform::chain
