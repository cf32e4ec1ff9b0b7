// Certificate and CRL contexts: the input is up to three DER elements one after another; each is made into a
// certificate context and a CRL context (one of them fails), everything the contexts expose is read back, and each
// pair of them is checked against each other (issuer names, CRL membership, signatures by each other's keys).
#include <wincrypt.h>

#include <vector>

#include "fuzz/walk.h"

using namespace tessarin::fuzz;

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr size_t kMaxElements = 3;

// The length of the DER element at the start of data (tag, length, contents), or 0 when it does not fit.
size_t ElementLength(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t length = data[1], header = 2;
  if (length & 0x80) {
    const size_t octets = length & 0x7F;
    if (octets == 0 || octets > 4 || size < 2 + octets) return 0;
    length = 0;
    for (size_t i = 0; i < octets; ++i) length = length << 8 | data[2 + i];
    header += octets;
  }
  return length <= size - header ? header + length : 0;
}

void ReadBack(PCCERT_CONTEXT cert) {
  Touch(cert->pbCertEncoded, cert->cbCertEncoded);
  Touch(*cert->pCertInfo);
  static const DWORD kNameTypes[] = {CERT_NAME_EMAIL_TYPE,           CERT_NAME_RDN_TYPE,
                                     CERT_NAME_ATTR_TYPE,            CERT_NAME_SIMPLE_DISPLAY_TYPE,
                                     CERT_NAME_FRIENDLY_DISPLAY_TYPE, CERT_NAME_DNS_TYPE,
                                     CERT_NAME_URL_TYPE,             CERT_NAME_UPN_TYPE};
  for (DWORD type : kNameTypes)
    for (DWORD flags : {0u, CERT_NAME_ISSUER_FLAG}) {
      DWORD strType = CERT_X500_NAME_STR;
      void* para = nullptr;
      if (type == CERT_NAME_RDN_TYPE) para = &strType;
      if (type == CERT_NAME_ATTR_TYPE) para = const_cast<char*>(szOID_COMMON_NAME);
      const DWORD n = CertGetNameStringW(cert, type, flags, para, nullptr, 0);
      std::vector<char16_t> text(n);
      if (CertGetNameStringW(cert, type, flags, para, text.data(), n) > n) std::abort();
    }
  for (const CERT_NAME_BLOB* name : {&cert->pCertInfo->Subject, &cert->pCertInfo->Issuer})
    for (DWORD strType : {CERT_SIMPLE_NAME_STR, CERT_OID_NAME_STR, CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG}) {
      CERT_NAME_BLOB copy = *name;
      const DWORD n = CertNameToStrW(kEncoding, &copy, strType, nullptr, 0);
      std::vector<char16_t> text(n);
      if (n && CertNameToStrW(kEncoding, &copy, strType, text.data(), n) > n) std::abort();
    }
  for (DWORD prop : {CERT_SHA1_HASH_PROP_ID, CERT_MD5_HASH_PROP_ID, CERT_KEY_IDENTIFIER_PROP_ID,
                     CERT_SIGNATURE_HASH_PROP_ID, CERT_SUBJECT_PUBLIC_KEY_MD5_HASH_PROP_ID})
    ReadOut([&](void* p, DWORD* n) { return CertGetCertificateContextProperty(cert, prop, p, n); });
  CertGetPublicKeyLength(kEncoding, &cert->pCertInfo->SubjectPublicKeyInfo);
  CertVerifyTimeValidity(nullptr, cert->pCertInfo);
  for (const char* oid : {szOID_KEY_USAGE, szOID_ENHANCED_KEY_USAGE, szOID_SUBJECT_KEY_IDENTIFIER})
    if (const CERT_EXTENSION* e = CertFindExtension(oid, cert->pCertInfo->cExtension, cert->pCertInfo->rgExtension))
      Touch(e->Value);
}

void ReadBack(PCCRL_CONTEXT crl) {
  Touch(crl->pbCrlEncoded, crl->cbCrlEncoded);
  Touch(*crl->pCrlInfo);
  ReadOut([&](void* p, DWORD* n) { return CertGetCRLContextProperty(crl, CERT_SHA1_HASH_PROP_ID, p, n); });
  CertVerifyCRLTimeValidity(nullptr, crl->pCrlInfo);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<PCCERT_CONTEXT> certs;
  std::vector<PCCRL_CONTEXT> crls;
  for (size_t at = 0, n = 0; at < size && n < kMaxElements; ++n) {
    // The last element takes the rest of the input, so that trailing bytes reach the parsers too.
    size_t length = n + 1 == kMaxElements ? 0 : ElementLength(data + at, size - at);
    if (length == 0) length = size - at;
    const std::vector<uint8_t> element(data + at, data + at + length);  // its own buffer: overreads are caught
    at += length;
    if (PCCERT_CONTEXT c = CertCreateCertificateContext(kEncoding, element.data(), DWORD(element.size()))) {
      ReadBack(c);
      certs.push_back(c);
    }
    if (PCCRL_CONTEXT c = CertCreateCRLContext(kEncoding, element.data(), DWORD(element.size()))) {
      ReadBack(c);
      crls.push_back(c);
    }
  }
  for (PCCERT_CONTEXT subject : certs) {
    for (PCCERT_CONTEXT issuer : certs) {
      CertCompareCertificateName(kEncoding, &subject->pCertInfo->Issuer, &issuer->pCertInfo->Subject);
      CryptVerifyCertificateSignature(0, kEncoding, subject->pbCertEncoded, subject->cbCertEncoded,
                                      &issuer->pCertInfo->SubjectPublicKeyInfo);
      DWORD flags = CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG;
      CertVerifySubjectCertificateContext(subject, issuer, &flags);
    }
    for (PCCRL_CONTEXT crl : crls) {
      PCRL_ENTRY entry = nullptr;
      if (CertFindCertificateInCRL(subject, crl, 0, nullptr, &entry) && entry) Touch(entry->SerialNumber);
      CertIsValidCRLForCertificate(subject, crl, 0, nullptr);
      CryptVerifyCertificateSignature(0, kEncoding, crl->pbCrlEncoded, crl->cbCrlEncoded,
                                      &subject->pCertInfo->SubjectPublicKeyInfo);
    }
  }
  for (PCCERT_CONTEXT c : certs) CertFreeCertificateContext(c);
  for (PCCRL_CONTEXT c : crls) CertFreeCRLContext(c);
  return 0;
}
