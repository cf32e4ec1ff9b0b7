// Certificate facts for the chain engine, over OpenSSL.
// OpenSSL first: wincrypt.h defines names (X509_NAME, ...) that OpenSSL's headers use for their own types.
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/crypt32/chain/cert.h"

#include "platform/core/runtime/gost_engine.h"

namespace tessarin::platform::chain {

std::shared_ptr<ChainCert> ChainCert::From(PCCERT_CONTEXT context) {
  GostEngine();
  if (!context || !context->pbCertEncoded) return nullptr;
  const unsigned char* p = context->pbCertEncoded;
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(context->cbCertEncoded));
  if (!x) {
    ClearOpenSslErrors();
    return nullptr;
  }
  X509_check_purpose(x, -1, 0);  // computes the extension flags once
  std::shared_ptr<ChainCert> c(new ChainCert);
  c->x509_ = x;
  c->context_ = CertDuplicateCertificateContext(context);
  ClearOpenSslErrors();
  return c;
}

ChainCert::~ChainCert() {
  X509_free(x509_);
  if (context_) CertFreeCertificateContext(context_);
}

bool ChainCert::SameCertificate(const ChainCert& other) const {
  return context_->cbCertEncoded == other.context_->cbCertEncoded &&
         std::equal(context_->pbCertEncoded, context_->pbCertEncoded + context_->cbCertEncoded,
                    other.context_->pbCertEncoded);
}

bool ChainCert::IssuedNameOf(const ChainCert& other) const {
  return X509_NAME_cmp(X509_get_subject_name(x509_), X509_get_issuer_name(other.x509_)) == 0;
}

bool ChainCert::SelfIssued() const { return IssuedNameOf(*this); }

bool ChainCert::SignatureOf(const ChainCert& other) const {
  EVP_PKEY* key = X509_get0_pubkey(x509_);
  const bool ok = key && X509_verify(other.x509_, key) == 1;
  ClearOpenSslErrors();
  return ok;
}

bool ChainCert::KeyIdMatchesIssuerOf(const ChainCert& other) const {
  const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(x509_);
  const ASN1_OCTET_STRING* aki = X509_get0_authority_key_id(other.x509_);
  return ski && aki && ASN1_OCTET_STRING_cmp(ski, aki) == 0;
}

bool ChainCert::TimeValidAt(const FILETIME& t) const {
  const PCERT_INFO info = context_->pCertInfo;
  return CompareFileTime(&info->NotBefore, &t) <= 0 && CompareFileTime(&t, &info->NotAfter) <= 0;
}

bool ChainCert::IsCa() const { return X509_check_ca(x509_) != 0; }

long ChainCert::PathLength() const { return X509_get_pathlen(x509_); }

bool ChainCert::HasUnsupportedCriticalExtension() const {
  return (X509_get_extension_flags(x509_) & EXFLAG_CRITICAL) != 0;
}

std::optional<std::vector<std::string>> ChainCert::ExtendedKeyUsage() const {
  auto* eku = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x509_, NID_ext_key_usage, nullptr, nullptr));
  ClearOpenSslErrors();
  if (!eku) return std::nullopt;
  std::vector<std::string> out;
  for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i) {
    char text[128];
    if (OBJ_obj2txt(text, sizeof text, sk_ASN1_OBJECT_value(eku, i), 1) > 0) out.emplace_back(text);
  }
  EXTENDED_KEY_USAGE_free(eku);
  return out;
}

bool ChainCert::KeyUsage(uint32_t& bits) const {
  if (!(X509_get_extension_flags(x509_) & EXFLAG_KUSAGE)) return false;
  bits = X509_get_key_usage(x509_);
  return true;
}

bool ChainCert::HasExtension(const char* oid) const {
  ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
  const bool found = obj && X509_get_ext_by_OBJ(x509_, obj, -1) >= 0;
  ASN1_OBJECT_free(obj);
  return found;
}

bool ChainCert::ExtensionCritical(const char* oid) const {
  ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
  const int at = obj ? X509_get_ext_by_OBJ(x509_, obj, -1) : -1;
  ASN1_OBJECT_free(obj);
  return at >= 0 && X509_EXTENSION_get_critical(X509_get_ext(x509_, at)) == 1;
}

FILETIME Now() {
  FILETIME t;
  GetSystemTimeAsFileTime(&t);
  return t;
}

}  // namespace tessarin::platform::chain
