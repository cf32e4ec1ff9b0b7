// OpenSSL first: wincrypt.h defines names (X509_NAME, ...) that OpenSSL's headers use for their own types.
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/core/ocsp_responder.h"

#include <algorithm>
#include <vector>

#include "platform/core/digests.h"
#include "platform/core/openssl_ptr.h"

namespace tessarin::core {
namespace {

bool HashEquals(const DigestAlgorithm& digest, const CRYPT_DATA_BLOB& data, const CRYPT_HASH_BLOB& expected) {
  std::vector<uint8_t> hash;
  // The sizes are compared before the bytes because std::equal takes its length from hash alone
  // and would read past a shorter expected blob.
  return ComputeDigest(digest, {data.pbData, data.cbData}, hash) && hash.size() == expected.cbData &&
         std::equal(hash.begin(), hash.end(), expected.pbData);
}

bool NamesIssuer(const DigestAlgorithm& digest, const OCSP_CERT_ID& id, PCCERT_CONTEXT ca) {
  const CERT_INFO& info = *ca->pCertInfo;
  // The issuer key hash covers only the bytes of the key's BIT STRING, without its tag, length or
  // unused-bits octet, so the blob is built from PublicKey and not from the whole key info.
  const CRYPT_DATA_BLOB key{info.SubjectPublicKeyInfo.PublicKey.cbData, info.SubjectPublicKeyInfo.PublicKey.pbData};
  return HashEquals(digest, info.Subject, id.IssuerNameHash) && HashEquals(digest, key, id.IssuerKeyHash);
}

X509Ptr Parse(PCCERT_CONTEXT cert) {
  // d2i_X509 moves the pointer it is given, so it gets a local copy.
  const unsigned char* der = cert->pbCertEncoded;
  return X509Ptr(d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded)));
}

bool Issued(PCCERT_CONTEXT issuer, PCCERT_CONTEXT subject) {
  const X509Ptr i = Parse(issuer), s = Parse(subject);
  // A certificate that does not parse counts as not issued.
  return i && s && X509_check_issued(i.get(), s.get()) == X509_V_OK;
}

}  // namespace

ResponderAuthority AuthorityForCertId(const CERT_SIMPLE_CHAIN& chain, const OCSP_CERT_ID& id) {
  const DigestAlgorithm* digest = id.HashAlgorithm.pszObjId ? FindDigestByOid(id.HashAlgorithm.pszObjId) : nullptr;
  if (!digest || chain.cElement == 0 || !chain.rgpElement || !chain.rgpElement[0]) return ResponderAuthority::None;
  PCCERT_CONTEXT responder = chain.rgpElement[0]->pCertContext;
  if (NamesIssuer(*digest, id, responder)) return ResponderAuthority::IssuingCa;
  if (chain.cElement < 2 || !chain.rgpElement[1]) return ResponderAuthority::None;
  // Only the direct issuer is tried. In a chain of responder, intermediate and root, an id that
  // names the root gives None, even though the root stands above the responder.
  PCCERT_CONTEXT ca = chain.rgpElement[1]->pCertContext;
  return Issued(ca, responder) && NamesIssuer(*digest, id, ca) ? ResponderAuthority::Delegated
                                                               : ResponderAuthority::None;
}

}  // namespace tessarin::core
