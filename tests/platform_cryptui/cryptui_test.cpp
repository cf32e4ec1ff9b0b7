// Certificate selection: the filter decides, one eligible certificate is chosen, none or several cancel, and a
// host's chooser can pick among the eligible ones only.
#include <cryptuiapi.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/platform_chain/test_pki.h"

namespace tessarin::test {
namespace {

// Accepts the certificates whose SHA-1 thumbprint the set holds, like the signing filter accepts only
// certificates with a private key.
BOOL WINAPI Filter(PCCERT_CONTEXT cert, BOOL*, void* arg) {
  BYTE hash[20];
  DWORD cb = sizeof hash;
  // A certificate whose hash cannot be read counts as ineligible. The 20 bytes are the full length
  // of a SHA-1 hash, so no size query is needed first.
  if (!CertGetCertificateContextProperty(cert, CERT_HASH_PROP_ID, hash, &cb)) return FALSE;
  // `arg` is the address of the fixture's `eligible_`, so a test changes what passes by editing
  // that set and leaves the request alone.
  return static_cast<std::set<std::string>*>(arg)->count(std::string(reinterpret_cast<char*>(hash), cb)) ? TRUE
                                                                                                          : FALSE;
}

// Returns the raw hash bytes, not hex text: Filter builds its lookup key the same way, and the two
// must match byte for byte.
std::string Thumbprint(PCCERT_CONTEXT cert) {
  BYTE hash[20];
  DWORD cb = sizeof hash;
  EXPECT_TRUE(CertGetCertificateContextProperty(cert, CERT_HASH_PROP_ID, hash, &cb));
  return std::string(reinterpret_cast<char*>(hash), cb);
}

// The store holds three certificates, but thumbprints are kept for two: index 0 is "signer", index
// 1 "revoked". "tsa" is never put in `eligible_`, so it stands for a certificate that the filter
// must drop. With `eligible_` empty at the start, nothing passes until a test fills it.
class Selection : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = MemoryStoreWith(LocalPki(), "rsa", {"signer", "revoked", "tsa"});
    for (const char* name : {"signer", "revoked"}) {
      PCCERT_CONTEXT c = LoadCertificate(LocalPki().File("rsa", std::string(name) + ".cer"));
      thumbprints_.push_back(Thumbprint(c));
      CertFreeCertificateContext(c);
    }
    request_.dwSize = sizeof request_;
    request_.pFilterCallback = Filter;
    // The request keeps addresses of fixture members, so later changes to `eligible_` are seen
    // without setting it up again.
    request_.pvCallbackData = &eligible_;
    request_.cDisplayStores = 1;
    request_.rghDisplayStores = &store_;
  }
  void TearDown() override {
    // The chooser is set apart from the request, and its argument may point to a test's local
    // variable or to a freed context. Clearing it here, which happens even after a failed ASSERT,
    // keeps it from reaching the next test.
    TessarinSetCertificateChooser(nullptr, nullptr);
    CertCloseStore(store_, 0);
  }

  HCERTSTORE store_ = nullptr;
  std::vector<std::string> thumbprints_;
  std::set<std::string> eligible_;
  CRYPTUI_SELECTCERTIFICATE_STRUCTW request_{};
};

TEST_F(Selection, OnlyASingleEligibleCertificateIsChosen) {
  struct Case {
    size_t eligible;
    bool chosen;
  };
  for (const Case c : {Case{0, false}, Case{1, true}, Case{2, false}}) {
    eligible_.clear();
    for (size_t i = 0; i < c.eligible; ++i) eligible_.insert(thumbprints_[i]);
    // Without this reset, the ERROR_CANCELLED left by the case of no eligible certificate could
    // satisfy the check in the case of two.
    SetLastError(0);
    PCCERT_CONTEXT got = CryptUIDlgSelectCertificateW(&request_);
    ASSERT_EQ(got != nullptr, c.chosen) << c.eligible << " eligible";
    if (got) {
      EXPECT_EQ(Thumbprint(got), thumbprints_[0]);
      EXPECT_TRUE(CertFreeCertificateContext(got));
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANCELLED));
    }
  }
}

PCCERT_CONTEXT WINAPI ChooseLast(PCCRYPTUI_SELECTCERTIFICATE_STRUCTW, const PCCERT_CONTEXT* candidates, DWORD count,
                                 void* arg) {
  *static_cast<DWORD*>(arg) = count;
  // With no candidates, `count - 1` would wrap around to a huge index, hence the null.
  return count ? candidates[count - 1] : nullptr;
}

PCCERT_CONTEXT WINAPI ChooseForeign(PCCRYPTUI_SELECTCERTIFICATE_STRUCTW, const PCCERT_CONTEXT*, DWORD, void* arg) {
  return static_cast<PCCERT_CONTEXT>(arg);
}

TEST_F(Selection, HostChooserPicksAmongEligibleOnly) {
  eligible_ = {thumbprints_[0], thumbprints_[1]};
  DWORD offered = 0;
  TessarinSetCertificateChooser(ChooseLast, &offered);
  PCCERT_CONTEXT got = CryptUIDlgSelectCertificateW(&request_);
  ASSERT_NE(got, nullptr);
  // Two and not three: the filter has removed "tsa" before the chooser is called.
  EXPECT_EQ(offered, 2u);
  // This relies on the candidates arriving with "signer" before "revoked".
  EXPECT_EQ(Thumbprint(got), thumbprints_[1]);
  CertFreeCertificateContext(got);

  // A certificate the chooser was not offered is not handed out.
  PCCERT_CONTEXT foreign = LoadCertificate(LocalPki().File("rsa", "tsa.cer"));
  // The store holds this certificate too, so being in a display store is not enough to be handed
  // out. The context is freed only after the selection, because the chooser returns this very
  // pointer.
  TessarinSetCertificateChooser(ChooseForeign, const_cast<CERT_CONTEXT*>(foreign));
  EXPECT_EQ(CryptUIDlgSelectCertificateW(&request_), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANCELLED));
  CertFreeCertificateContext(foreign);
}

TEST_F(Selection, MalformedRequestIsRefused) {
  // Only the size is wrong; the filter and the store stay valid, so the refusal comes from
  // `dwSize`.
  request_.dwSize = 64;
  EXPECT_EQ(CryptUIDlgSelectCertificateW(&request_), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
  EXPECT_EQ(CryptUIDlgSelectCertificateW(nullptr), nullptr);
}

}  // namespace
}  // namespace tessarin::test
