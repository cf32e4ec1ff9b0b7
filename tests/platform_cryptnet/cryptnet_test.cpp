// URL retrieval against the loopback HTTP server: the URLs of a certificate, CRLs and certificates over HTTP (DER
// and PEM), the URL cache, server faults and timeouts, refused schemes; and chain revocation from distribution
// points.
#include <gtest/gtest.h>
#include <wincrypt.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "tests/common/test_env.h"
#include "tests/platform_chain/chain_fixture.h"

namespace tessarin::test {
namespace {

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string Url(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(ServerPki().httpPort) + "/" + path;
}

std::vector<std::string> UrlsOf(PCCERT_CONTEXT cert, LPCSTR which) {
  std::vector<std::string> out;
  DWORD cb = 0;
  if (!CryptGetObjectUrl(which, const_cast<CERT_CONTEXT*>(cert), 0, nullptr, &cb, nullptr, nullptr, nullptr))
    return out;
  std::vector<uint64_t> buf((cb + 7) / 8);
  auto* urls = reinterpret_cast<PCRYPT_URL_ARRAY>(buf.data());
  EXPECT_TRUE(CryptGetObjectUrl(which, const_cast<CERT_CONTEXT*>(cert), 0, urls, &cb, nullptr, nullptr, nullptr));
  for (DWORD i = 0; i < urls->cUrl; ++i) {
    std::u16string w(urls->rgwszUrl[i]);
    out.emplace_back(w.begin(), w.end());
  }
  return out;
}

void* Retrieve(const std::string& url, LPCSTR kind, DWORD flags, DWORD timeoutMs = 5000) {
  void* object = nullptr;
  const std::u16string w = Wide(url);
  if (!CryptRetrieveObjectByUrlW(w.c_str(), kind, flags, timeoutMs, &object, nullptr, nullptr, nullptr, nullptr))
    return nullptr;
  return object;
}

TEST(CryptNet, UrlsOfACertificate) {
  PCCERT_CONTEXT signer = LoadCertificate(ServerPki().File("rsa", "signer.cer"));
  ASSERT_NE(signer, nullptr);
  EXPECT_EQ(UrlsOf(signer, URL_OID_CERTIFICATE_CRL_DIST_POINT), std::vector<std::string>{Url("rsa/ca.crl")});
  EXPECT_EQ(UrlsOf(signer, URL_OID_CERTIFICATE_ISSUER), std::vector<std::string>{Url("rsa/ca.cer")});
  EXPECT_EQ(UrlsOf(signer, URL_OID_CERTIFICATE_OCSP).size(), 1u);
  // A root has no distribution point: not found, which callers read as "no CRL".
  PCCERT_CONTEXT root = LoadCertificate(ServerPki().File("rsa", "root.cer"));
  DWORD cb = 0;
  EXPECT_FALSE(CryptGetObjectUrl(URL_OID_CERTIFICATE_CRL_DIST_POINT, const_cast<CERT_CONTEXT*>(root), 0, nullptr, &cb,
                                 nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_NOT_FOUND));
  // A buffer one byte short.
  ASSERT_TRUE(CryptGetObjectUrl(URL_OID_CERTIFICATE_CRL_DIST_POINT, const_cast<CERT_CONTEXT*>(signer), 0, nullptr, &cb,
                                nullptr, nullptr, nullptr));
  std::vector<uint64_t> buf(cb / 8 + 1);
  DWORD small = cb - 1;
  EXPECT_FALSE(CryptGetObjectUrl(URL_OID_CERTIFICATE_CRL_DIST_POINT, const_cast<CERT_CONTEXT*>(signer), 0,
                                 reinterpret_cast<PCRYPT_URL_ARRAY>(buf.data()), &small, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  CertFreeCertificateContext(root);
  CertFreeCertificateContext(signer);
}

TEST(CryptNet, CrlThroughTheCache) {
  const std::string url = Url("gost2012_256/ca.crl");
  EXPECT_EQ(Retrieve(url, CONTEXT_OID_CRL, CRYPT_CACHE_ONLY_RETRIEVAL), nullptr) << "nothing cached yet";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_NOT_FOUND));
  auto crl = static_cast<PCCRL_CONTEXT>(Retrieve(url, CONTEXT_OID_CRL, 0));
  ASSERT_NE(crl, nullptr);
  EXPECT_EQ(crl->pCrlInfo->cCRLEntry, 1u) << "ca.crl lists the revoked certificate";
  const std::string onDisk = ReadFile(ServerPki().File("gost2012_256", "ca.crl"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(crl->pbCrlEncoded), crl->cbCrlEncoded), onDisk);
  CertFreeCRLContext(crl);
  crl = static_cast<PCCRL_CONTEXT>(Retrieve(url, CONTEXT_OID_CRL, CRYPT_CACHE_ONLY_RETRIEVAL));
  ASSERT_NE(crl, nullptr) << "cached by the first retrieval";
  CertFreeCRLContext(crl);
}

TEST(CryptNet, CertificateInPem) {
  auto cert = static_cast<PCCERT_CONTEXT>(Retrieve(Url("rsa/ca.pem"), CONTEXT_OID_CERTIFICATE, CRYPT_DONT_CACHE_RESULT));
  ASSERT_NE(cert, nullptr);
  PCCERT_CONTEXT expected = LoadCertificate(ServerPki().File("rsa", "ca.cer"));
  EXPECT_TRUE(CertCompareCertificate(X509_ASN_ENCODING, cert->pCertInfo, expected->pCertInfo));
  CertFreeCertificateContext(expected);
  CertFreeCertificateContext(cert);
  EXPECT_EQ(Retrieve(Url("rsa/ca.pem"), CONTEXT_OID_CERTIFICATE, CRYPT_CACHE_ONLY_RETRIEVAL), nullptr)
      << "CRYPT_DONT_CACHE_RESULT kept it out of the cache";
}

TEST(CryptNet, FaultsAndRefusals) {
  // The slow server holds its answer back a minute; every fault must end within a bound far below that (only the
  // retrieval timeout can end the wait) and far above the timeout (sanitizer builds on a busy machine pass too).
  constexpr auto kBound = std::chrono::seconds(20);
  struct Case {
    std::string url;
    DWORD timeoutMs;
    DWORD error;
  };
  const Case cases[] = {
      {Url("rsa/ca.crl?mode=http:500"), 5000, ERROR_FILE_NOT_FOUND},
      {Url("rsa/missing.crl"), 5000, ERROR_FILE_NOT_FOUND},
      {Url("rsa/ca.crl?mode=garbage"), 5000, static_cast<DWORD>(CRYPT_E_BAD_ENCODE)},
      {Url("rsa/ca.crl?mode=delay:60"), 500, ERROR_INTERNET_TIMEOUT},
      {"http://127.0.0.1:1/rsa/ca.crl", 5000, ERROR_INTERNET_CANNOT_CONNECT},
      {"ldap://127.0.0.1/cn=ca?certificateRevocationList", 5000, ERROR_NOT_SUPPORTED},
      {"file:///etc/passwd", 5000, ERROR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Retrieve(c.url, CONTEXT_OID_CRL, 0, c.timeoutMs), nullptr) << c.url;
    EXPECT_EQ(GetLastError(), c.error) << c.url;
    EXPECT_LT(std::chrono::steady_clock::now() - start, kBound) << c.url;
    EXPECT_EQ(Retrieve(c.url, CONTEXT_OID_CRL, CRYPT_CACHE_ONLY_RETRIEVAL), nullptr) << "failures are not cached";
  }
  // A response beyond the 16 MiB cap is dropped, not buffered.
  const auto big = ServerPki().File("rsa", "oversized.crl");
  WriteFile(big, std::string((16u << 20) + 1, '\x30'));
  EXPECT_EQ(Retrieve(Url("rsa/oversized.crl"), CONTEXT_OID_CRL, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  std::filesystem::remove(big);
  // A URL that is not plain ASCII without blanks is refused before any transfer.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_FALSE(CryptRetrieveObjectByUrlW(u"http://127.0.0.1:1/a b", CONTEXT_OID_CRL, 0, 1000, &object, nullptr,
                                         nullptr, nullptr, nullptr));
  EXPECT_EQ(object, nullptr);
}

TEST(CryptNet, HttpsPeersAreVerifiedAgainstTheRootStores) {
  // The TLS listener of the time-stamp authority: its certificate chains to the rsa root. It answers GET with an
  // HTTP error, so a completed handshake shows as ERROR_FILE_NOT_FOUND.
  const std::string json = ReadFile(BinaryDir() / "test-state" / "servers.json");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(json, m, std::regex("\"tsa_tls\"\\s*:\\s*(\\d+)")));
  const std::string url = "https://127.0.0.1:" + m[1].str() + "/rsa";
  EXPECT_EQ(Retrieve(url, CONTEXT_OID_CRL, CRYPT_DONT_CACHE_RESULT), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INVALID_CA)) << "the rsa root is not trusted yet";

  HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"Root");
  const std::string der = ReadFile(ServerPki().File("rsa", "root.cer"));
  ASSERT_TRUE(CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                               static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS, nullptr));
  CertCloseStore(root, 0);
  EXPECT_EQ(Retrieve(url, CONTEXT_OID_CRL, CRYPT_DONT_CACHE_RESULT), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "handshake done, the GET refused";
}

TEST(CryptNet, ChainRevocationFromDistributionPoints) {
  HCERTSTORE roots = MemoryStoreWith(ServerPki(), "rsa", {"root"});
  HCERTSTORE ca = MemoryStoreWith(ServerPki(), "rsa", {"ca"});
  HCERTCHAINENGINE engine = MakeEngine(roots);
  constexpr DWORD kFlags = CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
  struct Case {
    const char* cert;
    DWORD errors;
  };
  for (const Case c : {Case{"signer", 0}, Case{"revoked", CERT_TRUST_IS_REVOKED}}) {
    PCCERT_CONTEXT cert = LoadCertificate(ServerPki().File("rsa", std::string(c.cert) + ".cer"));
    Chain chain = BuildChain(engine, cert, ca, kFlags);
    EXPECT_EQ(Errors(chain), c.errors) << c.cert;
    // The CRLs are in the URL cache now, so a cache-only check decides the same.
    chain = BuildChain(engine, cert, ca, kFlags | CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY);
    EXPECT_EQ(Errors(chain), c.errors) << c.cert;
    CertFreeCertificateContext(cert);
  }
  // Cache-only on a family whose CRLs were never fetched: unknown and offline.
  HCERTSTORE gostRoots = MemoryStoreWith(ServerPki(), "gost2001", {"root"});
  HCERTSTORE gostCa = MemoryStoreWith(ServerPki(), "gost2001", {"ca"});
  HCERTCHAINENGINE gost = MakeEngine(gostRoots);
  PCCERT_CONTEXT signer = LoadCertificate(ServerPki().File("gost2001", "signer.cer"));
  Chain chain = BuildChain(gost, signer, gostCa, kFlags | CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY);
  EXPECT_EQ(Errors(chain), CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
  chain = BuildChain(gost, signer, gostCa, kFlags);
  EXPECT_EQ(Errors(chain), 0u);
  CertFreeCertificateContext(signer);
  CertFreeCertificateChainEngine(gost);
  CertFreeCertificateChainEngine(engine);
  for (HCERTSTORE s : {roots, ca, gostRoots, gostCa}) CertCloseStore(s, 0);
}

}  // namespace
}  // namespace tessarin::test
