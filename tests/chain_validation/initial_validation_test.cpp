// The signing-side initial validation: its chain engine's roots, the CRL store it assembles, the stored OCSP
// responses it offers and what its clones share.
#include <gtest/gtest.h>

#include <memory>

#include "cades/InitialValidation.h"
#include "support/HandleHolders.h"
#include "tests/chain_validation/chain_support.h"
#include "tests/platform_crypt32/pki.h"

namespace {

using namespace tessarin::test;
using Tessarin::CBlob;
using Tessarin::PKI::OCSP::Client::CResponse;

constexpr char kFamily[] = "gost2012_256";

int CountCrls(HCERTSTORE store) {
  int n = 0;
  for (PCCRL_CONTEXT crl = nullptr; (crl = CertEnumCRLsInStore(store, crl)) != nullptr;) ++n;
  return n;
}

void AddCrl(HCERTSTORE store, const char* name) {
  const auto der = ReadBytes(PkiFile(kFamily, name));
  ASSERT_TRUE(CertAddEncodedCRLToStore(store, X509_ASN_ENCODING, der.data(), DWORD(der.size()),
                                       CERT_STORE_ADD_ALWAYS, nullptr));
}

TEST(InitialValidation, ChainEngineTrustsOnlyTheExclusiveRootWhenSet) {
  std::unique_ptr<CInitialValidation> initial = FamilyValidation(kFamily);
  Cert signer(LoadCert(kFamily, "signer"));
  CCertChainHolder chain;
  BuildChainWith(*initial, signer.ctx, chain);
  EXPECT_EQ(chain.get()->TrustStatus.dwErrorStatus, 0u);
  // Without it the engine uses the user's Root store, which is empty in the test tree.
  initial->exclusiveRoot.reset();
  BuildChainWith(*initial, signer.ctx, chain);
  EXPECT_TRUE(chain.get()->TrustStatus.dwErrorStatus & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN));
}

TEST(InitialValidation, CrlStoreOffersTheUserCaStoreTheAdditionalStoreAndTheExtraStore) {
  {
    CStoreHolder userCa;
    ASSERT_EQ(userCa.open(CERT_STORE_PROV_SYSTEM_W, 0, nullptr, CERT_SYSTEM_STORE_CURRENT_USER, 0, u"CA"), S_OK);
    AddCrl(userCa, "root.crl");
  }
  CInitialValidation initial;
  initial.additional = StoreWith(kFamily, {});
  AddCrl(initial.additional, "ca.crl");
  EXPECT_EQ(CountCrls(initial.crlStore()), 2);

  // The store is built once: a later extra store is not seen until setAdditionalStore resets it.
  initial.extraCrlStore = StoreWith(kFamily, {});
  AddCrl(initial.extraCrlStore, "ca.crl");
  EXPECT_EQ(CountCrls(initial.crlStore()), 2);
  CStoreHolder replacement = StoreWith(kFamily, {});
  initial.setAdditionalStore(replacement);
  EXPECT_EQ(CountCrls(initial.crlStore()), 2);  // the user's root CRL and the extra store's; the old one is gone
  AddCrl(replacement, "ca.crl");
  EXPECT_EQ(CountCrls(initial.crlStore()), 3);

  // The CRL store is shared by a clone; the additional store is too.
  std::unique_ptr<IInitialValidation> clone(initial.clone());
  EXPECT_EQ(clone->crlStore().handle(), initial.crlStore().handle());
  EXPECT_EQ(clone->additionalStore().handle(), replacement.handle());
}

TEST(InitialValidation, ClonesDoNotShareStoresThatAreNotOpenYet) {
  CInitialValidation initial;
  std::unique_ptr<CInitialValidation> clone(initial.clone());
  ASSERT_EQ(clone->exclusiveRoot.open(CERT_STORE_PROV_MEMORY, 0, nullptr, 0, 0, nullptr), S_OK);
  EXPECT_EQ(initial.exclusiveRoot.handle(), nullptr);
}

TEST(InitialValidation, OcspResponsesForOffersOnlyResponsesForTheCertificate) {
  CInitialValidation initial;
  Cert signer(LoadCert(kFamily, "signer")), revoked(LoadCert(kFamily, "revoked")), ca(LoadCert(kFamily, "ca"));
  EXPECT_TRUE(initial.ocspResponsesFor(signer.ctx, ca.ctx).empty());

  COcspResponseList stored(1);
  const CBlob der = MakeOcspResponse(kFamily, "signer");
  stored.front().Import(der.pbData(), der.cbData());
  initial.responses = &stored;
  EXPECT_EQ(initial.ocspResponsesFor(signer.ctx, ca.ctx).size(), 1u);
  EXPECT_TRUE(initial.ocspResponsesFor(revoked.ctx, ca.ctx).empty());
  // The thumbprint list is the object's own; a clone gets a copy.
  initial.thumbprintList()->list().push_back(CBlob(20));
  std::unique_ptr<IInitialValidation> clone(initial.cloneNested());
  EXPECT_EQ(clone->thumbprintList()->list().size(), 1u);
  EXPECT_NE(clone->thumbprintList(), initial.thumbprintList());
  EXPECT_EQ(clone->ocspResponsesFor(signer.ctx, ca.ctx).size(), 1u);
}

}  // namespace
