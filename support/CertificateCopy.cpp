/*
 * Replaces a caller's certificate context with a new one built from the same encoded bytes. Each
 * property the source enumerates, except those in the exclusion list, is read from it and set on
 * the copy. The caller's pointer is changed only after all of this succeeds, so on failure it
 * still holds its original context.
 */
#include "support/CertificateCopy.h"

#include <algorithm>
#include <array>

#include "support/CryptoReaders.h"
#include "support/LastErrorResult.h"

namespace {

// Hashes, identifiers and other values CryptoAPI computes itself or refuses to set.
constexpr std::array<DWORD, 25> kNotCopied = {3,  4,  7,  8,  15, 17, 18, 20, 24, 25, 27, 66, 67,
                                              68, 69, 72, 73, 74, 75, 77, 84, 85, 86, 107, 124};

bool Copied(DWORD propId) { return std::find(kNotCopied.begin(), kNotCopied.end(), propId) == kNotCopied.end(); }

HRESULT CopyProperty(PCCERT_CONTEXT source, PCCERT_CONTEXT copy, DWORD propId) {
  CStringA value;
  if (const HRESULT hr = GetCertContextProperty(&source, propId, value); FAILED(hr)) return hr;
  // The key link is set from its structure; every other property from a blob of its bytes.
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(value.GetLength()),
                       reinterpret_cast<BYTE*>(const_cast<char*>(value.GetString()))};
  const void* data = propId == CERT_KEY_PROV_INFO_PROP_ID ? static_cast<const void*>(value.GetString()) : &blob;
  return CertSetCertificateContextProperty(copy, propId, 0, data) ? S_OK : LastErrorResult();
}

}  // namespace

HRESULT CopyCertificateContext(PCCERT_CONTEXT* cert) {
  if (!cert || !*cert) return E_FAIL;
  PCCERT_CONTEXT source = *cert;
  PCCERT_CONTEXT copy = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, source->pbCertEncoded,
                                                     source->cbCertEncoded);
  if (!copy) return LastErrorResult();
  // Enumeration starts at 0, continues from the last id returned and ends when 0 comes back.
  for (DWORD propId = CertEnumCertificateContextProperties(source, 0); propId != 0;
       propId = CertEnumCertificateContextProperties(source, propId)) {
    if (!Copied(propId)) continue;
    if (const HRESULT hr = CopyProperty(source, copy, propId); FAILED(hr)) {
      CertFreeCertificateContext(copy);
      return hr;
    }
  }
  // This drops the reference the caller passed in, so other uses of the old pointer need a
  // reference of their own.
  CertFreeCertificateContext(source);
  *cert = CertDuplicateCertificateContext(copy);
  // The duplicate added a reference for the caller; this releases the local one.
  CertFreeCertificateContext(copy);
  return S_OK;
}
