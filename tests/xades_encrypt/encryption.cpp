/*
 * Makes one CryptEncryptXml or CryptDecryptXml call and packs its result, last error and output
 * into an Outcome. EncryptFor and Decrypt clear the last error, put a sentinel in the out-pointer,
 * make the call and hand over to Finish, which copies the output and frees the blob. Serialised
 * and Base64 build the text that tests pass in or compare with.
 */
#include "tests/xades_encrypt/encryption.h"

#include <xades.h>

#include "tests/platform_crypt32/pki.h"

namespace tessarin::test {
namespace {

// No allocation has this address, so a pointer still equal to it was not written. Null could not
// show that, as storing null is a write too.
CRYPT_DATA_BLOB* const kUntouched = reinterpret_cast<CRYPT_DATA_BLOB*>(0x1);

Outcome Finish(BOOL ok, CRYPT_DATA_BLOB* blob) {
  Outcome out;
  out.ok = ok;
  // Read before XadesFreeBlob, which may change the last error.
  out.error = GetLastError();
  out.touched = blob != kUntouched;
  // A blob still at the sentinel must not be dereferenced; success with a null blob leaves the
  // output empty.
  if (ok && blob && out.touched) {
    out.output.assign(reinterpret_cast<const char*>(blob->pbData), blob->cbData);
    XadesFreeBlob(blob);
  }
  return out;
}

}  // namespace

Outcome EncryptFor(const std::vector<std::string>& families, const std::string& document) {
  std::vector<PCCERT_CONTEXT> certs;
  for (const std::string& f : families) certs.push_back(LoadCert(f, "recipient"));
  CRYPT_ENCRYPT_MESSAGE_PARA para{};
  para.cbSize = sizeof para;
  para.ContentEncryptionAlgorithm.pszObjId = const_cast<char*>("1.2.643.2.2.21");
  CRYPT_DATA_BLOB* blob = kUntouched;
  SetLastError(0);
  const BOOL ok = CryptEncryptXml(&para, static_cast<DWORD>(certs.size()), certs.data(),
                                  reinterpret_cast<const BYTE*>(document.data()),
                                  static_cast<DWORD>(document.size()), &blob);
  for (PCCERT_CONTEXT c : certs) CertFreeCertificateContext(c);
  return Finish(ok, blob);
}

Outcome Decrypt(const std::string& document) {
  CRYPT_DECRYPT_MESSAGE_PARA para{};
  para.cbSize = sizeof para;
  CRYPT_DATA_BLOB* blob = kUntouched;
  SetLastError(0);
  const BOOL ok = CryptDecryptXml(&para, reinterpret_cast<const BYTE*>(document.data()),
                                  static_cast<DWORD>(document.size()), &blob);
  return Finish(ok, blob);
}

std::string Serialised(const std::string& element) { return "<?xml version=\"1.0\"?>\n" + element + "\n"; }

std::string Base64(const std::string& bytes) {
  DWORD size = 0;
  const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  // The first call measures with the terminating null, the second sets the length without it,
  // hence the final resize. Three bytes give four characters and CR LF: 7 first, then 6.
  CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), CRYPT_STRING_BASE64, nullptr, &size);
  std::string text(size, '\0');
  CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), CRYPT_STRING_BASE64, text.data(), &size);
  text.resize(size);
  return text;
}

}  // namespace tessarin::test
