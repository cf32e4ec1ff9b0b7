/*
 * Calls the exported XadesSign with structures built from a plain SignCall, and copies the
 * returned blob into a string so that callers have nothing to release but the signer.
 */
#include "tests/xades_sign/signer.h"

#include <gtest/gtest.h>

#include "tests/platform_crypt32/pki.h"

namespace tessarin::test {

PCCERT_CONTEXT SignerInMy(const std::string& family) {
  Cert file(LoadCert(family, "signer"));
  Store my(CertOpenSystemStoreW(0, u"My"));
  if (!file || !my) return nullptr;
  // The certificate read from the file serves only as the search key; the store's own context is
  // returned, or null when there is none.
  return CertFindCertificateInStore(my.h, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, file.ctx, nullptr);
}

SignResult Sign(const SignCall& call, const std::string& document) {
  XADES_SIGN_OPTIONS options{sizeof(XADES_SIGN_OPTIONS), call.options};
  XADES_SIGN_PARA para{};
  para.cbSize = call.paraSize;
  para.dwSignatureType = call.type;
  para.pSignerCert = call.signer;
  para.szDigestMethod = call.digestMethod;
  para.pSignOptions = call.withOptions ? &options : nullptr;
  XML_SIGN_PARA signPara{sizeof signPara, &para};
  CRYPT_DATA_BLOB* blob = nullptr;
  SignResult result;
  // Cleared so that the value read after the call is not left over from earlier work.
  SetLastError(0);
  result.ok = XadesSign(&signPara, call.xpath, FALSE, reinterpret_cast<const BYTE*>(document.data()),
                        static_cast<DWORD>(document.size()), &blob);
  result.error = GetLastError();
  if (blob) {
    result.text.assign(reinterpret_cast<const char*>(blob->pbData), blob->cbData);
    XadesFreeBlob(blob);
  }
  return result;
}

std::string Base64Of(const std::string& bytes) {
  DWORD size = 0;
  const BYTE* p = reinterpret_cast<const BYTE*>(bytes.data());
  // Without a buffer this only reports the size needed. The second call writes the text and
  // updates size, to which the string is then cut.
  CryptBinaryToStringA(p, static_cast<DWORD>(bytes.size()), CRYPT_STRING_BASE64, nullptr, &size);
  std::string text(size, '\0');
  CryptBinaryToStringA(p, static_cast<DWORD>(bytes.size()), CRYPT_STRING_BASE64, text.data(), &size);
  text.resize(size);
  return text;
}

}  // namespace tessarin::test
