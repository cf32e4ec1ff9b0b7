/*
 * Turns a CERT_PUBLIC_KEY_INFO into DER and into an OpenSSL key, and checks the signatures of
 * certificates and CRLs with such keys. Both forms of VerifySigned lead to Verify, which encodes
 * the issuer's key and uses it with the signed bytes to look up a kept answer. Check does the
 * parsing and the cryptography only when no answer is kept. Its result says whether it may be
 * kept, and Verify sets the last error from it, so a kept failure reports the same error as a
 * fresh one.
 */
#include "platform/crypt32/certs/public_key.h"
#include "platform/core/oid.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string_view>

#include "platform/core/digests.h"
#include "platform/core/openssl_ptr.h"
#include "platform/core/runtime/gost_engine.h"
#include "platform/crypt32/certs/objects.h"
#include "platform/crypt32/certs/signature_verdicts.h"

namespace tessarin::crypt32 {
namespace {

// The hash of each signature algorithm that certificates and CRLs are checked with.
struct SignatureAlg {
  std::string_view oid;
  ALG_ID hash;
};

// Only the hash is taken from the OID, while the kind of key comes from the decoded key. Thus
// 1.2.840.113549.1.1.5 and 1.2.840.10045.4.1 both lead to CALG_SHA1. An OID missing here ends in
// NTE_BAD_ALGID.
constexpr SignatureAlg kSignatureAlgs[] = {
    {"1.2.840.113549.1.1.4", CALG_MD5},        {"1.2.840.113549.1.1.5", CALG_SHA1},
    {"1.2.840.113549.1.1.11", CALG_SHA_256},   {"1.2.840.113549.1.1.12", CALG_SHA_384},
    {"1.2.840.113549.1.1.13", CALG_SHA_512},   {"1.3.14.3.2.29", CALG_SHA1},
    {"1.2.840.10040.4.3", CALG_SHA1},          {"2.16.840.1.101.3.4.3.2", CALG_SHA_256},
    {"1.2.840.10045.4.1", CALG_SHA1},          {"1.2.840.10045.4.3.2", CALG_SHA_256},
    {"1.2.840.10045.4.3.3", CALG_SHA_384},     {"1.2.840.10045.4.3.4", CALG_SHA_512},
    {"1.2.643.2.2.3", CALG_GR3411},            {"1.2.643.7.1.1.3.2", CALG_GR3411_2012_256},
    {"1.2.643.7.1.1.3.3", CALG_GR3411_2012_512},
};

}  // namespace

bool EncodeSpki(const CERT_PUBLIC_KEY_INFO& info, der::Bytes& out) {
  der::Bytes alg;
  if (!info.Algorithm.pszObjId || !der::AppendOid(alg, info.Algorithm.pszObjId)) return false;
  // The parameters are already DER and are appended unchanged. With none, the field is left out
  // rather than written as NULL.
  if (info.Algorithm.Parameters.cbData)
    der::Append(alg, {info.Algorithm.Parameters.pbData, info.Algorithm.Parameters.cbData});
  // A BIT STRING starts with its count of unused bits, 0 to 7. A 65-byte key with none unused
  // becomes 66 bytes: 00, then the key.
  der::Bytes bits{uint8_t(info.PublicKey.cUnusedBits & 7)};
  if (info.PublicKey.cbData) der::Append(bits, {info.PublicKey.pbData, info.PublicKey.cbData});
  der::Bytes content = der::Encode(der::kSequence, alg);
  der::Append(content, der::Encode(der::kBitString, bits));
  out = der::Encode(der::kSequence, content);
  return true;
}

// The caller owns the returned key and must free it.
EVP_PKEY* ToEvpKey(const CERT_PUBLIC_KEY_INFO& info) {
  der::Bytes spki;
  EVP_PKEY* key = nullptr;
  if (EncodeSpki(info, spki)) {
    // The engine has to be set up before the decoding, or OpenSSL would not recognize GOST keys.
    platform::GostEngine();
    // d2i_PUBKEY moves the pointer it is given, so it gets a copy.
    const unsigned char* p = spki.data();
    key = d2i_PUBKEY(nullptr, &p, long(spki.size()));
    platform::ClearOpenSslErrors();
  }
  if (!key) SetLastError(DWORD(NTE_BAD_PUBLIC_KEY));
  return key;
}

namespace {

// The check itself; the caller sets the last error from its answer. `known`: the key already decoded from
// `keyInfo`, or nullptr to decode it here.
SignatureAnswer Check(der::View blob, const CERT_PUBLIC_KEY_INFO& keyInfo, EVP_PKEY* known) {
  der::Tlv outer, tbs, alg, oid, sig;
  HRESULT error = 0;
  // The first field of the answer says that it may be kept: the same bytes would fail to parse in
  // the same way again.
  if (!der::ParseSingle(blob, der::kSequence, outer, error)) return {true, DWORD(error)};
  der::Reader r(outer.value);
  // Exactly three elements are accepted, and the signature must be whole bytes, so its unused-bits
  // count has to be 0. If the reader itself met no error, one of these rules was broken and
  // CRYPT_E_ASN1_CORRUPT is reported.
  if (!r.Expect(der::kSequence, tbs) || !r.Expect(der::kSequence, alg) || !r.Expect(der::kBitString, sig) ||
      !r.AtEnd() || sig.value.empty() || sig.value[0] != 0)
    return {true, DWORD(r.ok() ? CRYPT_E_ASN1_CORRUPT : r.error())};
  der::Reader a(alg.value);
  if (!a.Expect(der::kOid, oid)) return {true, DWORD(a.error())};
  std::string algOid;
  der::OidToText(oid.value, algOid);  // malformed content matches no algorithm below
  const core::DigestAlgorithm* digest = nullptr;
  for (const SignatureAlg& s : kSignatureAlgs)
    if (s.oid == algOid) digest = core::FindDigestByAlgId(s.hash);
  if (!digest) return {true, DWORD(NTE_BAD_ALGID)};
  // A key passed in stays with its owner. Only one decoded here is freed on return.
  core::PkeyPtr decoded(known ? nullptr : ToEvpKey(keyInfo));
  EVP_PKEY* key = known ? known : decoded.get();
  // Not kept: the decoding may have failed for want of memory.
  if (!key) return {false, DWORD(NTE_BAD_PUBLIC_KEY)};
  const EVP_MD* md = core::EvpMdOf(*digest);
  if (!md) return {true, DWORD(NTE_BAD_ALGID)};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The signature covers the complete first element with its tag and length, hence tbs.whole. The
  // leading count byte is skipped, so a 257-byte BIT STRING content holds a 256-byte signature. A
  // missing context or a failed init gives -1.
  const int verified = ctx && EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1
                           ? EVP_DigestVerify(ctx, sig.value.data() + 1, sig.value.size() - 1, tbs.whole.data(),
                                              tbs.whole.size())
                           : -1;
  EVP_MD_CTX_free(ctx);
  platform::ClearOpenSslErrors();
  // 1 and 0 are OpenSSL's answers on the signature; anything else is a failure to check, which is not kept.
  return {verified == 0 || verified == 1, verified == 1 ? 0 : DWORD(NTE_BAD_SIGNATURE)};
}

// A key that cannot be encoded has nothing to be filed under, so it is checked directly each time.
bool Verify(der::View blob, const CERT_PUBLIC_KEY_INFO& keyInfo, EVP_PKEY* known) {
  der::Bytes spki;
  const SignatureAnswer answer =
      EncodeSpki(keyInfo, spki)
          ? KeptSignatureAnswer(blob, spki, [&] { return Check(blob, keyInfo, known); })
          : Check(blob, keyInfo, known);
  // On success the last error is left as it was.
  if (answer.error) SetLastError(answer.error);
  return answer.error == 0;
}

}  // namespace

bool VerifySigned(der::View blob, const CERT_PUBLIC_KEY_INFO& keyInfo) { return Verify(blob, keyInfo, nullptr); }

// The key is borrowed from the issuer's parsed form, so the issuer must outlive the call. Without
// a parsed form, Check decodes the key from the issuer's key information.
bool VerifySigned(der::View blob, CertObject* issuer) {
  const ParsedCert* parsed = issuer->parsed.Get(issuer->encoded);
  return Verify(blob, issuer->info.SubjectPublicKeyInfo, parsed ? X509_get0_pubkey(parsed->x509()) : nullptr);
}

}  // namespace tessarin::crypt32
