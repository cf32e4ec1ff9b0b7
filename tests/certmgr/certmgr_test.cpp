// tessarin-certmgr as users and tests run it: commands, messages and exit codes, and what lands in the stores.
#include <gtest/gtest.h>

#include "tests/common/test_env.h"
#include "tests/platform_crypt32/pki.h"

using namespace tessarin::test;

namespace {

// What one run of the tool left behind. The tests expect status 0 for success, 1 for a command
// that failed and 2 for a command line that was refused.
struct Result {
  int status;
  std::string out;  // stdout and stderr together
};

// The arguments go into a shell command line unquoted, so callers add their own quotes around
// unusual names and may append a redirection such as "< file". The two variables point the tool at
// the test's own user and machine directories, the same ones for each call, so what one call
// stores the next call sees.
Result Certmgr(const std::string& args) {
  const std::string cmd = "TESSARIN_USER_DIR=" + UserDir().string() + " TESSARIN_MACHINE_DIR=" + MachineDir().string() +
                          " " + (BinaryDir() / "tools/certmgr/tessarin-certmgr").string() + " " + args + " 2>&1";
  Result r;
  r.status = RunCommand(cmd, &r.out);
  return r;
}

std::string Pfx(const std::string& family) { return PkiFile(family, "signer.pfx").string(); }
// The path climbs out of the family directory: one password file serves the PFX files of the other
// families too.
std::string PasswordFile() { return PkiFile("rsa", "../password.txt").string(); }

// The SHA-1 hash as 40 upper-case hex digits, the form in which the tool prints thumbprints and
// takes them as arguments.
std::string Thumbprint(const std::string& family, const std::string& name) {
  Cert c(LoadCert(family, name));
  BYTE h[20];
  DWORD cb = sizeof h;
  CertGetCertificateContextProperty(c.ctx, CERT_SHA1_HASH_PROP_ID, h, &cb);
  std::string s;
  for (BYTE b : h) {
    // High half first: the byte 0xA7 gives "A" from 10 and then "7".
    s += "0123456789ABCDEF"[b >> 4];
    s += "0123456789ABCDEF"[b & 15];
  }
  return s;
}

TEST(Certmgr, HelpAndUsageErrors) {
  const Result help = Certmgr("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"import-pfx", "add-cert", "add-crl", "list", "show", "delete", "--machine",
                           "--password-file", "other users can see it"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  struct Case {
    std::string args, message;
  };
  // Each message is only a fragment searched for in the output, so the full wording may change
  // around it. "show 1234" is refused here with status 2 because 1234 is no thumbprint; a
  // well-formed one that is merely absent gives status 1 in the next test.
  const Case usage[] = {{"", "no command"},
                        {"frobnicate", "unknown command"},
                        {"list --colour", "unknown option"},
                        {"list", "--store"},
                        {"import-pfx " + Pfx("rsa"), "exactly one of"},
                        {"show 1234", "THUMBPRINT"},
                        {"add-cert --store", "needs a value"}};
  for (const Case& c : usage) {
    const Result r = Certmgr(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << ": " << r.out;
  }
}

TEST(Certmgr, FailuresSayWhyAndChangeNothing) {
  struct Case {
    std::string args, message;
  };
  // A readable, valid certificate that serves as the wrong kind of input, once for the PFX import
  // and once as a CRL.
  const std::string signerCer = PkiFile("rsa", "signer.cer").string();
  const Case failures[] = {
      {"import-pfx " + Pfx("gost2012_512") + " --password wrong", "wrong password"},
      {"import-pfx /no/such/file.pfx --password-file " + PasswordFile(), "cannot read"},
      {"import-pfx " + signerCer + " --password-file " + PasswordFile(), "not a PFX file"},
      {"import-pfx " + Pfx("rsa") + " --password-file /no/such/password", "password file"},
      {"add-cert " + PasswordFile() + " --store CA", "DER"},
      {"add-crl " + signerCer + " --store CA", "DER"},
      {"show " + Thumbprint("rsa", "signer"), "not in any of"},
      {"delete " + Thumbprint("rsa", "signer") + " --store My", "not in the store My"},
      // Text that is not UTF-8 names no store and is no password.
      {"list --store '\xff'", "invalid argument"},
      {"import-pfx " + Pfx("rsa") + " --password 'tessarin-test\xff'", "not valid UTF-8"},
  };
  for (const Case& c : failures) {
    const Result r = Certmgr(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << ": " << r.out;
  }
  // Checked after all the failures, so a certificate left in either store by any of them would
  // show up here.
  EXPECT_EQ(Certmgr("list --store My").out, "");
  EXPECT_EQ(Certmgr("list --store CA").out, "");
}

TEST(Certmgr, ImportAddListShowDelete) {
  // Password from standard input, into the machine's store.
  Result r = Certmgr("import-pfx " + Pfx("gost2012_256") + " --machine --password-stdin < " + PasswordFile());
  // Later steps look this certificate up by thumbprint, so the test stops here if the import
  // fails.
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("[key: container"), std::string::npos) << r.out;
  const std::string signer = Thumbprint("gost2012_256", "signer");
  // "my" finds the store My: case does not matter in store names. Two blanks separate thumbprint
  // and subject.
  EXPECT_NE(Certmgr("list --store my --machine").out.find(signer + "  CN=Tessarin GOST 2012-256 Signer"), std::string::npos);
  EXPECT_EQ(Certmgr("list --store My").out, "");  // not the user's

  // PEM and DER certificates, a CRL; adding twice is fine.
  ASSERT_EQ(Certmgr("add-cert " + PkiFile("rsa", "root.pem").string() + " --store Root").status, 0);
  // The DER form of the root just added as PEM; it must not become a second entry.
  ASSERT_EQ(Certmgr("add-cert " + PkiFile("rsa", "root.cer").string() + " --store Root").status, 0);
  ASSERT_EQ(Certmgr("add-cert " + PkiFile("rsa", "ca.cer").string() + " --store CA").status, 0);
  ASSERT_EQ(Certmgr("add-crl " + PkiFile("rsa", "ca.crl").string() + " --store CA").status, 0);
  const std::string list = Certmgr("list --store ca").out;
  EXPECT_NE(list.find(Thumbprint("rsa", "ca")), std::string::npos) << list;
  EXPECT_NE(list.find("CRL of CN=Tessarin RSA Issuing CA"), std::string::npos) << list;
  // A second entry would put the first line break before the last character.
  EXPECT_EQ(Certmgr("list --store Root").out.find('\n'), Certmgr("list --store Root").out.size() - 1);  // one line

  // No store is named, so the tool has to find the certificate itself and report where it was.
  r = Certmgr("show " + Thumbprint("rsa", "root"));
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Store:       Root"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Public key:  1.2.840.113549.1.1.1 (2048 bits)"), std::string::npos) << r.out;
  r = Certmgr("show " + signer + " --machine --store My");
  EXPECT_NE(r.out.find("Private key: container"), std::string::npos) << r.out;

  // The CRL was added to the same store and must survive the deletion of the certificate.
  ASSERT_EQ(Certmgr("delete " + Thumbprint("rsa", "ca") + " --store CA").status, 0);
  const std::string after = Certmgr("list --store CA").out;
  EXPECT_EQ(after.find(Thumbprint("rsa", "ca")), std::string::npos);
  EXPECT_NE(after.find("CRL of"), std::string::npos);
}

// A name outside the Basic Multilingual Plane (U+1F600) goes through as UTF-8 both ways: the store named on the
// command line is the one the API opens, and a container name is shown as it is.
TEST(Certmgr, NamesOutsideTheBasicPlane) {
  const std::string smiley = "\xF0\x9F\x98\x80";
  ASSERT_EQ(Certmgr("add-cert " + PkiFile("rsa", "root.cer").string() + " --store 'Emoji" + smiley + "'").status, 0);
  // The flag forbids creating the store, so opening succeeds only if the tool made it under this
  // very name, apart from case. In UTF-16 the character is the surrogate pair D83D DE00.
  Store store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                            CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG, u"EMOJI\U0001F600"));
  ASSERT_TRUE(store);
  Cert root(CertEnumCertificatesInStore(store.h, nullptr));
  ASSERT_TRUE(root);
  CRYPT_KEY_PROV_INFO info{};
  info.pwszContainerName = const_cast<LPWSTR>(u"key-\U0001F600");
  info.dwProvType = PROV_RSA_FULL;
  // The property only describes a key, so no such container has to exist. Set on a context taken
  // from the store, it is stored with the certificate, where the separate tool process reads it.
  ASSERT_TRUE(CertSetCertificateContextProperty(root.ctx, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));

  const Result r = Certmgr("show " + Thumbprint("rsa", "root") + " --store 'emoji" + smiley + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("container \"key-" + smiley + "\""), std::string::npos) << r.out;
}

}  // namespace
