// Reference searches over candidate certificates, CRLs and OCSP responses of the test PKI.
#include <gtest/gtest.h>

#include <functional>

#include "ades-core/CrlRef.h"
#include "ades-core/FindById.h"
#include "ades-core/CadesMsgGetSigningCertId.h"
#include "tests/refdata/evidence.h"

namespace {

using namespace tessarin::test;
using namespace Tessarin::ASN1;
using namespace Tessarin::PKI;

// Each test makes a reference that a search resolves, then changes one part at a time and checks
// whether the same candidate still comes back byte for byte or nothing does. Where a reference is
// edited, the loop works on a fresh copy, so no row sees the change of another. A reference whose
// hash cannot be used is tried last in each test, because the search throws E_INVALIDARG for it
// instead of reporting that nothing was found.
const CBlob kNullParameters(std::vector<BYTE>{0x05, 0x00});

// Absent parameters and an explicit DER NULL mean the same for a hash algorithm, and encoders
// write both. The searches have to compare the algorithms with that in mind, not by their encoded
// bytes.
CAlgorithmIdentifier WithNullParameters(const char* oid) {
  CAlgorithmIdentifier alg(oid);
  alg.put_parameters(kNullParameters);
  return alg;
}

TEST(FindCertById, HashAloneOrWithIssuerSerial) {
  const CBlob root = PkiDer("root.cer"), ca = PkiDer("ca.cer"), signer = PkiDer("signer.cer");
  const CCachedCertIdList candidates = {CCachedCertId(root), CCachedCertId(ca), CCachedCertId(signer)};
  CIssuerSerial signerIs, caIs;
  GetIssuerSerial(signerIs, signer);
  GetIssuerSerial(caIs, ca);
  CBlob hash;
  // The hash is that of the signer's certificate, so no other candidate can be the right answer in
  // the rows below.
  GetCertHash(hash, signer, kGost256Oid);

  const COtherCertID hashOnly(hash, CAlgorithmIdentifier(kGost256Oid));
  // wrongSerial pairs the signer's hash with the CA's issuer and serial number. It shows that a
  // matching hash is not enough once the reference names an issuer-serial.
  COtherCertID full = hashOnly, wrongSerial = hashOnly;
  full.put_issuerSerial(&signerIs);
  wrongSerial.put_issuerSerial(&caIs);
  COtherCertID nullParameters(hash, WithNullParameters(kGost256Oid));
  nullParameters.put_issuerSerial(&signerIs);

  const struct {
    const char* name;
    const COtherCertID& ref;
    // Matters only for a reference without issuer-serial: full is found with false, and
    // wrongSerial is not found even with true.
    bool allowHashOnly;
    bool found;
  } cases[] = {{"hash only, allowed", hashOnly, true, true},
               {"hash only, not allowed", hashOnly, false, false},
               {"hash and issuer-serial", full, false, true},
               {"another issuer-serial", wrongSerial, true, false},
               {"NULL hash parameters", nullParameters, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PCCERT_CONTEXT found = FindCertById(candidates, c.ref, c.allowHashOnly);
    ASSERT_EQ(found != nullptr, c.found);
    if (found) EXPECT_EQ(CBlob(found->pbCertEncoded, found->cbCertEncoded), signer);
    // The found context belongs to the caller. Freeing NULL is harmless, so the rows that find
    // nothing need no branch.
    CertFreeCertificateContext(found);
  }
  // An empty reference is an error even when a match by hash alone is allowed.
  EXPECT_EQ(ThrownHResult([&] { FindCertById(candidates, COtherCertID(), true); }), E_INVALIDARG);
}

TEST(FindCRLById, HashThenIdentifier) {
  const CBlob rootCrl = PkiDer("root.crl"), caCrl = PkiDer("ca.crl");
  CCachedCrlIdList candidates;
  const Tessarin::CBlobList ders = [&] {
    Tessarin::CBlobList l;
    l.push_back(rootCrl);
    l.push_back(caCrl);
    return l;
  }();
  // The list has to keep the order of ders: below, back() stands for the CA's CRL and front() for
  // the root's.
  BuildCachedCrlIdList(ders.begin(), ders.end(), candidates);
  ASSERT_EQ(candidates.size(), 2u);
  const CAdES::CCrlValidatedID exact = BuildCrlRef(candidates.back().context(), kGost256Oid);
  // The rows edit the identifier and its number, so without them in the starting reference those
  // rows would prove nothing.
  ASSERT_TRUE(exact.get_crlIdentifier() && exact.get_crlIdentifier()->get_crlNumber());

  using Change = std::function<void(CAdES::CCrlValidatedID&, CAdES::CCrlIdentifier&)>;
  const CBigInteger seven = [] {
    CBigInteger n;
    n.put_value(CBlob(std::vector<BYTE>{7}));
    return n;
  }();
  const struct {
    const char* name;
    // Receives the reference and a separate copy of its identifier. Edits to the copy take effect
    // only when the loop puts it back into the reference.
    Change change;
    bool found;
  } cases[] = {
      {"exact", [](auto&, auto&) {}, true},
      {"without identifier", [](auto& r, auto&) { r.put_crlIdentifier(nullptr); }, true},
      {"another issue time", [](auto&, auto& i) { i.crlIssuedTime = Tessarin::CDateTime(2020, 1, 1, 0, 0, 0, 0, 0); }, false},
      {"another issuer", [](auto&, auto& i) { i.crlissuer = CBlob(); }, false},
      {"another issuer, name ignored", [](auto& r, auto& i) { i.crlissuer = CBlob(); r.ignoreName = true; }, true},
      {"another number", [&](auto&, auto& i) { i.put_crlNumber(&seven); }, false},
      {"no number", [](auto&, auto& i) { i.put_crlNumber(nullptr); }, true},
      {"NULL hash parameters",
       [](auto& r, auto&) {
         // Only the algorithm is replaced. The hash value stays, so the reference must still be
         // found.
         COtherHashAlgAndValue h = *r.crlHash.get_otherHash();
         h.put_hashAlgorithm(WithNullParameters(kGost256Oid));
         r.crlHash.put_otherHash(h);
       },
       true},
      {"another hash", [&](auto& r, auto&) { r.crlHash = BuildCrlRef(candidates.front().context(), kGost256Oid).crlHash; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CAdES::CCrlValidatedID ref = exact;
    CAdES::CCrlIdentifier identifier = *exact.get_crlIdentifier();
    c.change(ref, identifier);
    // The condition keeps the "without identifier" row as it is: putting the copy back there would
    // undo the change under test.
    if (ref.get_crlIdentifier()) ref.put_crlIdentifier(&identifier);
    PCCRL_CONTEXT found = FindCRLById(candidates, ref);
    ASSERT_EQ(found != nullptr, c.found);
    if (found) EXPECT_EQ(CBlob(found->pbCrlEncoded, found->cbCrlEncoded), caCrl);
    CertFreeCRLContext(found);
  }
  CAdES::CCrlValidatedID sha1Form;
  // A bare SHA-1 value is the other form this hash can take besides otherHash. The search refuses
  // it outright.
  sha1Form.crlHash.put_sha1Hash(CBlob(20));
  EXPECT_EQ(ThrownHResult([&] { FindCRLById(candidates, sha1Form); }), E_INVALIDARG);
}

TEST(FindOCSPById, ResponderByKeyOrByName) {
  const CBlob byKey = OcspBasicResponse(true), byName = OcspBasicResponse(false);
  const CCachedOcspIdList candidates = {CCachedOcspId(byName), CCachedOcspId(byKey)};
  const CAlgorithmIdentifier alg(kGost256Oid);
  // The references are derived from the candidates themselves, so each one matches its own
  // response until a row changes it.
  const CAdES::COcspResponsesID keyRef = candidates.back().ocspId(alg), nameRef = candidates.front().ocspId(alg);
  ASSERT_EQ(keyRef.ocspIdentifier.ocspResponderID.get_type(), OCSP::CResponderID::ByKey);
  ASSERT_EQ(nameRef.ocspIdentifier.ocspResponderID.get_type(), OCSP::CResponderID::ByName);

  using Change = std::function<void(CAdES::COcspResponsesID&)>;
  // The replacement name is an empty DER SEQUENCE, which differs from the responder's name while
  // the type stays ByName.
  const auto otherName = [](CAdES::COcspResponsesID& r) {
    r.ocspIdentifier.ocspResponderID = OCSP::CResponderID(OCSP::CResponderID::ByName, CBlob(std::vector<BYTE>{0x30, 0}));
  };
  // ignoreName forgives a different name but not a different kind of responder. With the same edit
  // and the flag set, nameRef still finds byName, while keyRef finds nothing although its hash is
  // still that of byKey.
  const struct {
    const char* name;
    const CAdES::COcspResponsesID& base;
    Change change;
    const CBlob* found;
  } cases[] = {
      {"by key", keyRef, [](auto&) {}, &byKey},
      {"by name", nameRef, [](auto&) {}, &byName},
      {"another name", nameRef, otherName, nullptr},
      {"another name, name ignored", nameRef, [&](auto& r) { otherName(r); r.ignoreName = true; }, &byName},
      {"by-name reference to a by-key response", keyRef, [&](auto& r) { otherName(r); r.ignoreName = true; }, nullptr},
      {"another producedAt", keyRef,
       [](auto& r) { r.ocspIdentifier.producedAt = r.ocspIdentifier.producedAt + Tessarin::CDateTimeSpan(10, 0); },
       nullptr},
      {"NULL hash parameters", keyRef,
       [](auto& r) {
         const COtherHash h(COtherHashAlgAndValue(r.get_ocspRepHash()->hashValue(), WithNullParameters(kGost256Oid)));
         r.put_ocspRepHash(&h);
       },
       &byKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CAdES::COcspResponsesID ref = c.base;
    c.change(ref);
    // This search returns the response's bytes, not a context, so there is nothing to free and an
    // empty blob means not found.
    EXPECT_EQ(FindOCSPById(candidates, ref), c.found ? *c.found : CBlob());
  }
  CAdES::COcspResponsesID noHash = keyRef;
  // The type lets the hash be absent, but the search cannot do without it.
  noHash.put_ocspRepHash(nullptr);
  EXPECT_EQ(ThrownHResult([&] { FindOCSPById(candidates, noHash); }), E_INVALIDARG);
}

}  // namespace
