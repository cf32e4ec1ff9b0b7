// Certificate facts for the chain engine, over OpenSSL.
// OpenSSL first: wincrypt.h defines names (X509_NAME, ...) that OpenSSL's headers use for their own types.
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/crypt32/chain/cert.h"

#include <algorithm>

#include "platform/core/runtime/gost_engine.h"

namespace tessarin::platform::chain {

// Answers the questions path building asks about a certificate: who issued it, whether a signature
// verifies, when it is valid and what its extensions allow. From builds the object by pairing a
// context reference with the parsed form of the same certificate, and the other methods read those
// two without changing them. Name, key identifier and signature are separate tests, so a caller
// has to combine them to settle on an issuer.
std::shared_ptr<ChainCert> ChainCert::From(PCCERT_CONTEXT context) {
  const crypt32::ParsedCert* parsed = crypt32::ParsedCertificate(context);
  if (!parsed) return nullptr;
  std::shared_ptr<ChainCert> c(new ChainCert);
  c->parsed_ = parsed;
  // Duplicated only after the parse check, so the nullptr return leaves no reference behind.
  c->context_ = CertDuplicateCertificateContext(context);
  return c;
}

ChainCert::~ChainCert() {
  if (context_) CertFreeCertificateContext(context_);
}

bool ChainCert::SameCertificate(const ChainCert& other) const {
  // A shared parsed form settles it at once. Otherwise the lengths must be compared before
  // std::equal, which reads as many bytes from other as this certificate has.
  return parsed_ == other.parsed_ ||
         (thumbprint() == other.thumbprint() && context_->cbCertEncoded == other.context_->cbCertEncoded &&
          std::equal(context_->pbCertEncoded, context_->pbCertEncoded + context_->cbCertEncoded,
                     other.context_->pbCertEncoded));
}

bool ChainCert::IssuedNameOf(const ChainCert& other) const {
  // The hashes are a cheap filter. Different names can share a hash, so the full name comparison
  // decides.
  return subjectHash() == other.issuerHash() &&
         X509_NAME_cmp(X509_get_subject_name(x509()), X509_get_issuer_name(other.x509())) == 0;
}

bool ChainCert::SelfIssued() const { return IssuedNameOf(*this); }

bool ChainCert::SignatureOf(const ChainCert& other) const {
  if (parsed_ == other.parsed_) return parsed_->SelfSignatureValid();
  return other.parsed_->SignedBy(*parsed_);
}

bool ChainCert::KeyIdMatchesIssuerOf(const ChainCert& other) const {
  const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(x509());
  const ASN1_OCTET_STRING* aki = X509_get0_authority_key_id(other.x509());
  // False also when either identifier is absent, so it does not prove a mismatch.
  return ski && aki && ASN1_OCTET_STRING_cmp(ski, aki) == 0;
}

bool ChainCert::TimeValidAt(const FILETIME& t) const {
  const PCERT_INFO info = context_->pCertInfo;
  // Both ends are inclusive: a time equal to NotBefore or NotAfter is valid.
  return CompareFileTime(&info->NotBefore, &t) <= 0 && CompareFileTime(&t, &info->NotAfter) <= 0;
}

bool ChainCert::IsCa() const { return X509_check_ca(x509()) != 0; }

long ChainCert::PathLength() const { return X509_get_pathlen(x509()); }

bool ChainCert::HasUnsupportedCriticalExtension() const {
  return (X509_get_extension_flags(x509()) & EXFLAG_CRITICAL) != 0;
}

std::optional<std::vector<std::string>> ChainCert::ExtendedKeyUsage() const {
  auto* eku = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x509(), NID_ext_key_usage, nullptr, nullptr));
  ClearOpenSslErrors();
  if (!eku) return std::nullopt;
  std::vector<std::string> out;
  for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i) {
    char text[128];
    // The final 1 asks for dotted numbers instead of names, so entries compare directly with
    // constants such as "1.3.6.1.5.5.7.3.8" for time stamping.
    if (OBJ_obj2txt(text, sizeof text, sk_ASN1_OBJECT_value(eku, i), 1) > 0) out.emplace_back(text);
  }
  EXTENDED_KEY_USAGE_free(eku);
  return out;
}

bool ChainCert::KeyUsage(uint32_t& bits) const {
  // Without the extension OpenSSL reports all bits set, so presence is tested first and bits stays
  // untouched.
  if (!(X509_get_extension_flags(x509()) & EXFLAG_KUSAGE)) return false;
  bits = X509_get_key_usage(x509());
  return true;
}

bool ChainCert::HasExtension(const char* oid) const {
  ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
  const bool found = obj && X509_get_ext_by_OBJ(x509(), obj, -1) >= 0;
  ASN1_OBJECT_free(obj);
  return found;
}

bool ChainCert::ExtensionCritical(const char* oid) const {
  ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
  const int at = obj ? X509_get_ext_by_OBJ(x509(), obj, -1) : -1;
  ASN1_OBJECT_free(obj);
  // An absent extension gives index -1 and counts as not critical.
  return at >= 0 && X509_EXTENSION_get_critical(X509_get_ext(x509(), at)) == 1;
}

FILETIME Now() {
  FILETIME t;
  GetSystemTimeAsFileTime(&t);
  return t;
}

}  // namespace tessarin::platform::chain
