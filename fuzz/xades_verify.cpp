// XadesVerify over any document with the default selection and no parameters: every signature found is checked
// as far as the document lets it get. The current user trusts the roots of the seeds' two test PKIs and knows their
// CAs (and nothing else), so that signed seeds reach the revocation checks, which fail offline, and X Long type 1
// seeds verify from the evidence they carry. The records are read and released as a host would.
#include <wincrypt.h>
#include <xades.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

namespace {

// The roots of both PKIs in "Root", their issuing CAs in "CA".
void InstallChains() {
  for (const char* pki : {TESSARIN_FUZZ_PKI_DIR, TESSARIN_FUZZ_STAMPED_PKI_DIR}) {
    for (const char* family : {"gost2001", "gost2012_256", "gost2012_512", "rsa"}) {
      for (const auto& [name, store] : {std::pair{"root", u"Root"}, std::pair{"ca", u"CA"}}) {
        std::ifstream in(std::string(pki) + "/" + family + "/" + name + ".cer", std::ios::binary);
        const std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        HCERTSTORE system = CertOpenSystemStoreW(0, store);
        if (!system || !CertAddEncodedCertificateToStore(system, X509_ASN_ENCODING,
                                                         reinterpret_cast<const BYTE*>(der.data()),
                                                         static_cast<DWORD>(der.size()),
                                                         CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
          std::abort();
        CertCloseStore(system, 0);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (InstallChains(), true);
  (void)ready;
  XADES_VERIFICATION_INFO_ARRAY* records = nullptr;
  XadesVerify(nullptr, nullptr, data, static_cast<DWORD>(size), &records);
  DWORD sum = 0;
  for (DWORD i = 0; records && i < records->cVerificationInfo; ++i) sum += records->rgVerificationInfo[i].dwStatus;
  XadesFreeVerificationInfoArray(records);
  return static_cast<int>(sum & 0);
}
