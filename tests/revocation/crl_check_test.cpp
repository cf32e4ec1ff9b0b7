// The CRL check: CRLs of the validation's store (NextUpdate bound, delta CRLs and changed signatures skipped),
// retrieval from the distribution point through the URL cache and the network as the validation allows (the CRL
// server counts the requests), the retrieval time limit, and the checker queues the builder makes.
#include <gtest/gtest.h>

#include <chrono>

#include "cades/ChainValidationBuilders.h"
#include "cades/CrlCheck.h"
#include "cades/OcspCheck.h"
#include "cades/RevocationCheckBuilder.h"
#include "tests/chain_validation/chain_support.h"
#include "tests/common/test_env.h"
#include "tests/revocation/revocation_support.h"

namespace {

using namespace tessarin::test;
using Tessarin::CDateTime;
using Tessarin::CDateTimeSpan;
using Clock = std::chrono::steady_clock;

CCrlContextPtr CrlOf(const std::vector<BYTE>& der) {
  return CCrlContextPtr(CertCreateCRLContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
}

// A CRL of the family's CA that lists `like` as revoked; with delta, a delta CRL (deltaCRLIndicator 1).
std::vector<BYTE> CrlListing(const std::string& like, bool delta) {
  // Has openssl issue the list from a one-line CA database in a temporary directory; the family's
  // own files are only read.
  const Loopback& lb = Loopback::Get();
  const auto dir = MakeTempDir("delta");
  // The certificate's line of the CA database, found by its serial number (upper-case hexadecimal).
  const CertContext cert = lb.cert(kFamily, like);
  const CRYPT_INTEGER_BLOB& serialBlob = cert.get()->pCertInfo->SerialNumber;
  // Reverse iterators walk the blob from its last byte to its first, so stored bytes 2C 01 become
  // "012C", the order used in the database.
  const std::string serial =  // stored little-endian
      UpperHex(std::vector<BYTE>(std::make_reverse_iterator(serialBlob.pbData + serialBlob.cbData),
                                 std::make_reverse_iterator(serialBlob.pbData)));
  std::string line;
  // Takes one line off the front on each pass. On a last line without a newline, erase simply
  // stops at the end, so the loop still finishes.
  for (std::string entry = ReadFile(lb.file(kFamily, "ca_index")); !entry.empty();) {
    const std::string first = entry.substr(0, entry.find('\n'));
    entry.erase(0, first.size() + 1);
    // The tabs on both sides keep the serial from matching inside a longer one or in another
    // column.
    if (first.find("\t" + serial + "\t") != std::string::npos) line = first;
  }
  EXPECT_FALSE(line.empty());
  // V <expiry> <empty revocation time> ... becomes R <expiry> <revocation time> ...
  const size_t tab = line.find('\t', 2);
  line = "R" + line.substr(1, tab) + "260101000000Z" + line.substr(tab + 1);
  WriteFile(dir / "index.txt", line + "\n");
  WriteFile(dir / "crlnumber", "02\n");
  WriteFile(dir / "ca.cnf", "[ca]\ndefault_ca = d\n[d]\ndatabase = " + (dir / "index.txt").string() +
                                "\ncrlnumber = " + (dir / "crlnumber").string() +
                                "\ndefault_md = md_gost12_256\ndefault_crl_days = 30\ncrl_extensions = ext\n"
                                "[ext]\nauthorityKeyIdentifier = keyid:always\n" +
                                (delta ? "2.5.29.27 = critical, ASN1:INTEGER:1\n" : ""));
  const std::string pem = (dir / "delta.pem").string(), der = (dir / "delta.crl").string();
  EXPECT_EQ(lb.openssl("ca -gencrl -batch -config '" + (dir / "ca.cnf").string() + "' -cert '" +
                       lb.file(kFamily, "ca_pem").string() + "' -keyfile '" + lb.file(kFamily, "ca_key").string() +
                       "' -out '" + pem + "' 2>/dev/null"),
            0);
  // The CA command writes PEM, while the store call in the test takes the DER encoding.
  EXPECT_EQ(lb.openssl("crl -in '" + pem + "' -outform DER -out '" + der + "'"), 0);
  return ReadBytes(der);
}

struct StoreCase {
  const char* name;
  // The family certificate to check, which is also the one listed when the CRL is made here.
  const char* like;
  // The CA's CRL, a copy of it with a changed signature, or one made here that lists the certificate.
  enum { kCaCrl, kTamperedCaCrl, kListing, kDeltaListing } crl;
  LONGLONG afterNext;   // seconds after the CRL's NextUpdate (INT64_MIN: now)
  HRESULT expected;
};

TEST(CrlCheck, CrlsOfTheStoreUpToTheirNextUpdate) {
  const std::vector<BYTE> caCrl = ReadBytes(Loopback::Get().file(kFamily, "ca_crl"));
  // The time is copied out at once, because the context it belongs to is a temporary that ends
  // with this statement.
  const FILETIME nextUpdate = CrlOf(caCrl)->pCrlInfo->NextUpdate;
  // The bound is inclusive: offset 0 passes and one second more fails. Offsets count from the CA
  // CRL's NextUpdate, so the rows with other CRLs use the current time.
  const StoreCase cases[] = {
      {"good now", "signer", StoreCase::kCaCrl, INT64_MIN, S_OK},
      {"good at NextUpdate", "signer", StoreCase::kCaCrl, 0, S_OK},
      {"one second after NextUpdate", "signer", StoreCase::kCaCrl, 1, CERT_E_REVOCATION_FAILURE},
      {"revoked", "revoked", StoreCase::kCaCrl, INT64_MIN, CERT_E_REVOKED},
      {"listed in a full CRL", "signer", StoreCase::kListing, INT64_MIN, CERT_E_REVOKED},
      {"listed in a delta CRL, which is skipped", "signer", StoreCase::kDeltaListing, INT64_MIN,
       CERT_E_REVOCATION_FAILURE},
      // After the CA's CRL has verified (and its answer was kept): the changed copy does not.
      {"the CA's CRL with a changed signature", "signer", StoreCase::kTamperedCaCrl, INT64_MIN,
       CERT_E_REVOCATION_FAILURE},
  };
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BYTE> crl = c.crl == StoreCase::kCaCrl || c.crl == StoreCase::kTamperedCaCrl
                                ? caCrl
                                : CrlListing(c.like, c.crl == StoreCase::kDeltaListing);
    // A DER CRL ends with its signature value, so flipping a bit of the last byte leaves the list
    // readable but its signature wrong.
    if (c.crl == StoreCase::kTamperedCaCrl) crl.back() ^= 0x01;
    // A new validation for each row keeps the CRLs of earlier rows out of the store; the intact
    // CRL could otherwise answer for the changed copy.
    CTestValidation initial;
    initial.offline = true;  // nothing but the store
    ASSERT_TRUE(CertAddEncodedCRLToStore(initial.additional, X509_ASN_ENCODING, crl.data(),
                                         static_cast<DWORD>(crl.size()), CERT_STORE_ADD_ALWAYS, nullptr));
    Evidence evidence;
    CCrlCheck check(initial, *evidence.sink);
    // INT64_MIN is a marker and must be tested before the value is used as a number of seconds.
    const CDateTime time =
        c.afterNext == INT64_MIN ? CDateTime::Now() : CDateTime(nextUpdate) + CDateTimeSpan(c.afterNext, 0);
    const CertContext cert = Loopback::Get().cert(kFamily, c.like);
    EXPECT_EQ(HrText(CheckCertificate(check, cert.get(), time)), HrText(c.expected));
    // The CRL joins the evidence only when it shows the certificate to be good; a revoked answer
    // adds nothing.
    EXPECT_EQ(evidence.pool().crlValues().size(), c.expected == S_OK ? 1u : 0u);
  }
}

TEST(CrlCheck, TheDistributionPointThroughTheUrlCacheAndTheNetwork) {
  // The tag is part of both URLs, which lets the hits for this certificate be counted apart from
  // others.
  const std::string tag = Tag("crl-retrieval");
  const CertContext cert = IssueLike("signer", CrlUrl(tag), OcspUrl(tag));
  // The order matters, since requestsAfter is a running total and the steps share the URL cache.
  // The first two must fail without a request, the third downloads and fills the cache, and the
  // last two succeed with the count still at 1.
  const struct {
    const char* name;
    bool offline, downloadAllowed;
    HRESULT expected;
    int requestsAfter;
  } steps[] = {
      {"offline: no retrieval", true, true, CERT_E_REVOCATION_FAILURE, 0},
      {"cache only, nothing cached", false, false, CERT_E_REVOCATION_FAILURE, 0},
      {"network", false, true, S_OK, 1},
      {"cache only, now cached", false, false, S_OK, 1},
      {"network again: the cache first", false, true, S_OK, 1},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    // Validation, evidence and check are new in each step, so a CRL found without a request can
    // only come from the cache.
    CTestValidation initial;
    initial.offline = s.offline;
    initial.downloadAllowed = s.downloadAllowed;
    Evidence evidence;
    CCrlCheck check(initial, *evidence.sink);
    EXPECT_EQ(HrText(CheckCertificate(check, cert.get(), CDateTime::Now())), HrText(s.expected));
    EXPECT_EQ(TaggedHits(tag, "http"), s.requestsAfter);
    EXPECT_EQ(evidence.pool().crlValues().size(), s.expected == S_OK ? 1u : 0u);
  }
  // The certificate names a responder as well, but the CRL check must not turn to it.
  EXPECT_EQ(TaggedHits(tag, "ocsp"), 0);
}

TEST(CrlCheck, ASlowDistributionPointFailsWithinTheTimeLimit) {
  const std::string tag = Tag("crl-slow");
  // The server holds its answer back for 60 seconds, far beyond the limit under test.
  const CertContext cert = IssueLike("signer", CrlUrl(tag, "&mode=delay:60"), OcspUrl(tag));
  CTestValidation initial;
  Evidence evidence;
  CCrlCheck check(initial, *evidence.sink);
  const auto start = Clock::now();
  EXPECT_EQ(HrText(CheckCertificate(check, cert.get(), CDateTime::Now())), HrText(CERT_E_REVOCATION_FAILURE));
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  // The lower bound shows that the check really waited and did not fail at once; 1.9 leaves a
  // little slack for timing.
  EXPECT_GE(elapsed, 1.9);  // the 2 s limit of the registry
  // Well below the 60 second delay, so the wait was cut short, yet roomy enough for a slow
  // machine.
  EXPECT_LT(elapsed, 10.0);
}

TEST(RevocationCheckBuilder, OcspThenCrlStopsAtRevokedAndFallsBackOnFailure) {
  const std::string downTag = Tag("queue-ocsp-down"), revokedTag = Tag("queue-ocsp-revoked");
  // Nothing listens on this port, so the OCSP request fails and the queue has to move on to the
  // CRL.
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/" + kFamily;
  // Both rows use mode 3 and differ in what OCSP yields. A failure leads to one CRL request, whose
  // good answer decides; a revoked answer is final, so the CRL count stays 0. Separate tags keep
  // the two counts apart.
  const struct {
    const char* name;
    CertContext cert;
    DWORD mode;
    HRESULT expected;
    std::string tag;
    int crlRequests;
  } cases[] = {
      {"OCSP down, CRL good", IssueLike("signer", CrlUrl(downTag), closed), 3, S_OK, downTag, 1},
      {"OCSP revoked, no CRL asked", IssueLike("revoked", CrlUrl(revokedTag), OcspUrl(revokedTag)), 3,
       CERT_E_REVOKED, revokedTag, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckBuilder builder;
    EXPECT_EQ(HrText(CheckCertificate(*builder.builder.buildChecker(c.mode), c.cert.get(), CDateTime::Now())),
              HrText(c.expected));
    EXPECT_EQ(TaggedHits(c.tag, "http"), c.crlRequests);
  }
}

TEST(RevocationCheckBuilder, ModesWithoutAChecker) {
  const CheckBuilder builder;
  // These modes make buildChecker throw, so the error appears before any certificate is checked.
  for (DWORD refused : {2u, 5u, 6u})
    EXPECT_EQ(HrText(Thrown([&] { builder.builder.buildChecker(refused); })), HrText(E_UNEXPECTED)) << refused;
  // noCheck accepts a certificate whose distribution point and responder do not exist.
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x";
  // Modelled on the revoked certificate and given dead URLs, so a checker that asked anywhere
  // could not report success.
  const CertContext cert = IssueLike("revoked", closed, closed);
  EXPECT_EQ(CheckCertificate(*builder.builder.buildChecker(4), cert.get(), CDateTime::Now()), S_OK);
}

}  // namespace
