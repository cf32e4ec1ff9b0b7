// Contexts and stores used from several threads at once, as a signing service does: shared certificates
// enumerated, duplicated and copied into stores of each thread's own, and the last handle of a store closed in
// one thread while another frees the last context that keeps it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/platform_crypt32/pki.h"

using namespace tessarin::test;

namespace {

constexpr int kThreads = 8;

BYTE kMark[] = {7};
const CRYPT_DATA_BLOB kMarkBlob{1, kMark};

// One thread's round: every element of `shared` copied into a store of its own, a property read from and one set
// on each copy; the copies outlive their store's handle. Returns the number of calls that did not do their part.
int Round(HCERTSTORE shared) {
  int faults = 0;
  HCERTSTORE own = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  std::vector<PCCERT_CONTEXT> copies;
  int seen = 0;
  for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(shared, c)) != nullptr; ++seen) {
    PCCERT_CONTEXT dup = CertDuplicateCertificateContext(c);
    faults += dup != c;
    CertFreeCertificateContext(dup);
    PCCERT_CONTEXT copy = nullptr;
    if (!CertAddCertificateContextToStore(own, c, CERT_STORE_ADD_ALWAYS, &copy)) {
      ++faults;
      continue;
    }
    DWORD cb = 0;
    const bool marked = CertGetCertificateContextProperty(c, CERT_FIRST_USER_PROP_ID, nullptr, &cb);
    faults += marked != CertGetCertificateContextProperty(copy, CERT_FIRST_USER_PROP_ID, nullptr, &cb);
    faults += !CertSetCertificateContextProperty(copy, CERT_FIRST_USER_PROP_ID + 1, 0, &kMarkBlob);
    copies.push_back(copy);
  }
  faults += seen != 3;
  faults += !CertCloseStore(own, 0);
  for (PCCERT_CONTEXT copy : copies) {
    // The store lives on for its copies: its handle still duplicates.
    HCERTSTORE again = CertDuplicateStore(copy->hCertStore);
    faults += again != own;
    CertCloseStore(again, 0);
    faults += !CertFreeCertificateContext(copy);
  }
  return faults;
}

TEST(Threads, SharedContextsAndStoresOfTheirOwn) {
  Store shared(MemoryStore());
  for (const char* name : {"root", "ca", "signer"}) {
    Cert c(LoadCert("gost2012_256", name));
    ASSERT_TRUE(CertAddCertificateContextToStore(shared.h, c.ctx, CERT_STORE_ADD_ALWAYS, nullptr));
  }
  PCCERT_CONTEXT signer = CertFindCertificateInStore(shared.h, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, nullptr);
  ASSERT_NE(signer, nullptr);
  ASSERT_TRUE(CertSetCertificateContextProperty(signer, CERT_FIRST_USER_PROP_ID, 0, &kMarkBlob));

  std::atomic<int> faults{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t)
    pool.emplace_back([&] {
      for (int i = 0; i < 200; ++i) faults += Round(shared.h);
    });
  for (auto& th : pool) th.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(CountCerts(shared.h), 3);
  // The shared elements took none of the copies' properties.
  DWORD cb = 0;
  EXPECT_FALSE(CertGetCertificateContextProperty(signer, CERT_FIRST_USER_PROP_ID + 1, nullptr, &cb));

  // The last handle closed, the store lives on for the context still held, and goes with it.
  HCERTSTORE h = shared.h;
  ASSERT_TRUE(CertCloseStore(h, 0));
  shared.h = nullptr;
  HCERTSTORE again = CertDuplicateStore(signer->hCertStore);
  EXPECT_EQ(again, h);
  CertCloseStore(again, 0);
  CertFreeCertificateContext(signer);
  EXPECT_EQ(CertDuplicateStore(h), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

// Closing the last handle and freeing the last outside context at the same moment: whichever comes second
// destroys the store, never neither and never both.
TEST(Threads, CloseAndLastFreeRace) {
  Cert source(LoadCert("gost2012_256", "signer"));
  for (int i = 0; i < 2000; ++i) {
    HCERTSTORE h = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    PCCERT_CONTEXT held = nullptr;
    ASSERT_TRUE(CertAddCertificateContextToStore(h, source.ctx, CERT_STORE_ADD_ALWAYS, &held));
    std::atomic<bool> go{false};
    std::thread closer([&] {
      while (!go.load()) {
      }
      CertCloseStore(h, 0);
    });
    go = true;
    CertFreeCertificateContext(held);
    closer.join();
    ASSERT_EQ(CertDuplicateStore(h), nullptr) << "round " << i;
    ASSERT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  }
}

}  // namespace
