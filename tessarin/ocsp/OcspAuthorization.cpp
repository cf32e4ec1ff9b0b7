// OpenSSL comes before the platform headers, whose CryptoAPI names (X509_NAME, ...) are macros.
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "platform/bridge/internal_bridge.h"
#include "platform/core/digests.h"
#include "tessarin/base/Error.h"
#include "tessarin/pki/CertificateContexts.h"
#include "tessarin/ocsp/OcspAuthorization.h"

namespace {

using namespace Tessarin::PKI::Detail;

bool SameBytes(const std::vector<BYTE>& a, const CRYPT_HASH_BLOB& b) {
  return b.pbData && a.size() == b.cbData && std::memcmp(a.data(), b.pbData, a.size()) == 0;
}

// Whether cert is the CA that the identifier's issuer hashes describe.
bool IsIdentifiedIssuer(X509* cert, const tessarin::core::DigestAlgorithm& digest, const OCSP_CERT_ID& id) {
  unsigned char* name = nullptr;
  const int cbName = i2d_X509_NAME(X509_get_subject_name(cert), &name);
  if (cbName <= 0) return false;
  std::vector<BYTE> nameHash, keyHash;
  const bool hashed = tessarin::core::ComputeDigest(digest, {name, static_cast<size_t>(cbName)}, nameHash);
  OPENSSL_free(name);
  const ASN1_BIT_STRING* key = X509_get0_pubkey_bitstr(cert);
  if (!hashed || !key ||
      !tessarin::core::ComputeDigest(
          digest, {ASN1_STRING_get0_data(key), static_cast<size_t>(ASN1_STRING_length(key))}, keyHash))
    return false;
  return SameBytes(nameHash, id.IssuerNameHash) && SameBytes(keyHash, id.IssuerKeyHash);
}

}  // namespace

extern "C" BOOL WINAPI IsOCSPAuthorized(PCCERT_CHAIN_CONTEXT pResponderChain, const OCSP_CERT_ID* pCertId) {
  if (!pResponderChain || !pCertId || !pCertId->HashAlgorithm.pszObjId || pResponderChain->cChain == 0 ||
      !pResponderChain->rgpChain || !pResponderChain->rgpChain[0])
    return FALSE;
  const CERT_SIMPLE_CHAIN& chain = *pResponderChain->rgpChain[0];
  if (chain.cElement == 0 || !chain.rgpElement || !chain.rgpElement[0]) return FALSE;
  try {
    tessarin_internal_gost_engine();
    const tessarin::core::DigestAlgorithm* digest = tessarin::core::FindDigestByOid(pCertId->HashAlgorithm.pszObjId);
    if (!digest) return FALSE;
    tessarin::core::X509Ptr responder = X509FromContext(chain.rgpElement[0]->pCertContext);
    if (IsIdentifiedIssuer(responder.get(), *digest, *pCertId)) return TRUE;
    if (chain.cElement < 2 || !chain.rgpElement[1]) return FALSE;
    tessarin::core::X509Ptr ca = X509FromContext(chain.rgpElement[1]->pCertContext);
    return X509_check_issued(ca.get(), responder.get()) == X509_V_OK && IsIdentifiedIssuer(ca.get(), *digest, *pCertId);
  } catch (const Tessarin::CHResultException&) {
    return FALSE;
  }
}
