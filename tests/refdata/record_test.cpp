// The referenced validation data of a XAdES signature: every reference of its evidence resolved into the record's
// stores, and the evidence that fails to resolve.
#include <gtest/gtest.h>

#include "ades-core/CadesMsgGetSigningCertId.h"
#include "cades/SignaturePolicy.h"
#include "tests/platform_crypt32/pki.h"
#include "tests/refdata/evidence.h"

namespace {

using namespace tessarin::test;
using namespace Tessarin::ASN1;

// The extraction tests build property text with FullProperties, in places alter one piece of it
// through Replace, and pass it to Extract. Where extraction succeeds they look into the record's
// stores with CountCerts, CountCrls and Holds; where it fails they compare the HRESULT and the
// status and expect no record. The last test bypasses Extract and calls intersectStores on memory
// stores that it fills itself. A record can point at the caller's extra store and policy, so the
// tests declare those before the result and they outlive it.
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

int CountCrls(HCERTSTORE store) {
  int n = 0;
  // CertEnumCRLsInStore frees the context passed in as the previous one, so running to null leaves
  // nothing to free. Leaving the loop early would leave one context to release.
  for (PCCRL_CONTEXT c = nullptr; (c = CertEnumCRLsInStore(store, c)) != nullptr;) ++n;
  return n;
}

// Looks for the exact certificate rather than one with the same subject: the DER is turned into a
// context because CERT_FIND_EXISTING compares against a context.
bool Holds(HCERTSTORE store, const CBlob& der) {
  Cert cert(CertCreateCertificateContext(X509_ASN_ENCODING, der.pbData(), der.cbData()));
  Cert found(CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert.ctx, nullptr));
  return bool(found);
}

// Changes the first occurrence only. A missing piece is reported as a test failure and the text
// comes back unaltered, so a case cannot quietly run on properties it did not change.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? s : s.replace(at, from.size(), to);
}

class ReferencedData : public ::testing::Test {
 protected:
  // Extraction looks for certificates in the system stores too, so the test root has to be there
  // first. The store intersection test needs none of this and does without the fixture.
  void SetUp() override { TrustTestRoot(); }
};

TEST_F(ReferencedData, EveryReferenceResolves) {
  const CPkiObjects& k = TestPki();
  const CExtracted x = Extract(FullProperties(), SignerReference());
  ASSERT_EQ(x.hr, S_OK) << std::hex << x.hr;
  ASSERT_TRUE(x.record);
  // The status is 4 here and also when evidence fails to resolve after the signer is found, so it
  // does not tell success from failure; the HRESULT does.
  EXPECT_EQ(x.status, 4u);
  const ReferencedValidationData& r = *x.record;
  ASSERT_NE(r.signerCertificate, nullptr);
  EXPECT_EQ(CBlob(r.signerCertificate->pbCertEncoded, r.signerCertificate->cbCertEncoded), k.signer);
  EXPECT_TRUE(r.signerFromReference);
  // The values are the CA, root and responder certificates. The signer comes in as KeyInfo
  // certificate, which makes the carried store 3 + 1 = 4.
  EXPECT_EQ(CountCerts(r.valuesStore), 3);
  EXPECT_EQ(CountCerts(r.carriedStore), 4);
  // The signer and the three referenced certificates, all carried; both CRLs; the one OCSP response.
  EXPECT_EQ(CountCerts(r.referencedStore), 4);
  EXPECT_EQ(CountCerts(r.referencedCarriedStore), 4);
  for (const CBlob* der : {&k.signer, &k.ca, &k.root, &k.responder})
    EXPECT_TRUE(Holds(r.referencedCarriedStore, *der));
  EXPECT_EQ(CountCrls(r.referencedStore), 2);
  ASSERT_EQ(r.referencedOcsp.size(), 1u);
  EXPECT_EQ(r.referencedOcsp.front().response(), k.ocsp);
  EXPECT_EQ(r.trustPoints, nullptr);
  // The two BYTE flags are added as int, so the sum is 0 only when both are clear.
  EXPECT_EQ(r.valuesOnly + r.refsOnly, 0);
}

// A referenced certificate that is in an available store but not carried is referenced, not referenced-carried;
// a referenced CRL that the signature does not carry is found in an available store as well.
TEST_F(ReferencedData, ReferencedButNotCarried) {
  const CPkiObjects& k = TestPki();
  Store extra(MemoryStore());
  ASSERT_TRUE(CertAddEncodedCertificateToStore(extra.h, X509_ASN_ENCODING, k.ca.pbData(), k.ca.cbData(),
                                               CERT_STORE_ADD_NEW, nullptr));
  ASSERT_TRUE(CertAddEncodedCRLToStore(extra.h, X509_ASN_ENCODING, k.caCrl.pbData(), k.caCrl.cbData(),
                                       CERT_STORE_ADD_NEW, nullptr));
  // Only the values go; the references to the CA certificate and ca.crl stay, so both must be
  // resolved from the extra store.
  const std::string properties =
      Replace(Replace(FullProperties(), Encapsulated("EncapsulatedX509Certificate", k.ca), ""),
              Encapsulated("EncapsulatedCRLValue", k.caCrl), "");
  const CExtracted x = Extract(properties, SignerReference(), true, extra.h);
  ASSERT_EQ(x.hr, S_OK) << std::hex << x.hr;
  EXPECT_TRUE(Holds(x.record->referencedStore, k.ca));
  EXPECT_FALSE(Holds(x.record->referencedCarriedStore, k.ca));
  // root.crl comes from the carried values and ca.crl from the extra store: 1 + 1 = 2.
  EXPECT_EQ(CountCrls(x.record->referencedStore), 2);
  EXPECT_EQ(x.record->extraStore, extra.h);
}

TEST_F(ReferencedData, UnresolvedEvidenceFails) {
  const CPkiObjects& k = TestPki();
  const std::string full = FullProperties();
  // A digest of unrelated bytes under the same hash keeps the DigestValue well formed, so the case
  // fails because nothing matches and not because the text is malformed.
  const std::string other = DigestText(CBlob(std::vector<BYTE>{1, 2, 3}));
  const struct {
    const char* name;
    std::string properties;
    HRESULT hr;
    DWORD status;
  } cases[] = {
      {"altered CRLRef DigestValue", Replace(full, DigestText(k.caCrl), other), kNotFound, 4},
      {"altered OCSPRef DigestValue", Replace(full, DigestText(k.ocsp), other), kNotFound, 4},
      {"altered Cert DigestValue", Replace(full, DigestText(k.ca), other), kNotFound, 4},
      {"CRL value missing", Replace(full, Encapsulated("EncapsulatedCRLValue", k.caCrl), ""), kNotFound, 4},
      {"OCSP value missing", Replace(full, Encapsulated("EncapsulatedOCSPValue", k.ocsp), ""), kNotFound, 4},
      {"referenced certificate nowhere",
       Replace(full, CertRef(k.ca, false), CertRef(PkiDer("recipient.cer"), false)), kNotFound, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No extra store is passed, so a value removed from the properties cannot be supplied from
    // there.
    const CExtracted x = Extract(c.properties, SignerReference());
    EXPECT_EQ(x.hr, c.hr) << std::hex << x.hr;
    EXPECT_EQ(x.status, c.status);
    EXPECT_FALSE(x.record);
  }
}

TEST_F(ReferencedData, SignerIdentification) {
  // The reference is to revoked.cer, which is neither among the certificate values nor the KeyInfo
  // certificate.
  COtherCertID otherSigner;
  GetOtherCertID(otherSigner, PkiDer("revoked.cer"), CAlgorithmIdentifier(kGost256Oid), true);
  SignaturePolicy callers;
  callers.callerPolicy = 1;
  const struct {
    const char* name;
    COtherCertID ref;
    // When false, the signer certificate is not carried at all, since the certificate values do
    // not include it.
    bool keyInfo;
    const SignaturePolicy* policy;
    HRESULT hr;
    // Status 2 marks a failure while identifying the signer, before the evidence references are
    // resolved, where failures give 4.
    DWORD status;
  } cases[] = {
      {"reference to a certificate not available", otherSigner, true, nullptr, kNotFound, 2},
      {"signer not carried and nowhere else", SignerReference(), false, nullptr, kNotFound, 2},
      {"no reference", COtherCertID(), true, nullptr, CRYPT_E_NO_SIGNER, 2},
      // The caller's policy lets a missing reference through to the search, which refuses a reference without hash.
      {"no reference, caller's policy", COtherCertID(), true, &callers, E_INVALIDARG, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CExtracted x = Extract(FullProperties(), c.ref, c.keyInfo, nullptr, c.policy);
    EXPECT_EQ(x.hr, c.hr) << std::hex << x.hr;
    EXPECT_EQ(x.status, c.status);
    EXPECT_FALSE(x.record);
  }
}

TEST_F(ReferencedData, SignerTrustPointsReplaceTheRootStore) {
  const CPkiObjects& k = TestPki();
  SignaturePolicy policy;
  Cert ca(CertCreateCertificateContext(X509_ASN_ENCODING, k.ca.pbData(), k.ca.cbData()));
  // The CA is made the trust point instead of the root, so the root store's content shows which
  // source it was filled from.
  policy.signerTrustPoints.emplace_back(ca.ctx);
  const CExtracted x = Extract(FullProperties(), SignerReference(), true, nullptr, &policy);
  ASSERT_EQ(x.hr, S_OK) << std::hex << x.hr;
  // The record refers to the policy's own list and not to a copy, so the policy must live as long
  // as the record.
  EXPECT_EQ(x.record->trustPoints, &policy.signerTrustPoints);
  // One certificate, although the test root is in the user's "Root" store: the trust points
  // replace that store and are not added to it.
  EXPECT_EQ(CountCerts(x.record->rootStore), 1);
  EXPECT_TRUE(Holds(x.record->rootStore, k.ca));
}

TEST(IntersectStores, CommonCertificatesOfTwoStores) {
  const CPkiObjects& k = TestPki();
  const auto filled = [](std::initializer_list<const CBlob*> ders) {
    CStoreHolder holder;
    // EXPECT is used because a fatal ASSERT returns without a value, which does not compile in a
    // lambda that returns a holder.
    EXPECT_EQ(holder.open(CERT_STORE_PROV_MEMORY, 0, nullptr, 0, 0, nullptr), S_OK);
    for (const CBlob* der : ders)
      CertAddEncodedCertificateToStore(holder, X509_ASN_ENCODING, der->pbData(), der->cbData(), CERT_STORE_ADD_NEW,
                                       nullptr);
    return holder;
  };
  const CStoreHolder a = filled({&k.signer, &k.ca}), b = filled({&k.ca, &k.root}), c = filled({&k.root});
  CStoreHolder both;
  // intersectStores reports errors by throwing, and ThrownHResult turns that into an HRESULT, S_OK
  // if nothing is thrown. The result is assigned inside the lambda to keep it for the checks
  // below.
  ASSERT_EQ(ThrownHResult([&] { both = ReferencedValidationData::intersectStores(a, b); }), S_OK);
  EXPECT_EQ(CountCerts(both), 1);
  EXPECT_TRUE(Holds(both, k.ca));
  CStoreHolder none;
  // The signer and CA on one side and the root on the other have nothing in common, which gives an
  // empty store and no error.
  ASSERT_EQ(ThrownHResult([&] { none = ReferencedValidationData::intersectStores(a, c); }), S_OK);
  EXPECT_EQ(CountCerts(none), 0);
  // An empty first store is an error, unlike an empty intersection, and a holder without an open
  // store fails with a different code.
  EXPECT_EQ(ThrownHResult([&] { ReferencedValidationData::intersectStores(filled({}), b); }), CRYPT_E_NOT_FOUND);
  EXPECT_EQ(ThrownHResult([&] { ReferencedValidationData::intersectStores(CStoreHolder(), b); }), E_FAIL);
}

}  // namespace
