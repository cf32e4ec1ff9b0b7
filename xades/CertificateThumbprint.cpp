/*
 * Reads a certificate's SHA-1 hash property, asking first for its size and then for its bytes, and
 * turns it into bare hexadecimal text.
 */
#include "xades/CertificateThumbprint.h"

#include <vector>

#include "support/CryptStringConverters.h"
#include "support/Trace.h"

BOOL CertGetCertificateThumbprint(PCCERT_CONTEXT cert, CStringA& out) {
  constexpr const char* kSite = "CertGetCertificateThumbprint";
  DWORD size = 0;
  std::vector<BYTE> hash;
  if (CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, nullptr, &size)) {
    hash.resize(size);
    // A failed read sets size to 0, so both failures end in the one check below.
    if (!CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash.data(), &size)) size = 0;
  }
  if (size == 0) {
    QV_TRACE(kSite, "Error in CertGetCertificateContextProperty CERT_SHA1_HASH_PROP_ID.\n");
    return FALSE;
  }
  if (FAILED(BinaryToStringA(hash.data(), size, CRYPT_STRING_HEX | CRYPT_STRING_NOCRLF, out))) {
    QV_TRACE(kSite, "Error in CryptBinaryToStringA CRYPT_STRING_HEX.\n");
    return FALSE;
  }
  // CRYPT_STRING_HEX puts spaces between bytes, so "0a 1b" becomes "0a1b".
  for (char c : {'\r', '\n', '\t', ' '}) out.Remove(c);
  return TRUE;
}
