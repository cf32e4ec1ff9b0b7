// Certificate and CRL contexts: creation from DER, duplication and release.
#include "platform/crypt32/certs/objects.h"

using namespace tessarin::crypt32;

namespace {

bool CheckInput(DWORD encoding, const BYTE* pb, DWORD cb) {
  if (!KnownEncoding(encoding)) {
    SetLastError(DWORD(E_INVALIDARG));
    return false;
  }
  if (!pb || cb == 0) {
    // An empty buffer at a real address is input that ends too early, so it gets CRYPT_E_ASN1_EOD;
    // a null pointer gets E_INVALIDARG whatever its length.
    SetLastError(DWORD(cb == 0 && pb ? CRYPT_E_ASN1_EOD : E_INVALIDARG));
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

PCCERT_CONTEXT WINAPI CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                                   DWORD cbCertEncoded) {
  if (!CheckInput(dwCertEncodingType, pbCertEncoded, cbCertEncoded)) return nullptr;
  // NewCert hands its failure back through error, which is then copied to the last error for the
  // caller.
  HRESULT error = 0;
  CertObject* c = NewCert({pbCertEncoded, cbCertEncoded}, error);
  if (!c) {
    SetLastError(DWORD(error));
    return nullptr;
  }
  // The caller gets the address of a member of the object; LiveCert later maps that address back
  // to the object for duplication and release.
  return &c->ctx;
}

PCCERT_CONTEXT WINAPI CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext) {
  if (!pCertContext) return nullptr;
  CertObject* c = LiveCert(pCertContext);
  return c ? &AddRef(c)->ctx : nullptr;
}

// A null context counts as freed and gives TRUE; one that LiveCert does not find gives FALSE, and
// nothing is released.
BOOL WINAPI CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
  if (!pCertContext) return TRUE;
  CertObject* c = LiveCert(pCertContext);
  return c && ReleaseCallers(c);
}

PCCRL_CONTEXT WINAPI CertCreateCRLContext(DWORD dwCertEncodingType, const BYTE* pbCrlEncoded, DWORD cbCrlEncoded) {
  if (!CheckInput(dwCertEncodingType, pbCrlEncoded, cbCrlEncoded)) return nullptr;
  HRESULT error = 0;
  CrlObject* c = NewCrl({pbCrlEncoded, cbCrlEncoded}, error);
  if (!c) {
    SetLastError(DWORD(error));
    return nullptr;
  }
  return &c->ctx;
}

// Null and a context LiveCrl does not find both yield null, without a reference being taken.
PCCRL_CONTEXT WINAPI CertDuplicateCRLContext(PCCRL_CONTEXT pCrlContext) {
  if (!pCrlContext) return nullptr;
  CrlObject* c = LiveCrl(pCrlContext);
  return c ? &AddRef(c)->ctx : nullptr;
}

BOOL WINAPI CertFreeCRLContext(PCCRL_CONTEXT pCrlContext) {
  if (!pCrlContext) return TRUE;
  CrlObject* c = LiveCrl(pCrlContext);
  return c && ReleaseCallers(c);
}

}  // extern "C"
