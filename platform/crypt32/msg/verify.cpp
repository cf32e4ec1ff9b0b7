// Verification of CMS signer signatures over OpenSSL (RSA and, through the GOST engine, GOST R 34.10).
// OpenSSL first: wincrypt.h defines names (X509_NAME, ...) that OpenSSL's headers use for their own types.
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/crypt32/msg/verify.h"

#include <algorithm>
#include <cstring>

#include "platform/core/digests.h"
#include "platform/core/oid.h"
#include "platform/core/runtime/gost_engine.h"

namespace tessarin::platform::msg {
namespace {

// Decides whether a certificate belongs to a signer and whether the signer's signature holds under
// a key. SignerIdMatches tests the certificate, KeyFromCertificate or KeyFromPublicKeyInfo
// produces an OpenSSL key, and VerifySigner checks the message with such a key. With signed
// attributes the content is covered in two steps: its digest must equal the messageDigest
// attribute, and the signature covers the attributes. Without them the signature is over the
// content itself. OpenSSL's error queue is cleared after parsing or verifying, so that no stale
// entries stay behind.
constexpr const char* kContentTypeOid = "1.2.840.113549.1.9.3";
constexpr const char* kMessageDigestOid = "1.2.840.113549.1.9.4";

// The digest of a signer's digestAlgorithm. As in CryptoAPI, a signature algorithm's OID there stands for its hash.
const core::DigestAlgorithm* DigestOf(der::View algorithmIdentifier) {
  der::Tlv seq;
  std::vector<der::Tlv> f;
  std::string oid;
  if (!der::ReadOne(algorithmIdentifier, seq) || !der::ReadAll(seq.value, f) || f.empty() ||
      f[0].tag != der::kOid || !der::OidToText(f[0].value, oid))
    return nullptr;
  const core::DigestAlgorithm* digest = core::FindDigestByOid(oid);
  return digest ? digest : core::FindDigestByAlgId(CertOIDToAlgId(oid.c_str()));
}

// The single value of the signed attribute `oid`, or false when it is missing or not single-valued.
bool SignedAttribute(const SignerInfo& s, const std::string& oid, der::Tlv& value) {
  // Dereferences signedAttrs without a test, so callers check that it is present first, as
  // VerifySigner does.
  der::Tlv set;
  std::vector<der::Tlv> attrs;
  if (!der::ReadOne(der::View(*s.signedAttrs), set) || !der::ReadAll(set.value, attrs)) return false;
  for (const der::Tlv& a : attrs) {
    std::vector<der::Tlv> f, values;
    std::string text;
    if (!der::ReadAll(a.value, f) || f.size() != 2 || !der::OidToText(f[0].value, text) || text != oid) continue;
    // The first attribute with the wanted OID decides: no value, or two, fails at once without
    // looking for a further one.
    if (!der::ReadAll(f[1].value, values) || values.size() != 1) return false;
    value = values[0];
    return true;
  }
  return false;
}

}  // namespace

// Rebuilds the DER SubjectPublicKeyInfo from CryptoAPI's split fields, since that is the form
// d2i_PUBKEY reads. Gives null when the OID is missing or cannot be encoded, or OpenSSL cannot
// read the key.
core::PkeyPtr KeyFromPublicKeyInfo(const CERT_PUBLIC_KEY_INFO& info) {
  GostEngine();
  der::Bytes alg, spki;
  if (!info.Algorithm.pszObjId || !der::AppendOid(alg, info.Algorithm.pszObjId)) return nullptr;
  // Parameters are inserted as they stand, so they must already be a complete DER element.
  if (info.Algorithm.Parameters.cbData && info.Algorithm.Parameters.pbData)
    alg.insert(alg.end(), info.Algorithm.Parameters.pbData,
               info.Algorithm.Parameters.pbData + info.Algorithm.Parameters.cbData);
  der::AppendElement(spki, der::kSequence, der::View(alg));
  // A BIT STRING's contents begin with the number of unused bits, so with cUnusedBits 0 the key
  // bytes 04 A1 become 00 04 A1.
  der::Bytes bits{static_cast<uint8_t>(info.PublicKey.cUnusedBits)};
  if (info.PublicKey.cbData && info.PublicKey.pbData)
    bits.insert(bits.end(), info.PublicKey.pbData, info.PublicKey.pbData + info.PublicKey.cbData);
  der::AppendElement(spki, der::kBitString, der::View(bits));
  const der::Bytes whole = der::Encode(der::kSequence, der::View(spki));
  const unsigned char* p = whole.data();
  core::PkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(whole.size())));
  ClearOpenSslErrors();
  return key;
}

core::PkeyPtr KeyFromCertificate(PCCERT_CONTEXT cert) {
  GostEngine();
  if (!cert || !cert->pbCertEncoded) return nullptr;
  const unsigned char* p = cert->pbCertEncoded;
  const core::X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(cert->cbCertEncoded)));
  // X509_get_pubkey returns a reference of its own, so the key stays usable after x is freed.
  core::PkeyPtr key(x ? X509_get_pubkey(x.get()) : nullptr);
  ClearOpenSslErrors();
  return key;
}

// The result tells the steps apart: CRYPT_E_UNKNOWN_ALGO for an unusable digest,
// CRYPT_E_AUTH_ATTR_MISSING for a missing or malformed attribute, CRYPT_E_HASH_VALUE for content
// that does not match the attributes, NTE_BAD_SIGNATURE for a missing key or a failed signature.
HRESULT VerifySigner(const SignedMessage& body, const SignerInfo& s, EVP_PKEY* key) {
  GostEngine();
  if (!key) return NTE_BAD_SIGNATURE;
  const core::DigestAlgorithm* digest = DigestOf(der::View(s.digestAlgorithm));
  const EVP_MD* md = digest ? core::EvpMdOf(*digest) : nullptr;
  if (!md) return CRYPT_E_UNKNOWN_ALGO;
  const der::View content = body.content ? der::View(*body.content) : der::View();
  der::Bytes signedBytes;
  if (s.signedAttrs) {
    der::Tlv digestValue, typeValue;
    if (!SignedAttribute(s, kMessageDigestOid, digestValue) || digestValue.tag != der::kOctetString)
      return CRYPT_E_AUTH_ATTR_MISSING;
    der::Bytes computed;
    if (!core::ComputeDigest(*digest, content, computed)) return CRYPT_E_UNKNOWN_ALGO;
    // The four-iterator form also compares lengths, so a shortened digest does not match.
    if (!std::equal(computed.begin(), computed.end(), digestValue.value.begin(), digestValue.value.end()))
      return CRYPT_E_HASH_VALUE;
    std::string type;
    if (!SignedAttribute(s, kContentTypeOid, typeValue) || typeValue.tag != der::kOid ||
        !der::OidToText(typeValue.value, type))
      return CRYPT_E_AUTH_ATTR_MISSING;
    if (type != body.contentType) return CRYPT_E_HASH_VALUE;
    // A copy, so the stored attributes keep their [0] tag (A0). Only the first byte becomes the
    // SET tag (31); length and contents stay the same.
    signedBytes = *s.signedAttrs;
    signedBytes[0] = der::kSet;  // signed over as an explicit SET OF
  } else {
    signedBytes = der::Copy(content);
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // EVP_DigestVerify can also return negative values on errors, which a plain truth test would
  // take for success.
  const bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, s.signature.data(), s.signature.size(), signedBytes.data(),
                                   signedBytes.size()) == 1;
  EVP_MD_CTX_free(ctx);
  ClearOpenSslErrors();
  return ok ? S_OK : NTE_BAD_SIGNATURE;
}

bool SignerIdMatches(const SignerInfo& signer, PCCERT_CONTEXT cert) {
  SignerId id;
  if (!cert || !cert->pbCertEncoded || !ParseSignerId(der::View(signer.sid), id)) return false;
  const unsigned char* p = cert->pbCertEncoded;
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert->cbCertEncoded));
  if (!x) {
    ClearOpenSslErrors();
    return false;
  }
  bool match = false;
  if (id.byKeyId) {
    const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(x);
    match = ski && static_cast<size_t>(ASN1_STRING_length(ski)) == id.keyId.size() &&
            std::memcmp(ASN1_STRING_get0_data(ski), id.keyId.data(), id.keyId.size()) == 0;
  } else {
    unsigned char* name = nullptr;
    const int nameLen = i2d_X509_NAME(X509_get_issuer_name(x), &name);
    const ASN1_INTEGER* serial = X509_get0_serialNumber(x);
    unsigned char* serialDer = nullptr;
    const int serialLen = i2d_ASN1_INTEGER(serial, &serialDer);
    der::Tlv serialTlv;
    // The issuer is compared byte by byte in encoded form, so the same name with another string
    // type does not match. The serial's tag and length are stripped first, as id.serial holds
    // contents only: 02 01 05 is compared as 05.
    match = nameLen > 0 && static_cast<size_t>(nameLen) == id.issuer.size() &&
            std::memcmp(name, id.issuer.data(), id.issuer.size()) == 0 && serialLen > 0 &&
            der::ReadOne(der::View(serialDer, static_cast<size_t>(serialLen)), serialTlv) &&
            std::equal(serialTlv.value.begin(), serialTlv.value.end(), id.serial.begin(), id.serial.end());
    OPENSSL_free(name);
    OPENSSL_free(serialDer);
  }
  X509_free(x);
  ClearOpenSslErrors();
  return match;
}

}  // namespace tessarin::platform::msg
