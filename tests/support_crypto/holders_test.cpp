// Store holders share one store among copies and keep collection members open; the single-owner holders and the
// two readers.
#include <gtest/gtest.h>

#include <string>

#include "support/CryptoReaders.h"
#include "support/HandleHolders.h"
#include "support/StoreHolder.h"
#include "tests/common/test_env.h"
#include "tests/platform_crypt32/pki.h"

namespace {

using namespace tessarin::test;

// The result is returned rather than asserted, because one test also expects a second open to be
// refused.
HRESULT OpenMemory(CStoreHolder& holder) {
  const HCRYPTPROV none = 0;
  return holder.open(CERT_STORE_PROV_MEMORY, 0, &none, CERT_STORE_CREATE_NEW_FLAG, 0, nullptr);
}

// A failed ASSERT leaves this helper but not the calling test. The store takes its own copy of the
// certificate, so the local one may go at the end of the scope.
void AddSigner(HCERTSTORE store) {
  Cert signer(LoadCert("gost2012_256", "signer"));
  ASSERT_TRUE(signer);
  ASSERT_TRUE(CertAddCertificateContextToStore(store, signer.ctx, CERT_STORE_ADD_NEW, nullptr));
}

TEST(StoreHolder, CopiesMadeBeforeOpenSeeTheStoreButNotThoseMadeBeforeAttach) {
  CStoreHolder opened;
  // The copy is made while the holder is still empty, yet both share one cell, so a store opened
  // later through either is seen by both.
  CStoreHolder earlyCopy(opened);
  ASSERT_EQ(OpenMemory(opened), S_OK);
  EXPECT_EQ(earlyCopy.handle(), opened.handle());
  EXPECT_EQ(OpenMemory(earlyCopy), E_FAIL);  // already held through the shared cell
  EXPECT_EQ(earlyCopy.handle(), opened.handle());

  CStoreHolder attached;
  CStoreHolder copyBeforeAttach(attached);
  // Unlike open, attach does not fill the cell shared with earlier copies, so copyBeforeAttach
  // stays empty while attached gets the store.
  ASSERT_EQ(attached.attach(opened), S_OK);
  EXPECT_EQ(copyBeforeAttach.handle(), nullptr);
  EXPECT_NE(attached.handle(), nullptr);
  // A holder that already has a store refuses another attach, even to the same source.
  EXPECT_EQ(attached.attach(opened), E_FAIL);
}

TEST(StoreHolder, TheLastSharerClosesAndResetLeavesTheOthersTheStore) {
  CStoreHolder first;
  ASSERT_EQ(OpenMemory(first), S_OK);
  AddSigner(first);
  CStoreHolder second = first;
  // Reset gives up this holder's share and empties its handle. The certificate counted through the
  // second holder shows that the store is still open.
  first.reset();
  EXPECT_EQ(first.handle(), nullptr);
  EXPECT_EQ(CountCerts(second), 1);
}

TEST(StoreHolder, ACollectionKeepsItsMembersOpenAndAMemberOutlivesTheCollection) {
  // Declared outside the block so that it outlives both the member holder and the collection.
  CStoreHolder survivor;
  {
    CStoreHolder member;
    ASSERT_EQ(OpenMemory(member), S_OK);
    AddSigner(member);
    survivor = member;

    CStoreHolder collection;
    EXPECT_EQ(collection.addToCollection(member), E_FAIL);  // no store yet
    const HCRYPTPROV none = 0;
    ASSERT_EQ(collection.open(CERT_STORE_PROV_COLLECTION, 0, &none, 0, 0, nullptr), S_OK);
    ASSERT_EQ(collection.addToCollection(member), S_OK);
    ASSERT_EQ(collection.members().size(), 1u);

    CStoreHolder collectionCopy = collection;
    // With both original holders reset, the collection is reached through its copy, which shares
    // the handle as well as the member list.
    member.reset();
    collection.reset();
    EXPECT_EQ(CountCerts(collectionCopy), 1);  // the member is held by the collection's member list
    EXPECT_EQ(collectionCopy.members().size(), 1u);
  }
  // The block has ended, so the collection and its copy are gone and this holder alone keeps the
  // member store.
  EXPECT_EQ(CountCerts(survivor), 1);
}

TEST(StoreHolder, AssignmentCopiesTheMemberList) {
  const HCRYPTPROV none = 0;
  CStoreHolder big, small;
  ASSERT_EQ(big.open(CERT_STORE_PROV_COLLECTION, 0, &none, 0, 0, nullptr), S_OK);
  // Each member holder dies at the end of its round, which leaves the collection's list as the
  // owner of three separate stores.
  for (int i = 0; i < 3; ++i) {
    CStoreHolder member;
    ASSERT_EQ(OpenMemory(member), S_OK);
    ASSERT_EQ(big.addToCollection(member), S_OK);
  }
  ASSERT_EQ(small.open(CERT_STORE_PROV_COLLECTION, 0, &none, 0, 0, nullptr), S_OK);
  // The target already has an open collection of its own. Assignment must replace the handle and
  // the list together, or the list would describe a different store.
  small = big;
  EXPECT_EQ(small.members().size(), 3u);
  EXPECT_EQ(small.handle(), big.handle());
  // Assigning an empty holder clears the list here without touching the source of the earlier
  // assignment, which still counts 3 below.
  small = CStoreHolder();
  EXPECT_TRUE(small.members().empty());
  small = small;
  EXPECT_EQ(big.members().size(), 3u);
}

TEST(HandleHolders, AProviderWhoseReleaseFailsStaysHeld) {
  // CryptoAPI did not give out this value, so the release fails. The holder keeps the value
  // instead of zeroing it, and a caller can still see what was not released.
  CHCryptProv forged(static_cast<HCRYPTPROV>(0x5A5A5A5A));
  EXPECT_TRUE(FAILED(forged.release()));
  EXPECT_EQ(forged.get(), static_cast<HCRYPTPROV>(0x5A5A5A5A));
  // Detaching gives up the made-up value without another attempt to release it.
  forged.detach();

  HCRYPTPROV real = 0;
  ASSERT_TRUE(CryptAcquireContextW(&real, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
  CHCryptProv held(real);
  // With a real handle the release succeeds, and only then does the holder go to 0.
  EXPECT_EQ(held.release(), S_OK);
  EXPECT_EQ(held.get(), 0u);
}

TEST(Readers, ReadPropertiesAndMessageParametersOrLeaveTheOutputAlone) {
  Cert signer(LoadCert("gost2012_256", "signer"));
  ASSERT_TRUE(signer);
  CStringA out("unchanged");
  // A freshly loaded certificate has no friendly name, so the reader reports that and must not
  // clear the output.
  EXPECT_EQ(GetCertContextProperty(&signer.ctx, CERT_FRIENDLY_NAME_PROP_ID, out), CRYPT_E_NOT_FOUND);
  EXPECT_EQ(out, "unchanged");
  EXPECT_EQ(GetCertContextProperty(nullptr, CERT_SHA1_HASH_PROP_ID, out), E_FAIL);
  ASSERT_EQ(GetCertContextProperty(&signer.ctx, CERT_SHA1_HASH_PROP_ID, out), S_OK);
  BYTE sha1[20];
  DWORD cb = sizeof sha1;
  ASSERT_TRUE(CertGetCertificateContextProperty(signer.ctx, CERT_SHA1_HASH_PROP_ID, sha1, &cb));
  // The digest is binary and may contain zero bytes, so the comparison uses an explicit length of
  // 20 instead of a terminated string.
  EXPECT_EQ(out.str(), std::string(reinterpret_cast<const char*>(sha1), sizeof sha1));

  // A signed message made by the command line carries the signer's certificate.
  const auto dir = MakeTempDir("msg");
  WriteFile(dir / "content", "signed content");
  // The nodetach option embeds the content so that it can be read back from the message, and
  // binary keeps it from being changed by text conversion.
  const std::string cmd = "openssl cms -sign -nodetach -binary -outform DER -in '" + (dir / "content").string() +
                          "' -signer '" + PkiFile("rsa", "signer.pem").string() + "' -inkey '" +
                          PkiFile("rsa", "signer.key").string() + "' -out '" + (dir / "msg.der").string() + "'";
  ASSERT_EQ(RunCommand(cmd), 0) << cmd;
  const std::string der = ReadFile(dir / "msg.der");
  CCryptMsgHolder msg(CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr));
  ASSERT_TRUE(msg.get());
  // TRUE marks this as the final piece, as the whole message goes in with one update.
  ASSERT_TRUE(CryptMsgUpdate(msg, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()), TRUE));
  // The reader takes a pointer to the handle, so the holder's converted value needs a variable of
  // its own.
  const HCRYPTMSG handle = msg;
  ASSERT_EQ(GetMsgParamA(&handle, CMSG_CONTENT_PARAM, 0, out), S_OK);
  EXPECT_EQ(out, "signed content");
  out = "unchanged";
  // The message has a single signer certificate at index 0, so index 7 is out of range.
  EXPECT_TRUE(FAILED(GetMsgParamA(&handle, CMSG_CERT_PARAM, 7, out)));
  EXPECT_EQ(out, "unchanged");
  EXPECT_EQ(GetMsgParamA(nullptr, CMSG_CONTENT_PARAM, 0, out), E_FAIL);
}

}  // namespace
