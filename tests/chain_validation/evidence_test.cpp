// The evidence pool and the sinks: identity of certificates and values, the references attached to a certificate,
// merging pools, the signing call's sinks over a real chain walk, and their failures.
#include <gtest/gtest.h>

#include <memory>

#include "ades-core/CrlRef.h"
#include "ades-core/EvidenceSinks.h"
#include "ades-core/InitialEvidence.h"
#include "ades-core/RevocationReferences.h"
#include "ades-core/ValidationData.h"
#include "cades/ChainValidationProcess.h"
#include "support/HashBlobByOid.h"
#include "tessarin/ocsp/OcspTypes.h"
#include "tests/chain_validation/chain_support.h"
#include "tests/common/trace_capture.h"
#include "tests/platform_crypt32/pki.h"

namespace {

using namespace tessarin::test;
using Tessarin::CBlob;
using Tessarin::PKI::OCSP::Client::CResponse;

constexpr char kFamily[] = "gost2012_256";
constexpr char kHashOid[] = "1.2.643.7.1.1.2.2";  // GOST R 34.11-2012 256-bit
constexpr char kOtherHashOid[] = "1.2.643.7.1.1.2.3";

// Owns one CRL context and frees it on destruction, so each object has to remain the only owner of
// its context.
struct Crl {
  explicit Crl(const char* name) : ctx(LoadCrl(kFamily, name)) {}
  ~Crl() { CertFreeCRLContext(ctx); }
  PCCRL_CONTEXT ctx;
};

// Each call runs the openssl command again, so a test that needs the very same response twice has
// to keep one object and pass it twice.
CResponse ResponseFor(const char* name) {
  CResponse response;
  const CBlob der = MakeOcspResponse(kFamily, name);
  response.Import(der.pbData(), der.cbData());
  return response;
}

// gtest makes a new fixture for each test, so the contexts are loaded and released per test and no
// test sees the state of another.
class Evidence : public ::testing::Test {
 protected:
  Cert signer_{LoadCert(kFamily, "signer")};
  Cert revoked_{LoadCert(kFamily, "revoked")};
  Cert ca_{LoadCert(kFamily, "ca")};
  Crl caCrl_{"ca"};
};

// The signer comes in twice, once as a context and once as plain DER. Both forms lead to the same
// identifier, so three calls leave two entries and two values, with the signer still at the front.
TEST_F(Evidence, CertificatesAreCollectedOnceByIdentifier) {
  CValidationData pool(kHashOid);
  pool.addCertificate(signer_.ctx);
  pool.addCertificate(CertDer(kFamily, "signer"));
  pool.addCertificate(ca_.ctx);
  ASSERT_EQ(pool.entries().size(), 2u);
  ASSERT_EQ(pool.certificateValues().size(), 2u);
  EXPECT_EQ(pool.certificateValues().front().encode(), CertDer(kFamily, "signer"));
  // The identifier is made under the pool's hash algorithm, issuer and serial included.
  const auto& id = pool.entries().front().id;
  EXPECT_STREQ(id.get_otherCertHash().hashAlgorithmOid(), kHashOid);
  // The expected hash is computed separately over the whole DER, so this fails if the pool hashed
  // only a part of the certificate or used another algorithm.
  EXPECT_EQ(id.get_otherCertHash().hashValue(), HashBlobByOid(CertDer(kFamily, "signer"), kHashOid));
  EXPECT_NE(id.get_issuerSerial(), nullptr);
}

TEST_F(Evidence, CrlReferenceDescribesTheCrl) {
  const auto ref = BuildCrlRef(caCrl_.ctx, kHashOid);
  // The hash covers the complete encoded CRL, signature included, and not just the CRL_INFO part
  // that the identifier fields below are compared with.
  EXPECT_EQ(ref.crlHash.hashValue(), HashBlobByOid(CBlob(caCrl_.ctx->pbCrlEncoded, caCrl_.ctx->cbCrlEncoded), kHashOid));
  EXPECT_STREQ(ref.crlHash.hashAlgorithmOid(), kHashOid);
  ASSERT_NE(ref.get_crlIdentifier(), nullptr);
  const auto& id = *ref.get_crlIdentifier();
  const CRL_INFO& info = *caCrl_.ctx->pCrlInfo;
  EXPECT_EQ(id.crlissuer, CBlob(info.Issuer.pbData, info.Issuer.cbData));
  EXPECT_EQ(id.crlIssuedTime, Tessarin::CDateTime(info.ThisUpdate));
  ASSERT_NE(id.get_crlNumber(), nullptr);
  // The CRL number is compared as the raw bytes of the integer: number 1 is the single byte 01,
  // with no tag or length before it.
  const BYTE one[] = {1};
  EXPECT_EQ(id.get_crlNumber()->get_value(), CBlob(one, 1));
}

// The CRL is attached to the signer first and the OCSP response second. The entry ends with only
// the OCSP reference, while the pool keeps both values, so the count of values says nothing about
// which references an entry holds.
TEST_F(Evidence, LastRevocationEvidenceReplacesTheReferencesAndValuesStay) {
  CValidationData pool(kHashOid);
  pool.addCertificate(signer_.ctx);
  pool.addRevocationEvidence(caCrl_.ctx, signer_.ctx);
  const CResponse response = ResponseFor("signer");
  pool.addRevocationEvidence(response, signer_.ctx);

  // This is a reference into the pool, not a copy. The signer was the only certificate added, so
  // the front entry is the signer's.
  const CCertEvidenceEntry& entry = pool.entries().front();
  EXPECT_EQ(entry.crlRefs.get(), nullptr);
  ASSERT_NE(entry.ocspRefs.get(), nullptr);
  ASSERT_EQ(entry.ocspRefs.get()->size(), 1u);
  EXPECT_EQ(pool.crlValues().size(), 1u);
  ASSERT_EQ(pool.ocspValues().size(), 1u);

  // The OCSP value is the BasicOCSPResponse without certificates, and the reference hashes those very bytes.
  const CBlob& value = pool.ocspValues().front();
  // Decoding the stored value on its own shows that it is the inner basic response, and gives the
  // responder ID and production time that the reference has to repeat.
  Tessarin::PKI::OCSP::CBasicResponse basic;
  basic.decode(value);
  EXPECT_TRUE(basic.get_certs().empty());
  const auto& ref = entry.ocspRefs.get()->front();
  EXPECT_EQ(ref.get_ocspRepHash()->hashValue(), HashBlobByOid(value, kHashOid));
  EXPECT_EQ(ref.ocspIdentifier.ocspResponderID, basic.get_responderID());
  EXPECT_EQ(ref.ocspIdentifier.producedAt, basic.get_producedAt());
  // The same response again adds no value.
  pool.addRevocationEvidence(response, signer_.ctx);
  EXPECT_EQ(pool.ocspValues().size(), 1u);
}

TEST_F(Evidence, OneCrlForTwoCertificatesIsStoredOnceAndAddedToTheStoreEachTime) {
  // The caller keeps the store and the response list and reads both after the calls. They are
  // declared before impl, so they outlive it.
  CStoreHolder crlStore = StoreWith(kFamily, {});
  COcspResponseList responses;
  CInitialEvidenceImpl impl(kHashOid, crlStore, &responses);
  // One call feeds two places with different rules. The pool keeps a CRL value once, so two calls
  // leave one value, while the store receives the CRL on each call and ends with two.
  EXPECT_EQ(impl.appendCrl(caCrl_.ctx, signer_.ctx), S_OK);
  EXPECT_EQ(impl.appendCrl(caCrl_.ctx, revoked_.ctx), S_OK);
  EXPECT_EQ(impl.pool().crlValues().size(), 1u);
  ASSERT_EQ(impl.pool().entries().size(), 2u);  // attached to certificates the walk had not collected
  for (const CCertEvidenceEntry& entry : impl.pool().entries()) EXPECT_NE(entry.crlRefs.get(), nullptr);
  // Attaching evidence creates an entry with an identifier and references but adds no certificate
  // value. Two entries beside zero values is therefore a valid state of the pool.
  EXPECT_TRUE(impl.pool().certificateValues().empty());
  int inStore = 0;
  // CertEnumCRLsInStore frees the context passed in as the previous one. Running the loop until it
  // returns null therefore leaves no context to release.
  for (PCCRL_CONTEXT crl = nullptr; (crl = CertEnumCRLsInStore(crlStore, crl)) != nullptr;) ++inStore;
  EXPECT_EQ(inStore, 2);

  // An accepted OCSP response joins the call's stored responses.
  EXPECT_EQ(impl.appendOcspResponse(ResponseFor("signer"), signer_.ctx), S_OK);
  EXPECT_EQ(responses.size(), 1u);
}

TEST_F(Evidence, AppendMergesPoolsOfOneHashAlgorithmOnly) {
  CValidationData target(kHashOid);
  target.addCertificate(signer_.ctx);
  target.addRevocationEvidence(caCrl_.ctx, signer_.ctx);

  // The second pool overlaps the first in the signer, but with OCSP evidence in place of the CRL.
  // One entry plus two, less the shared signer, makes the two entries expected after the merge.
  CValidationData other(kHashOid);
  other.addCertificate(signer_.ctx);
  other.addRevocationEvidence(ResponseFor("signer"), signer_.ctx);
  other.addCertificate(ca_.ctx);
  target.append(other);
  ASSERT_EQ(target.entries().size(), 2u);
  // An entry already present keeps its own references; the values are merged.
  EXPECT_NE(target.entries().front().crlRefs.get(), nullptr);
  EXPECT_EQ(target.entries().front().ocspRefs.get(), nullptr);
  EXPECT_EQ(target.certificateValues().size(), 2u);
  EXPECT_EQ(target.ocspValues().size(), 1u);

  // Only the hash algorithm makes this pool unacceptable. The counts checked after the throw are
  // still two, so the refusal has to come before anything is merged.
  CValidationData foreign(kOtherHashOid);
  foreign.addCertificate(revoked_.ctx);
  TraceCapture trace;
  EXPECT_EQ(Thrown([&] { target.append(foreign); }), E_UNEXPECTED);
  EXPECT_TRUE(trace.Has("Validation data incompatible: different hash algorithms"));
  EXPECT_EQ(target.entries().size(), 2u);
  EXPECT_EQ(target.certificateValues().size(), 2u);
}

TEST_F(Evidence, FailuresAreThrownWithTheirTraces) {
  CValidationData pool(kHashOid);
  // The two encodings differ only in the last byte. The first is imported and has to be refused
  // for its status; the second goes undecoded to the extraction function, which has to report that
  // there is no basic response.
  const BYTE unsuccessful[] = {0x30, 0x03, 0x0A, 0x01, 0x01};
  const BYTE noBytes[] = {0x30, 0x03, 0x0A, 0x01, 0x00};
  CResponse failed;
  failed.Import(unsuccessful, sizeof unsuccessful);
  // A store that refuses the CRL: its Win32 error arrives as an HRESULT.
  CStoreHolder readOnly;
  // Opened read-only, so that adding a CRL is refused with ERROR_ACCESS_DENIED, which the table
  // below expects in its HRESULT form.
  ASSERT_EQ(readOnly.open(CERT_STORE_PROV_SYSTEM_W, 0, nullptr, CERT_SYSTEM_STORE_CURRENT_USER,
                          CERT_STORE_READONLY_FLAG, u"CA"),
            S_OK);
  // The call is stored, not made, so that it runs in the loop while a TraceCapture is listening.
  // The trace text also labels the case in the test output.
  struct Case {
    std::function<void()> call;
    HRESULT result;
    const char* trace;
  };
  // The lambdas capture by reference and use the pool, the failed response and the read-only store
  // above, which must live until the loop ends. An empty CStoreHolder and a read-only one both
  // fail in appendCrl, with different results.
  const Case cases[] = {
      {[&] { pool.addCertificate(PCCERT_CONTEXT(nullptr)); }, E_INVALIDARG, "Assert FAILED: pCert\n"},
      {[&] { pool.addCertificate(CBlob()); }, E_INVALIDARG, "Assert FAILED: cert.pbData() && cert.cbData()\n"},
      {[&] { pool.addRevocationEvidence(PCCRL_CONTEXT(nullptr), signer_.ctx); }, E_INVALIDARG,
       "Assert FAILED: pCrl\n"},
      {[&] { pool.addRevocationEvidence(failed, signer_.ctx); }, E_INVALIDARG,
       "Assert FAILED: Tessarin::PKI::OCSP::ResponseStatus_successful == ocspResponse.get_Status()\n"},
      {[&] { ExctractEncodedBasicOCSPResponse(CBlob(noBytes, sizeof noBytes)); }, CRYPT_E_BAD_MSG,
       "No basic response in OCSP response\n"},
      {[&] { CEvidenceSinkProxy proxy(nullptr); }, E_INVALIDARG, "IEvidenceSink is 0"},
      {[&] { CInitialEvidenceImpl(kHashOid, CStoreHolder(), nullptr).clone(); }, E_UNEXPECTED,
       "Should never be called"},
      {[&] { CInitialEvidenceImpl(kHashOid, CStoreHolder(), nullptr).appendCrl(caCrl_.ctx, signer_.ctx); }, E_FAIL,
       "Exception thrown: _hr\n"},
      {[&] { CInitialEvidenceImpl(kHashOid, readOnly, nullptr).appendCrl(caCrl_.ctx, signer_.ctx); },
       HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "Exception thrown: _hr\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    TraceCapture trace;
    EXPECT_EQ(Thrown(c.call), c.result);
    EXPECT_TRUE(trace.Has(c.trace));
  }
  // The first four cases work on this same pool, so the check covers them together: none may leave
  // an entry behind when it throws.
  EXPECT_TRUE(pool.entries().empty());
}

TEST_F(Evidence, NullSinkCollectsNothing) {
  CEvidenceSinkNull sink;
  EXPECT_EQ(sink.appendCrl(caCrl_.ctx, signer_.ctx), S_OK);
  EXPECT_EQ(sink.appendOcspResponse(ResponseFor("signer"), signer_.ctx), S_OK);
  // Extraction gives a null pointer and not an empty pool, so code that takes a pool from an
  // unknown sink has to allow for null.
  EXPECT_EQ(sink.extractEvidencePool(), nullptr);
  sink.appendEvidencePool(new CValidationData(kHashOid));  // taken over and destroyed
  // cloneSink returns an object that the caller owns. The clone of a null sink has to collect
  // nothing as well.
  std::unique_ptr<IEvidenceSink> nested(sink.cloneSink());
  EXPECT_EQ(nested->extractEvidencePool(), nullptr);
}

TEST_F(Evidence, SigningSinkCollectsTheWalkedChainAndNestedPoolsFollowIt) {
  std::unique_ptr<CInitialValidation> initial = FamilyValidation(kFamily);
  CStoreHolder crlStore = StoreWith(kFamily, {});
  COcspResponseList responses;
  CInitialEvidenceProxy sink(kHashOid, crlStore, &responses);

  const CChainValidationParams params;
  std::unique_ptr<CChainValidationProcess> process;
  // The process is given the proxy, and the test later reads the pool through sink.impl().
  // Whatever the process keeps has to lead back to that same implementation, or the pool would
  // stay empty.
  BuildBasicChainValidationProcess(params, process, *initial, sink, kRevocationModeNone, 0, 0);
  ASSERT_EQ(process->validateChain(signer_.ctx, nullptr, nullptr, nullptr), S_OK);
  // A live reference to the sink's pool. The later size checks read the same object, which goes
  // from three values, to three after the nested walk, to four after the append.
  const CValidationData& pool = sink.impl()->pool();
  ASSERT_EQ(pool.certificateValues().size(), 3u);
  auto value = pool.certificateValues().begin();
  // The values follow the order of the walk, from the end certificate up to the root.
  for (const char* name : {"signer", "ca", "root"}) EXPECT_EQ((value++)->encode(), CertDer(kFamily, name)) << name;

  // A responder's chain is validated into an independent sink whose pool is then appended: the responder's
  // certificate follows, its CA and root are not repeated.
  std::unique_ptr<IEvidenceSink> nested(sink.cloneSink());
  std::unique_ptr<CChainValidationProcess> responderProcess;
  BuildBasicChainValidationProcess(params, responderProcess, *initial, *nested, kRevocationModeNone, 0, 0);
  Cert responder(LoadCert(kFamily, "ocsp"));
  ASSERT_EQ(responderProcess->validateChain(responder.ctx, nullptr, nullptr, nullptr), S_OK);
  // Still three: the responder's walk wrote to its own pool, and nothing reaches this one before
  // the explicit append.
  EXPECT_EQ(pool.certificateValues().size(), 3u);
  const CResponse response = ResponseFor("signer");
  EXPECT_EQ(sink.appendOcspResponse(response, signer_.ctx), S_OK);
  // The pool passes as a raw pointer from one sink to the other. The nested walk collected the
  // responder, the CA and the root; the last two are already present, so 3 + 3 - 2 = 4 values
  // remain.
  sink.appendEvidencePool(nested->extractEvidencePool());
  ASSERT_EQ(pool.certificateValues().size(), 4u);
  EXPECT_EQ(pool.certificateValues().back().encode(), CertDer(kFamily, "ocsp"));

  // One complete revocation reference per certificate, parallel to the entries.
  const auto refs = BuildCompleteRevocationRefs(sink);
  ASSERT_EQ(refs.size(), 4u);
  // The front entry is the signer, which received the OCSP response above. The back entry is the
  // responder, appended last and without revocation evidence, so its place is filled by a
  // reference with no OCSP part.
  EXPECT_NE(refs.front().get_ocspids(), nullptr);
  EXPECT_EQ(refs.back().get_ocspids(), nullptr);

  // A pool under another hash algorithm is refused, also through the proxy.
  EXPECT_EQ(Thrown([&] { sink.appendEvidencePool(new CValidationData(kOtherHashOid)); }), E_UNEXPECTED);
}

}  // namespace
