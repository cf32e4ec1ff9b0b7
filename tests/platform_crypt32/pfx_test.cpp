// PFX import of the GOST and RSA test files, use of the created key containers by the providers, and the
// failures: wrong password, truncated and foreign files.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/common/test_env.h"
#include "tests/platform_crypt32/pki.h"

using namespace tessarin::test;
namespace fs = std::filesystem;

namespace {

// Imports each family's signer.pfx and proves the resulting key by signing with it and verifying
// with the certificate's public key. A Family ties the test files to the provider type and hash
// that fit their keys, and it parameterizes the tests that run for all four. Import opens the file
// into a store, SignAndVerify uses the key, and FilesInTrees is compared before and after imports
// that must write nothing. The remaining tests cover refused passwords, damaged files and
// certificates linked to the wrong container.
struct Family {
  std::string name;
  DWORD provType;
  ALG_ID hash;
};
const Family kPfxFamilies[] = {{"gost2001", PROV_GOST_2001_DH, CALG_GR3411},
                               {"gost2012_256", PROV_GOST_2012_256, CALG_GR3411_2012_256},
                               {"gost2012_512", PROV_GOST_2012_512, CALG_GR3411_2012_512},
                               {"rsa", PROV_RSA_AES, CALG_SHA_256}};

// All files of the emulated trees (key containers included), to see that a failed import leaves nothing.
size_t FilesInTrees() {
  size_t n = 0;
  for (const fs::path& root : {UserDir(), MachineDir()}) {
    std::error_code ec;
    // The error code versions do not throw: a tree that does not exist counts as zero files, and
    // an error on the way ends the count for that tree.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) n += it->is_regular_file();
  }
  return n;
}

// Returns a store that the caller must close, or null with the last error set. bytes is filled
// before the import, so the caller gets the file's content even when the password is refused.
HCERTSTORE Import(const std::string& family, const char16_t* password, DWORD flags, std::vector<BYTE>* bytes = nullptr) {
  std::vector<BYTE> pfx = ReadBytes(PkiFile(family, "signer.pfx"));
  if (bytes) *bytes = pfx;
  CRYPT_DATA_BLOB blob{DWORD(pfx.size()), pfx.data()};
  return PFXImportCertStore(&blob, password, flags);
}

// Signs with the certificate's private key and verifies with its public key imported into a verify context.
void SignAndVerify(PCCERT_CONTEXT cert, const Family& f, DWORD acquireFlags, BOOL expectCallerFree) {
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
  DWORD keySpec = 0;
  BOOL callerFree = FALSE;
  // callerFree tells who owns the provider handle: TRUE when it was opened for this call, FALSE
  // when it belongs to the certificate context and must not be released here. A failed ASSERT
  // leaves this helper but not the test that called it.
  ASSERT_TRUE(CryptAcquireCertificatePrivateKey(cert, acquireFlags, nullptr, &prov, &keySpec, &callerFree))
      << std::hex << GetLastError();
  EXPECT_EQ(callerFree, expectCallerFree);
  const BYTE data[] = "document";
  HCRYPTHASH h = 0;
  ASSERT_TRUE(CryptCreateHash(prov, f.hash, 0, 0, &h));
  // sizeof counts the closing null, so 9 bytes are hashed. The verifying side below hashes the
  // same 9, as the two digests have to be equal.
  ASSERT_TRUE(CryptHashData(h, data, sizeof data, 0));
  DWORD len = 0;
  // Called without a buffer, this gives the signature's length and leaves the hash usable for the
  // real call.
  ASSERT_TRUE(CryptSignHashW(h, keySpec, nullptr, 0, nullptr, &len));
  std::vector<BYTE> sig(len);
  ASSERT_TRUE(CryptSignHashW(h, keySpec, nullptr, 0, sig.data(), &len));
  // The hash belongs to prov, so it is destroyed before the provider handle is released.
  CryptDestroyHash(h);
  if (callerFree) CryptReleaseContext(prov, 0);

  HCRYPTPROV verify = 0;
  // A verify context has no key container. The check therefore rests on the certificate's public
  // key alone, which proves that the container's private key is its counterpart.
  ASSERT_TRUE(CryptAcquireContextW(&verify, nullptr, nullptr, f.provType, CRYPT_VERIFYCONTEXT));
  HCRYPTKEY key = 0;
  ASSERT_TRUE(CryptImportPublicKeyInfo(verify, X509_ASN_ENCODING, &cert->pCertInfo->SubjectPublicKeyInfo, &key));
  ASSERT_TRUE(CryptCreateHash(verify, f.hash, 0, 0, &h));
  ASSERT_TRUE(CryptHashData(h, data, sizeof data, 0));
  EXPECT_TRUE(CryptVerifySignatureW(h, sig.data(), len, key, nullptr, 0)) << std::hex << GetLastError();
  CryptDestroyHash(h);
  CryptDestroyKey(key);
  CryptReleaseContext(verify, 0);
}

class PfxTest : public ::testing::TestWithParam<Family> {};

TEST_P(PfxTest, PersistedImportGivesTheChainAndAUsableContainer) {
  const Family& f = GetParam();
  const std::u16string password = WidePkiPassword();
  Store s(Import(f.name, password.c_str(), CRYPT_EXPORTABLE | CRYPT_USER_KEYSET));
  ASSERT_TRUE(s) << std::hex << GetLastError();
  // The file's certificates in file order: the signer, then its chain.
  std::vector<std::vector<BYTE>> expected;
  for (const char* n : {"signer", "ca", "root"}) expected.push_back(ReadBytes(PkiFile(f.name, std::string(n) + ".cer")));
  std::vector<std::vector<BYTE>> got;
  // Each call frees the context passed in, and the last one returns null, so the loop has nothing
  // left to release.
  for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(s.h, c)) != nullptr;)
    got.emplace_back(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
  EXPECT_EQ(got, expected);

  // Starting from null gives the first certificate, which the comparison above has shown to be the
  // signer.
  Cert signer(CertEnumCertificatesInStore(s.h, nullptr));
  DWORD cb = 0;
  ASSERT_TRUE(CertGetCertificateContextProperty(signer.ctx, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &cb));
  // The property is a structure followed by the strings it points to, all in this one buffer. Its
  // size is known only from the first call, and buf has to live as long as the structure is used.
  std::vector<BYTE> buf(cb);
  ASSERT_TRUE(CertGetCertificateContextProperty(signer.ctx, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &cb));
  EXPECT_EQ(reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buf.data())->dwProvType, f.provType);
  WCHAR friendly[32];
  CertGetNameStringW(signer.ctx, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, friendly, 32);
  EXPECT_EQ(std::u16string(friendly), u"signer");  // the PFX's friendlyName
  // The key is opened from its stored container, so the handle is the caller's to free. The
  // compare flag makes the call fail if the container's public key is not the certificate's.
  SignAndVerify(signer.ctx, f, CRYPT_ACQUIRE_USE_PROV_INFO_FLAG | CRYPT_ACQUIRE_COMPARE_KEY_FLAG, TRUE);

  // The chain certificates carry no key.
  Cert ca(CertEnumCertificatesInStore(s.h, CertDuplicateCertificateContext(signer.ctx)));
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
  EXPECT_FALSE(CryptAcquireCertificatePrivateKey(ca.ctx, 0, nullptr, &prov, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(CRYPT_E_NO_KEY_PROPERTY));
}

TEST_P(PfxTest, NonPersistedImportKeepsTheKeyInTheContext) {
  const Family& f = GetParam();
  // Counted before the import, so that a container file written by it would show up as a
  // difference at the end.
  const size_t before = FilesInTrees();
  const std::u16string password = WidePkiPassword();
  Store s(Import(f.name, password.c_str(), CRYPT_EXPORTABLE | PKCS12_NO_PERSIST_KEY));
  ASSERT_TRUE(s);
  Cert signer(CertEnumCertificatesInStore(s.h, nullptr));
  DWORD spec = 0, cb = sizeof spec;
  ASSERT_TRUE(CertGetCertificateContextProperty(signer.ctx, CERT_KEY_SPEC_PROP_ID, &spec, &cb));
  EXPECT_GT(spec, 0u);
  // Without a container the handle lives in the certificate context, so the caller must not free
  // it. The signature is made while s and signer still hold the key.
  SignAndVerify(signer.ctx, f, CRYPT_ACQUIRE_COMPARE_KEY_FLAG, FALSE);
  EXPECT_EQ(FilesInTrees(), before);  // nothing written
}

// The family name becomes the suffix of the test name, so it has to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Families, PfxTest, ::testing::ValuesIn(kPfxFamilies),
                         [](const auto& info) { return info.param.name; });

TEST(Pfx, WrongPasswordTruncatedAndForeignFilesFailCleanly) {
  const size_t before = FilesInTrees();
  std::vector<BYTE> pfx;
  // The import fails, but pfx still receives the file's bytes, which the rest of the test uses.
  EXPECT_EQ(Import("gost2012_256", u"wrong", 0, &pfx), nullptr);
  EXPECT_EQ(GetLastError(), 86u);  // ERROR_INVALID_PASSWORD
  EXPECT_EQ(Import("rsa", nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), 86u);
  CRYPT_DATA_BLOB blob{DWORD(pfx.size()), pfx.data()};
  EXPECT_TRUE(PFXIsPFXBlob(&blob));
  EXPECT_TRUE(PFXVerifyPassword(&blob, u"tessarin-test", 0));
  // The password differs from the right one in the case of its last letter, so the comparison must
  // be case-sensitive.
  EXPECT_FALSE(PFXVerifyPassword(&blob, u"tessarin-tesT", 0));

  // A password verified for a blob lets the import skip its own check for that blob with that password only.
  std::vector<BYTE> altered = pfx;
  altered[altered.size() / 2] ^= 1;  // inside the content the MAC covers
  CRYPT_DATA_BLOB alteredBlob{DWORD(altered.size()), altered.data()};
  // Each case changes one thing after a successful check: another password, no password, or other
  // content with the right password.
  struct Case {
    CRYPT_DATA_BLOB* blob;
    LPCWSTR password;
  } const refused[] = {{&blob, u"tessarin-tesT"}, {&blob, nullptr}, {&alteredBlob, u"tessarin-test"}};
  for (const Case& c : refused) {
    // Verified again before each import, so that every refusal comes straight after a successful
    // check and not after an earlier failure.
    ASSERT_TRUE(PFXVerifyPassword(&blob, u"tessarin-test", 0));
    EXPECT_EQ(PFXImportCertStore(c.blob, c.password, CRYPT_EXPORTABLE | PKCS12_NO_PERSIST_KEY), nullptr);
    EXPECT_EQ(GetLastError(), 86u);
  }

  // Cuts the file at up to 16 lengths, starting with an empty blob. For 3200 bytes the step is 201
  // and the last cut is at 3015. The + 1 keeps the step above zero and n stays below the full
  // size.
  for (size_t n = 0; n < pfx.size(); n += pfx.size() / 16 + 1) {
    CRYPT_DATA_BLOB cut{DWORD(n), pfx.data()};
    EXPECT_FALSE(PFXIsPFXBlob(&cut)) << n;
    EXPECT_EQ(PFXImportCertStore(&cut, u"tessarin-test", 0), nullptr) << n;
  }
  // A certificate is valid DER too, so it must be refused for its structure and not for being
  // unreadable.
  const auto cert = ReadBytes(PkiFile("rsa", "signer.cer"));
  CRYPT_DATA_BLOB notPfx{DWORD(cert.size()), const_cast<BYTE*>(cert.data())};
  EXPECT_FALSE(PFXIsPFXBlob(&notPfx));
  EXPECT_EQ(PFXImportCertStore(&notPfx, u"x", 0), nullptr);
  EXPECT_EQ(PFXImportCertStore(nullptr, u"x", 0), nullptr);
  // Covers all the failed imports above at once, including those without the no-persist flag,
  // which would have written a container had they succeeded.
  EXPECT_EQ(FilesInTrees(), before);
}

TEST(Pfx, ComparingKeysDetectsAForeignContainer) {
  const std::u16string password = WidePkiPassword();
  Store s(Import("gost2012_256", password.c_str(), CRYPT_USER_KEYSET));
  ASSERT_TRUE(s);
  Cert signer(CertEnumCertificatesInStore(s.h, nullptr));
  DWORD cb = 0;
  ASSERT_TRUE(CertGetCertificateContextProperty(signer.ctx, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &cb));
  std::vector<BYTE> buf(cb);
  ASSERT_TRUE(CertGetCertificateContextProperty(signer.ctx, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &cb));
  // Another certificate pointed at the signer's container: the keys differ.
  Cert tsa(LoadCert("gost2012_256", "tsa"));
  ASSERT_TRUE(CertSetCertificateContextProperty(tsa.ctx, CERT_KEY_PROV_INFO_PROP_ID, 0, buf.data()));
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
  // The container exists and opens, so it is the compare flag that makes this fail. The error
  // names the public key and not the container.
  EXPECT_FALSE(CryptAcquireCertificatePrivateKey(tsa.ctx, CRYPT_ACQUIRE_COMPARE_KEY_FLAG, nullptr, &prov, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(NTE_BAD_PUBLIC_KEY));
  // A container that does not exist.
  auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buf.data());
  // The structure's name field is a pointer to writable characters, so the text is kept in a
  // string that outlives the call that sets the property.
  std::u16string missing = u"no-such-container";
  info->pwszContainerName = missing.data();
  ASSERT_TRUE(CertSetCertificateContextProperty(tsa.ctx, CERT_KEY_PROV_INFO_PROP_ID, 0, info));
  // No key comparison is asked for here, so the failure comes from opening the container.
  EXPECT_FALSE(CryptAcquireCertificatePrivateKey(tsa.ctx, 0, nullptr, &prov, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(NTE_BAD_KEYSET));
}

}  // namespace
