// System stores on disk: what one process writes the next reads, read-only and open flags, and damaged folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "tests/common/test_env.h"
#include "tests/platform_crypt32/pki.h"

using namespace tessarin::test;
namespace fs = std::filesystem;

namespace {

HCERTSTORE OpenSystem(const char16_t* name, DWORD flags) {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, flags, name);
}

std::string Certmgr() { return (BinaryDir() / "tools/certmgr/tessarin-certmgr").string(); }

std::string Env() {
  return "TESSARIN_USER_DIR=" + UserDir().string() + " TESSARIN_MACHINE_DIR=" + MachineDir().string() + " ";
}

std::string Thumbprint(PCCERT_CONTEXT c) {
  BYTE h[20];
  DWORD cb = sizeof h;
  CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, h, &cb);
  std::string s;
  for (BYTE b : h) {
    static const char* d = "0123456789ABCDEF";
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

// Another process (tessarin-certmgr) fills the stores; this one reads them, changes them, and the next
// process sees the change.
TEST(SystemStores, RoundTripAcrossProcesses) {
  const std::string pfx = PkiFile("gost2012_256", "signer.pfx").string();
  const std::string password = PkiFile("gost2012_256", "../password.txt").string();
  ASSERT_EQ(RunCommand(Env() + Certmgr() + " import-pfx " + pfx + " --password-file " + password), 0);
  ASSERT_EQ(RunCommand(Env() + Certmgr() + " add-crl " + PkiFile("gost2012_256", "ca.crl").string() + " --store CA"), 0);

  Cert signer(LoadCert("gost2012_256", "signer"));
  {
    Store my(OpenSystem(u"MY", CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG));
    ASSERT_TRUE(my);
    EXPECT_EQ(CountCerts(my.h), 3);
    Cert found(CertFindCertificateInStore(my.h, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, signer.ctx, nullptr));
    ASSERT_TRUE(found);
    DWORD cb = 0;
    EXPECT_TRUE(CertGetCertificateContextProperty(found.ctx, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &cb));
    const char16_t name[] = u"my signer";
    CRYPT_DATA_BLOB blob{sizeof name, reinterpret_cast<BYTE*>(const_cast<char16_t*>(name))};
    ASSERT_TRUE(CertSetCertificateContextProperty(found.ctx, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
  }
  Store ca(OpenSystem(u"ca", CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG));
  PCCRL_CONTEXT crl = CertEnumCRLsInStore(ca.h, nullptr);
  EXPECT_NE(crl, nullptr);
  CertFreeCRLContext(crl);

  std::string out;
  ASSERT_EQ(RunCommand(Env() + Certmgr() + " show " + Thumbprint(signer.ctx), &out), 0);
  EXPECT_NE(out.find("Private key: container"), std::string::npos) << out;
  {
    Store my(OpenSystem(u"My", CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG));
    Cert found(CertFindCertificateInStore(my.h, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, signer.ctx, nullptr));
    WCHAR text[32];
    CertGetNameStringW(found.ctx, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, text, 32);
    EXPECT_EQ(std::u16string(text), u"my signer");
    // A read-only store does not take changes: the property stays as it was, in memory and on disk.
    const char16_t other[] = u"changed";
    CRYPT_DATA_BLOB blob{sizeof other, reinterpret_cast<BYTE*>(const_cast<char16_t*>(other))};
    EXPECT_FALSE(CertSetCertificateContextProperty(found.ctx, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
    EXPECT_EQ(GetLastError(), DWORD(E_ACCESSDENIED));
    CertGetNameStringW(found.ctx, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, text, 32);
    EXPECT_EQ(std::u16string(text), u"my signer");
  }
  ASSERT_EQ(RunCommand(Env() + Certmgr() + " delete " + Thumbprint(signer.ctx) + " --store My"), 0);
  Store my(OpenSystem(u"My", CERT_SYSTEM_STORE_CURRENT_USER));
  EXPECT_EQ(CountCerts(my.h), 2);
  for (const auto& e : fs::recursive_directory_iterator(UserDir() / "stores"))
    EXPECT_EQ(e.path().filename().string().rfind(".tmp-", 0), std::string::npos) << e.path();
}

TEST(SystemStores, OpenFlagsAndReadOnly) {
  EXPECT_EQ(OpenSystem(u"NoSuchStore", CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(OpenSystem(u"My", 0), nullptr);  // no location
  EXPECT_EQ(GetLastError(), DWORD(E_INVALIDARG));
  EXPECT_EQ(OpenSystem(u"../escape", CERT_SYSTEM_STORE_CURRENT_USER), nullptr);
  // The predefined stores exist even before anything was written to them.
  Store root(OpenSystem(u"Root", CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_OPEN_EXISTING_FLAG |
                                     CERT_STORE_READONLY_FLAG));
  ASSERT_TRUE(root);
  const auto der = ReadBytes(PkiFile("rsa", "root.cer"));
  EXPECT_FALSE(CertAddEncodedCertificateToStore(root.h, X509_ASN_ENCODING, der.data(), DWORD(der.size()),
                                                CERT_STORE_ADD_ALWAYS, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(E_ACCESSDENIED));
  EXPECT_FALSE(fs::exists(MachineDir() / "stores/root/certs"));

  Store writable(OpenSystem(u"Root", CERT_SYSTEM_STORE_LOCAL_MACHINE));
  ASSERT_TRUE(CertAddEncodedCertificateToStore(writable.h, X509_ASN_ENCODING, der.data(), DWORD(der.size()),
                                               CERT_STORE_ADD_NEW, nullptr));
  EXPECT_EQ(OpenSystem(u"Root", CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_CREATE_NEW_FLAG), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
  Store user(OpenSystem(u"Root", CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG));
  EXPECT_EQ(CountCerts(user.h), 0);  // the machine's and the user's trees are apart
}

// A store name outside the Basic Multilingual Plane (U+1F600) is one folder named by its UTF-8, whether the name
// comes as UTF-16 or as narrow (UTF-8) text; a name without a UTF-8 form names no store.
TEST(SystemStores, NamesAreUtf8OnDisk) {
  const auto der = ReadBytes(PkiFile("rsa", "root.cer"));
  {
    Store wide(OpenSystem(u"Emoji\U0001F600", CERT_SYSTEM_STORE_CURRENT_USER));
    ASSERT_TRUE(wide);
    ASSERT_TRUE(CertAddEncodedCertificateToStore(wide.h, X509_ASN_ENCODING, der.data(), DWORD(der.size()),
                                                 CERT_STORE_ADD_NEW, nullptr));
  }
  EXPECT_TRUE(fs::is_directory(UserDir() / "stores" / "emoji\xF0\x9F\x98\x80"));
  Store narrow(CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0,
                             CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG, "EMOJI\xF0\x9F\x98\x80"));
  ASSERT_TRUE(narrow);
  EXPECT_EQ(CountCerts(narrow.h), 1);

  const char16_t loneSurrogate[] = {u'x', 0xD83D, 0};
  EXPECT_EQ(OpenSystem(loneSurrogate, CERT_SYSTEM_STORE_CURRENT_USER), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(E_INVALIDARG));
  EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "x\xFF"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(E_INVALIDARG));
}

// A newer CRL of the same issuer replaces the older one on disk too.
TEST(SystemStores, ReplacedCrlLeavesNoStaleFile) {
  auto crl = ReadBytes(PkiFile("gost2012_512", "ca.crl"));
  {
    Store ca(OpenSystem(u"CA", CERT_SYSTEM_STORE_LOCAL_MACHINE));
    ASSERT_TRUE(CertAddEncodedCRLToStore(ca.h, X509_ASN_ENCODING, crl.data(), DWORD(crl.size()), CERT_STORE_ADD_NEW,
                                         nullptr));
    crl.back() ^= 0x01;  // another CRL of the same issuer and scope (its signature is not checked when adding)
    ASSERT_TRUE(CertAddEncodedCRLToStore(ca.h, X509_ASN_ENCODING, crl.data(), DWORD(crl.size()),
                                         CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
  }
  Store ca(OpenSystem(u"CA", CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG));
  PCCRL_CONTEXT only = CertEnumCRLsInStore(ca.h, nullptr);
  ASSERT_NE(only, nullptr);
  EXPECT_EQ(std::vector<BYTE>(only->pbCrlEncoded, only->pbCrlEncoded + only->cbCrlEncoded), crl);
  EXPECT_EQ(CertEnumCRLsInStore(ca.h, only), nullptr);
}

// An add whose property file cannot be written leaves neither the certificate nor a temporary file behind.
TEST(SystemStores, FailedWriteLeavesNothingHalfDone) {
  Cert signer(LoadCert("rsa", "signer"));
  const char16_t name[] = u"with a property";
  CRYPT_DATA_BLOB blob{sizeof name, reinterpret_cast<BYTE*>(const_cast<char16_t*>(name))};
  ASSERT_TRUE(CertSetCertificateContextProperty(signer.ctx, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
  const fs::path certs = UserDir() / "stores/trust/certs";
  fs::create_directories(certs / (Thumbprint(signer.ctx) + ".props"));  // a folder where the file must go
  {
    Store s(OpenSystem(u"Trust", CERT_SYSTEM_STORE_CURRENT_USER));
    EXPECT_FALSE(CertAddCertificateContextToStore(s.h, signer.ctx, CERT_STORE_ADD_NEW, nullptr));
    EXPECT_EQ(CountCerts(s.h), 0);
  }
  Store again(OpenSystem(u"Trust", CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG));
  EXPECT_EQ(CountCerts(again.h), 0);
  for (const auto& e : fs::directory_iterator(certs))
    EXPECT_TRUE(fs::is_directory(e.path())) << e.path();  // only the obstacle
}

// Files that are not ours, damaged ones and left-over temporary files are skipped; the good elements and their
// properties survive.
TEST(SystemStores, DamagedFolderLosesNothingGood) {
  Cert tsa(LoadCert("gost2001", "tsa"));
  {
    Store s(OpenSystem(u"AddressBook", CERT_SYSTEM_STORE_CURRENT_USER));
    PCCERT_CONTEXT added = nullptr;
    ASSERT_TRUE(CertAddCertificateContextToStore(s.h, tsa.ctx, CERT_STORE_ADD_NEW, &added));
    const char16_t name[] = u"kept";
    CRYPT_DATA_BLOB blob{sizeof name, reinterpret_cast<BYTE*>(const_cast<char16_t*>(name))};
    ASSERT_TRUE(CertSetCertificateContextProperty(added, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
    CertFreeCertificateContext(added);
  }
  const fs::path certs = UserDir() / "stores/addressbook/certs";
  const auto signer = ReadBytes(PkiFile("gost2001", "signer.cer"));
  const std::string signerThumb = [&] {
    Cert c(LoadCert("gost2001", "signer"));
    return Thumbprint(c.ctx);
  }();
  WriteFile(certs / "notes.txt", "hello");
  WriteFile(certs / ".tmp-123-1", std::string(signer.begin(), signer.end()));
  WriteFile(certs / (signerThumb + ".cer"), std::string(signer.begin(), signer.begin() + 100));  // truncated
  WriteFile(certs / "0000000000000000000000000000000000000000.cer", std::string(signer.begin(), signer.end()));
  WriteFile(certs / (signerThumb + ".props"), "TPRP garbage");
  fs::create_directories(certs / "ABCDEF0123456789ABCDEF0123456789ABCDEF01.cer");
  WriteFile(UserDir() / "stores/addressbook/crls/FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF.crl", "\x30\x82\xFF");

  Store s(OpenSystem(u"addressbook", CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG));
  ASSERT_TRUE(s);
  EXPECT_EQ(CountCerts(s.h), 1);
  EXPECT_EQ(CertEnumCRLsInStore(s.h, nullptr), nullptr);
  Cert found(CertFindCertificateInStore(s.h, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, tsa.ctx, nullptr));
  ASSERT_TRUE(found);
  WCHAR text[16];
  CertGetNameStringW(found.ctx, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, text, 16);
  EXPECT_EQ(std::u16string(text), u"kept");

  // A damaged property file costs the properties, never the certificate.
  WriteFile(certs / (Thumbprint(tsa.ctx) + ".props"),
            std::string("TPRP\x01\x00\x00\x00\x0b\x00\x00\x00\xff\xff\xff\x7f", 16));
  Store again(OpenSystem(u"AddressBook", CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG));
  Cert c(CertEnumCertificatesInStore(again.h, nullptr));
  ASSERT_TRUE(c);
  DWORD cb = 0;
  EXPECT_FALSE(CertGetCertificateContextProperty(c.ctx, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &cb));
}

// A store opened again while its folders are unchanged is filled from what the thread read before: every change
// on disk must still reach the next open, on this thread and on another, and each open gets contexts of its own.
TEST(SystemStores, ReopeningSeesEveryChangeOnDisk) {
  Cert ca(LoadCert("gost2012_512", "ca"));
  Cert root(LoadCert("gost2012_512", "root"));
  const auto crl = ReadBytes(PkiFile("gost2012_512", "ca.crl"));
  const char16_t name[] = u"the CA";
  CRYPT_DATA_BLOB friendly{sizeof name, reinterpret_cast<BYTE*>(const_cast<char16_t*>(name))};
  auto named = [](PCCERT_CONTEXT c) {
    DWORD cb = 0;
    return CertGetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &cb);
  };
  // What a read-only open holds: certificates, CRLs, and whether the CA certificate carries its friendly name.
  struct Seen {
    int certs, crls;
    bool caNamed;
    bool operator==(const Seen&) const = default;
  };
  auto look = [&] {
    Store s(OpenSystem(u"Disallowed", CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG));
    Seen seen{CountCerts(s.h), 0, false};
    for (PCCRL_CONTEXT c = nullptr; (c = CertEnumCRLsInStore(s.h, c)) != nullptr;) ++seen.crls;
    Cert found(CertFindCertificateInStore(s.h, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, ca.ctx, nullptr));
    seen.caNamed = found && named(found.ctx);
    // A property set in memory only belongs to this open's context; the next open must not see it.
    if (found)
      CertSetCertificateContextProperty(found.ctx, CERT_ARCHIVED_PROP_ID, CERT_SET_PROPERTY_IGNORE_PERSIST_ERROR_FLAG,
                                        nullptr);
    return seen;
  };
  auto change = [&](auto&& step) {
    Store s(OpenSystem(u"Disallowed", CERT_SYSTEM_STORE_CURRENT_USER));
    ASSERT_TRUE(s);
    step(s.h);
  };
  auto add = [](HCERTSTORE s, PCCERT_CONTEXT c) {
    return CertAddCertificateContextToStore(s, c, CERT_STORE_ADD_NEW, nullptr);
  };
  auto remove = [](HCERTSTORE s, PCCERT_CONTEXT c) {
    PCCERT_CONTEXT found = CertFindCertificateInStore(s, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, c, nullptr);
    EXPECT_TRUE(found && CertDeleteCertificateFromStore(found));
  };
  const struct {
    const char* what;
    std::function<void(HCERTSTORE)> step;
    Seen expected;
  } kSteps[] = {
      {"nothing yet", [](HCERTSTORE) {}, {0, 0, false}},
      {"a certificate added", [&](HCERTSTORE s) { EXPECT_TRUE(add(s, ca.ctx)); }, {1, 0, false}},
      {"a second one", [&](HCERTSTORE s) { EXPECT_TRUE(add(s, root.ctx)); }, {2, 0, false}},
      {"a property persisted",
       [&](HCERTSTORE s) {
         Cert found(CertFindCertificateInStore(s, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, ca.ctx, nullptr));
         EXPECT_TRUE(found && CertSetCertificateContextProperty(found.ctx, CERT_FRIENDLY_NAME_PROP_ID, 0, &friendly));
       },
       {2, 0, true}},
      {"a CRL added",
       [&](HCERTSTORE s) {
         EXPECT_TRUE(CertAddEncodedCRLToStore(s, X509_ASN_ENCODING, crl.data(), DWORD(crl.size()),
                                              CERT_STORE_ADD_NEW, nullptr));
       },
       {2, 1, true}},
      {"a certificate removed", [&](HCERTSTORE s) { remove(s, root.ctx); }, {1, 1, true}},
      {"the last one removed", [&](HCERTSTORE s) { remove(s, ca.ctx); }, {0, 1, false}},
  };
  long secondsAgo = 7200;
  for (const auto& step : kSteps) {
    change(step.step);
    BackdateStoreFolders(UserDir() / "stores/disallowed", secondsAgo -= 600);
    for (int again = 0; again < 2; ++again) EXPECT_EQ(look(), step.expected) << step.what << ", open " << again;
    Seen elsewhere{};
    std::thread([&] { elsewhere = look(); }).join();
    EXPECT_EQ(elsewhere, step.expected) << step.what << ", another thread";
  }
}

}  // namespace
