// Shared helpers of the revocation tests: certificates issued for a test by the loopback servers' GOST 2012-256 CA
// (with the key, subject and serial of a certificate of that PKI, so the CRL and the responder judge them like the
// original, but with distribution-point and OCSP addresses of the test's own), initial validations over that PKI,
// the checks run on one certificate, and the servers' request counts per tag.
#ifndef TESSARIN_TESTS_REVOCATION_REVOCATION_SUPPORT_H
#define TESSARIN_TESTS_REVOCATION_REVOCATION_SUPPORT_H

#include <memory>
#include <string>

#include "ades-core/InitialEvidence.h"
#include "cades/InitialValidation.h"
#include "cades/RevocationCheckBuilder.h"
#include "cades/RevocationChecker.h"
#include "tests/ocsp_tsp/loopback.h"

namespace tessarin::test {

inline constexpr char kFamily[] = "gost2012_256";
inline constexpr char kStreebog256[] = "1.2.643.7.1.1.2.2";

// The family's CRL distribution point and OCSP addresses, each carrying ?tag=<tag> and the extra query text.
std::string CrlUrl(const std::string& tag, const std::string& query = "");
std::string OcspUrl(const std::string& tag, const std::string& query = "");

// A copy of the family's certificate `like` ("signer", "revoked", ...) issued by its CA now, valid for 30 days,
// whose only CRL distribution point is crlUrl and whose AIA OCSP address is ocspUrl. With issuer "root" the copy
// (of "ca") is a CA certificate issued by the family's root.
CertContext IssueLike(const std::string& like, const std::string& crlUrl, const std::string& ocspUrl,
                      const std::string& issuer = "ca");

// The bytes as upper-case hexadecimal digits.
std::string UpperHex(const std::vector<BYTE>& bytes);

// A tag of its own for this program's run: name with the process id (the servers count across runs).
std::string Tag(const std::string& name);
// Requests that carried ?tag=<tag> at a server ("http", "ocsp").
int TaggedHits(const std::string& tag, const std::string& server);

// A signing-side initial validation whose only trusted root is the family's root and whose additional store holds
// its CA, with switches for the network.
class CTestValidation : public CInitialValidation {
 public:
  CTestValidation();
  CTestValidation* clone() const override { return new CTestValidation(*this); }
  CTestValidation* cloneNested() const override { return clone(); }
  bool isOffline() override { return offline; }
  bool isDownloadAllowed() override { return downloadAllowed; }

  bool offline = false;
  bool downloadAllowed = true;
};

// The evidence sink of a signing call: its pool, its CRL store and its response list.
struct Evidence {
  Evidence();
  CStoreHolder crlStore;
  COcspResponseList responses;
  std::unique_ptr<CInitialEvidenceProxy> sink;
  const CValidationData& pool() const { return sink->impl()->pool(); }
};

// A check builder over a CRL check and an OCSP check (no time synchronisation) of initial and a signing sink.
struct CheckBuilder {
  explicit CheckBuilder(const CTestValidation& validation = CTestValidation());
  CTestValidation initial;
  Evidence evidence;
  CChainValidationParams params;
  CChainRevocationCheckBuilder builder;
};

// checker.checkRevocation for certificate, issued by the family's CA, with both times at time.
HRESULT CheckCertificate(CRevocationChecker& checker, PCCERT_CONTEXT certificate, const Tessarin::CDateTime& time);

}  // namespace tessarin::test

#endif
