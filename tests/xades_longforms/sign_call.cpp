/*
 * Picks a family's signer, with its private key, out of a PFX import and runs XadesSign on one
 * fixed document. A second certificate can borrow that key by taking over the key provider
 * property. The signing call builds its parameter structures on the stack and copies the outcome
 * into a plain value, so tests compare flags, error codes and text and have no returned blob to
 * free.
 */
#include "tests/xades_longforms/sign_call.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessarin::test {

namespace {
// Exclusive canonicalization drops the unused declaration and inclusive keeps it, so the two forms
// of this document differ.
const std::string kDocument = "<Invoice xmlns:unused='urn:unused'><Line>1</Line></Invoice>";
}  // namespace

CertContext SignerWithKey(const std::string& family) {
  const Loopback& lb = Loopback::Get();
  const std::vector<BYTE> end = lb.cert(family, "signer").der();
  std::vector<BYTE> bytes = ReadBytes(lb.file(family, "signer_pfx"));
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
  HCERTSTORE store = PFXImportCertStore(&blob, u"tessarin-test", 0);
  PCCERT_CONTEXT found = nullptr;
  // The enumerator frees the context it is handed, but once found is set it is not called again,
  // so the matching c is freed by hand. The duplicate stays usable after the store is closed.
  for (PCCERT_CONTEXT c = nullptr; store && !found && (c = CertEnumCertificatesInStore(store, c)) != nullptr;)
    if (std::vector<BYTE>(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded) == end) {
      found = CertDuplicateCertificateContext(c);
      CertFreeCertificateContext(c);
    }
  if (store) CertCloseStore(store, 0);
  return CertContext(found);
}

void GiveSignerKey(const std::string& family, PCCERT_CONTEXT certificate) {
  CertContext keyed = SignerWithKey(family);
  DWORD cb = 0;
  ASSERT_TRUE(CertGetCertificateContextProperty(keyed.get(), CERT_KEY_PROV_INFO_PROP_ID, nullptr, &cb));
  // The property is a structure with pointers into this same buffer, so info has to live until the
  // set call is done.
  std::vector<BYTE> info(cb);
  ASSERT_TRUE(CertGetCertificateContextProperty(keyed.get(), CERT_KEY_PROV_INFO_PROP_ID, info.data(), &cb));
  ASSERT_TRUE(CertSetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, 0, info.data()));
}

Signed Sign(DWORD type, PCCERT_CONTEXT signer, const std::string& tsaUrl, HCERTSTORE store,
            XADES_ENDPOINT_PARA* ocspProxy, DWORD options) {
  XADES_SIGN_OPTIONS signOptions{sizeof signOptions, options};
  const std::u16string address = Wide(tsaUrl);
  XADES_TSA_PARA tsa{sizeof tsa, address.c_str(), nullptr, nullptr, nullptr};
  XADES_SIGN_PARA para{};
  para.cbSize = sizeof para;
  para.dwSignatureType = type;
  para.pSignerCert = signer;
  para.hAdditionalStore = store;
  para.pTsaPara = &tsa;
  para.pOcspProxyPara = ocspProxy;
  para.pSignOptions = &signOptions;
  XML_SIGN_PARA signPara{sizeof signPara, &para};
  CRYPT_DATA_BLOB* blob = nullptr;
  Signed result;
  // Cleared so that an older code cannot pass for this call's error; the new one is read before
  // XadesFreeBlob could change it.
  SetLastError(0);
  result.ok = XadesSign(&signPara, nullptr, FALSE, reinterpret_cast<const BYTE*>(kDocument.data()),
                        static_cast<DWORD>(kDocument.size()), &blob);
  result.error = GetLastError();
  if (blob) {
    result.text.assign(reinterpret_cast<const char*>(blob->pbData), blob->cbData);
    XadesFreeBlob(blob);
  }
  return result;
}

}  // namespace tessarin::test
