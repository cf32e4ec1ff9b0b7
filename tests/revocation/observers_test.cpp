// The revocation observers of a chain validation process, as the check builder makes them: the end certificate by
// the mode given (a self-signed one against itself), each CA certificate by OCSP then CRL, the root never; the
// stage word tells which of them failed.
#include <gtest/gtest.h>

#include "tests/revocation/revocation_support.h"

namespace {

using namespace tessarin::test;

void AddCrl(CStoreHolder& store, const char* key) {
  const std::vector<BYTE> der = ReadBytes(Loopback::Get().file(kFamily, key));
  ASSERT_TRUE(CertAddEncodedCRLToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                       CERT_STORE_ADD_ALWAYS, nullptr));
}

TEST(RevocationObservers, EndCertificateByItsModeCaCertificatesByOcspThenCrl) {
  const std::string tag = Tag("observers");
  const CertContext signer = IssueLike("signer", CrlUrl(tag), OcspUrl(tag));
  const CertContext revoked = IssueLike("revoked", CrlUrl(tag), OcspUrl(tag));
  const CertContext root = Loopback::Get().cert(kFamily, "root");
  const struct {
    const char* name;
    PCCERT_CONTEXT cert;
    DWORD mode;
    bool offline;
    std::vector<const char*> crls;  // in the validation's store
    HRESULT expected;
    DWORD stage;
  } cases[] = {
      // The CA's own responder does not know it (it answers for the CA's certificates): its CRL decides.
      {"signer by CRL, CA by the root's CRL", signer.get(), 0, false, {}, S_OK, 0},
      {"signer by OCSP", signer.get(), 1, false, {}, S_OK, 0},
      {"revoked signer", revoked.get(), 0, false, {}, CERT_E_REVOKED, 6},
      {"offline, the CA's CRL only: the CA fails", signer.get(), 0, true, {"ca_crl"}, CERT_E_REVOCATION_FAILURE, 7},
      {"offline, both CRLs", signer.get(), 0, true, {"ca_crl", "root_crl"}, S_OK, 0},
      // A self-signed end certificate is judged against itself: its own CRL.
      {"self-signed by CRL", root.get(), 0, true, {"root_crl"}, S_OK, 0},
      {"self-signed by CRL, none", root.get(), 0, true, {}, CERT_E_REVOCATION_FAILURE, 6},
      {"self-signed by OCSP: skipped", root.get(), 1, true, {}, S_OK, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CTestValidation initial;
    initial.offline = c.offline;
    for (const char* crl : c.crls) AddCrl(initial.additional, crl);
    const CheckBuilder checks(initial);
    CChainValidationProcess process(initial);
    process.revocationQueue().push(*checks.builder.buildObserver(c.mode));
    DWORD stage = 0xFF;
    const FILETIME now = Tessarin::CDateTime::Now().getFileTime();
    EXPECT_EQ(HrText(process.validateChain(c.cert, &now, &now, &stage)), HrText(c.expected));
    EXPECT_EQ(stage, c.stage);
  }
}

}  // namespace
