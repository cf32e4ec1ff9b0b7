// The signer's chain validated as at signing, against the loopback OCSP responder and CRL server: the verdicts
// and the evidence collected, compared with the openssl command line on the same certificates.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ades-core/InitialEvidence.h"
#include "cades/ChainPolicySigner.h"
#include "cades/ChainValidationProcess.h"
#include "tests/common/test_env.h"
#include "tests/platform_chain/test_pki.h"

namespace {

using namespace tessarin::test;
using Tessarin::CBlob;

constexpr char kFamily[] = "gost2012_256";
constexpr char kHashOid[] = "1.2.643.7.1.1.2.2";

CBlob FileBytes(const std::string& name) {
  const std::string bytes = ReadFile(ServerPki().File(kFamily, name));
  return CBlob(reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size()));
}

CStoreHolder StoreOf(std::initializer_list<const char*> names) {
  CStoreHolder holder;
  EXPECT_EQ(holder.attach(MemoryStoreWith(ServerPki(), kFamily, names)), S_OK);
  return holder;
}

// The names of the certificate values of the pool, in order ("?" for one that is no file of the family).
std::vector<std::string> CertificateNames(const CValidationData& pool) {
  std::vector<std::string> names;
  for (const auto& value : pool.certificateValues()) {
    std::string name = "?";
    for (const char* candidate : {"signer", "revoked", "signer_expired", "ca", "root", "ocsp"})
      if (value.encode() == FileBytes(std::string(candidate) + ".cer")) name = candidate;
    names.push_back(name);
  }
  return names;
}

// openssl's verdict on the chain with both CRLs, and the responder's answer on the certificate.
std::string OpensslVerify(const std::string& name) {
  const Pki& pki = ServerPki();
  auto f = [&](const std::string& file) { return "'" + pki.File(kFamily, file).string() + "'"; };
  const auto dir = MakeTempDir("crls");
  auto pem = [&](const std::string& crl) { return "'" + (dir / (crl + ".pem")).string() + "'"; };
  std::string out;
  for (const char* crl : {"root.crl", "ca.crl"}) pki.Openssl("crl -inform DER -in " + f(crl) + " -out " + pem(crl));
  pki.Openssl("verify -crl_check_all -CAfile " + f("root.pem") + " -untrusted " + f("ca.pem") + " -CRLfile " +
                  pem("root.crl") + " -CRLfile " + pem("ca.crl") + " " + f(name + ".pem"),
              &out);
  return out;
}

std::string OpensslOcsp(const std::string& name) {
  const Pki& pki = ServerPki();
  auto f = [&](const std::string& file) { return "'" + pki.File(kFamily, file).string() + "'"; };
  const std::string json = ReadFile(BinaryDir() / "test-state" / "servers.json");
  const auto at = json.find("\"ocsp\"");
  const int port = std::stoi(json.substr(json.find(':', at) + 1));
  std::string out;
  pki.Openssl("ocsp -issuer " + f("ca.pem") + " -cert " + f(name + ".pem") + " -url http://127.0.0.1:" +
                  std::to_string(port) + "/" + kFamily + " -CAfile " + f("root.pem") + " -verify_other " + f("ca.pem"),
              &out);
  return out;
}

TEST(SignerValidation, VerdictsAndEvidenceAgreeWithTheCommandLine) {
  struct Case {
    const char* certificate;
    bool withCa;  // false: the CA is nowhere to be found, so the chain cannot be completed
    HRESULT result;
    DWORD stage;
    const char* opensslVerify;
    const char* opensslOcsp;
  };
  const Case cases[] = {
      {"signer", true, S_OK, 0, ": OK", ": good"},
      {"revoked", true, CERT_E_REVOKED, 6, "certificate revoked", ": revoked"},
      {"signer_expired", true, CERT_E_EXPIRED, 5, "certificate has expired", nullptr},
      {"signer", false, CERT_E_CHAINING, 5, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.certificate) + (c.withCa ? "" : " without its CA"));
    CInitialValidation initial;
    initial.exclusiveRoot = StoreOf({"root"});
    initial.additional = c.withCa ? StoreOf({"ca"}) : StoreOf({});
    CStoreHolder crlStore = StoreOf({});
    COcspResponseList responses;
    initial.extraCrlStore = crlStore;
    initial.responses = &responses;
    CInitialEvidenceProxy sink(kHashOid, crlStore, &responses);

    // The signer at signing: the basic process, the end certificate by OCSP, the signer policy without a time.
    CChainValidationParams params;
    std::unique_ptr<CChainValidationProcess> process;
    BuildBasicChainValidationProcess(params, process, initial, sink, kRevocationModeOcsp, 0, 0);
    process->validationQueue().push(CSignerPolicyVerification(nullptr, false));
    PCCERT_CONTEXT cert = LoadCertificate(ServerPki().File(kFamily, std::string(c.certificate) + ".cer"));
    DWORD stage = 99;
    EXPECT_EQ(process->validateChain(cert, nullptr, nullptr, &stage), c.result);
    EXPECT_EQ(stage, c.stage);
    CertFreeCertificateContext(cert);

    if (c.opensslVerify) EXPECT_NE(OpensslVerify(c.certificate).find(c.opensslVerify), std::string::npos);
    if (c.opensslOcsp) EXPECT_NE(OpensslOcsp(c.certificate).find(c.opensslOcsp), std::string::npos);
    if (c.result != S_OK) continue;

    // The chain, the CRL that judged the CA, the signer's OCSP response and the responder's own certificate.
    const CValidationData& pool = sink.impl()->pool();
    EXPECT_EQ(CertificateNames(pool), (std::vector<std::string>{"signer", "ca", "root", "ocsp"}));
    ASSERT_EQ(pool.crlValues().size(), 1u);
    EXPECT_EQ(pool.crlValues().front(), FileBytes("root.crl"));
    EXPECT_EQ(pool.ocspValues().size(), 1u);
    EXPECT_EQ(responses.size(), 1u);
    // The signer's entry carries the OCSP reference, the CA's the CRL reference.
    auto entry = pool.entries().begin();
    EXPECT_NE(entry->ocspRefs.get(), nullptr);
    EXPECT_EQ(entry->crlRefs.get(), nullptr);
    ++entry;
    EXPECT_NE(entry->crlRefs.get(), nullptr);
  }
}

}  // namespace
