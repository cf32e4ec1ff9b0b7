// CryptSignHash / CryptVerifySignature in CryptoAPI's byte order: RSA signatures reversed (little-endian), DSA as
// r || s with each half little-endian, GOST R 34.10 as the reversal of the engine's s || r.
#include <openssl/dsa.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <array>

#include "platform/csp/asym_keys.h"
#include "platform/csp/hash_ops.h"
#include "platform/core/runtime/gost_engine.h"

namespace tessarin::csp {

namespace {

constexpr DWORD kSignFlags = CRYPT_NOHASHOID;

// The contexts of the last keys this thread signed with. A new context of an engine's key takes OpenSSL's
// process-wide engine lock when it is made and again when it is freed; a kept one is set up again for each
// signature (PrepareContext), so that it carries nothing from the last but its key, which it holds.
class RecentSignContexts {
 public:
  core::PkeyCtxPtr Take(EVP_PKEY* pkey) {
    for (core::PkeyCtxPtr& kept : kept_)
      if (kept && EVP_PKEY_CTX_get0_pkey(kept.get()) == pkey) return std::move(kept);
    return nullptr;
  }
  void Keep(core::PkeyCtxPtr ctx) {
    core::PkeyCtxPtr& slot = kept_[next_];
    next_ = (next_ + 1) % kept_.size();
    slot = std::move(ctx);
  }

 private:
  std::array<core::PkeyCtxPtr, 2> kept_;
  size_t next_ = 0;
};

RecentSignContexts& RecentSign() {
  thread_local RecentSignContexts recent;
  return recent;
}

// Prepares a sign or verify context for the key and the hash (a sign context kept from this thread's last
// signature with the key when there is one).
DWORD PrepareContext(EVP_PKEY* pkey, const Hash& hash, size_t digestLen, bool noHashOid, bool sign,
                     core::PkeyCtxPtr* out) {
  KeyKind kind = KindOf(pkey);
  if (hash.algid == CALG_HMAC) return static_cast<DWORD>(NTE_BAD_ALGID);
  if (IsGost(kind) && digestLen != (kind == KeyKind::Gost2012_512 ? 64u : 32u)) return static_cast<DWORD>(NTE_BAD_ALGID);
  core::PkeyCtxPtr ctx = sign ? RecentSign().Take(pkey) : nullptr;
  if (!ctx) ctx.reset(EVP_PKEY_CTX_new(pkey, nullptr));
  if (!ctx || (sign ? EVP_PKEY_sign_init(ctx.get()) : EVP_PKEY_verify_init(ctx.get())) <= 0)
    return static_cast<DWORD>(NTE_FAIL);
  // RSA signs PKCS#1 v1.5 (OpenSSL's default padding) with the DigestInfo of the hash unless CRYPT_NOHASHOID.
  if (kind == KeyKind::Rsa && !noHashOid && EVP_PKEY_CTX_set_signature_md(ctx.get(), hash.md) <= 0)
    return static_cast<DWORD>(NTE_BAD_ALGID);
  *out = std::move(ctx);
  return ERROR_SUCCESS;
}

// DSA: DER Dss-Sig-Value <-> r || s, each half `half` bytes little-endian.
bool DsaDerToCryptoApi(const std::vector<BYTE>& der, size_t half, std::vector<BYTE>* out) {
  const BYTE* p = der.data();
  DSA_SIG* sig = d2i_DSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  if (!sig) return false;
  const BIGNUM *r = nullptr, *s = nullptr;
  DSA_SIG_get0(sig, &r, &s);
  out->assign(2 * half, 0);
  bool ok = BN_bn2lebinpad(r, out->data(), static_cast<int>(half)) >= 0 &&
            BN_bn2lebinpad(s, out->data() + half, static_cast<int>(half)) >= 0;
  DSA_SIG_free(sig);
  return ok;
}

bool CryptoApiToDsaDer(const BYTE* sig, size_t len, std::vector<BYTE>* der) {
  size_t half = len / 2;
  DSA_SIG* s = DSA_SIG_new();
  BIGNUM* r = BN_lebin2bn(sig, static_cast<int>(half), nullptr);
  BIGNUM* sv = BN_lebin2bn(sig + half, static_cast<int>(half), nullptr);
  if (!s || !r || !sv || !DSA_SIG_set0(s, r, sv)) {
    BN_free(r);
    BN_free(sv);
    DSA_SIG_free(s);
    return false;
  }
  BYTE* out = nullptr;
  int n = i2d_DSA_SIG(s, &out);
  DSA_SIG_free(s);
  if (n <= 0) return false;
  der->assign(out, out + n);
  OPENSSL_free(out);
  return true;
}

BOOL SignHash(HCRYPTHASH hHash, DWORD dwKeySpec, DWORD dwFlags, BYTE* pbSignature,
              DWORD* pdwSigLen) {
  auto hash = LookupHash(hHash);
  if (!hash) return FALSE;
  if (dwFlags & ~kSignFlags) return Fail(NTE_BAD_FLAGS);
  if (!pdwSigLen) return Fail(ERROR_INVALID_PARAMETER);
  // Key spec 3 (both) is what a generated key pair is adopted with: its signature pair, else its exchange pair.
  if (dwKeySpec == 0 || dwKeySpec > (AT_KEYEXCHANGE | AT_SIGNATURE)) return Fail(NTE_BAD_KEY);
  StoredKeyPair pair;
  DWORD e = LoadKeyPair(*hash->provider, dwKeySpec == AT_KEYEXCHANGE ? AT_KEYEXCHANGE : AT_SIGNATURE, &pair);
  if (e == static_cast<DWORD>(NTE_NO_KEY) && dwKeySpec == (AT_KEYEXCHANGE | AT_SIGNATURE))
    e = LoadKeyPair(*hash->provider, AT_KEYEXCHANGE, &pair);
  if (e != ERROR_SUCCESS) return Fail(e);
  EVP_PKEY* pkey = pair.key.get();
  size_t size = SignatureSize(pkey);
  if (!pbSignature) return CopyOut(nullptr, size, nullptr, pdwSigLen);
  if (*pdwSigLen < size) {
    *pdwSigLen = static_cast<DWORD>(size);
    return Fail(ERROR_MORE_DATA);
  }
  std::lock_guard<std::mutex> lock(hash->mutex);
  const std::vector<BYTE>* digest = nullptr;
  if (DWORD e = HashValue(*hash, &digest); e != ERROR_SUCCESS) return Fail(e);
  core::PkeyCtxPtr ctx;
  if (DWORD e = PrepareContext(pkey, *hash, digest->size(), dwFlags & CRYPT_NOHASHOID, true, &ctx); e != ERROR_SUCCESS)
    return Fail(e);
  size_t len = 0;
  std::vector<BYTE> raw;
  bool ok = EVP_PKEY_sign(ctx.get(), nullptr, &len, digest->data(), digest->size()) > 0;
  if (ok) {
    raw.resize(len);
    ok = EVP_PKEY_sign(ctx.get(), raw.data(), &len, digest->data(), digest->size()) > 0;
    raw.resize(len);
  }
  platform::ClearOpenSslErrors();
  if (!ok) return Fail(NTE_FAIL);
  RecentSign().Keep(std::move(ctx));
  std::vector<BYTE> out;
  if (KindOf(pkey) == KeyKind::Dsa) {
    if (!DsaDerToCryptoApi(raw, size / 2, &out)) return Fail(NTE_FAIL);
  } else {
    out = std::move(raw);
    std::reverse(out.begin(), out.end());
  }
  return CopyOut(out.data(), out.size(), pbSignature, pdwSigLen);
}

BOOL VerifySignature(HCRYPTHASH hHash, const BYTE* pbSignature, DWORD dwSigLen, HCRYPTKEY hPubKey,
                     DWORD dwFlags) {
  auto hash = LookupHash(hHash);
  if (!hash) return FALSE;
  auto key = LookupKey(hPubKey);
  if (!key) return FALSE;
  if (dwFlags & ~kSignFlags) return Fail(NTE_BAD_FLAGS);
  if (dwSigLen && !pbSignature) return Fail(ERROR_INVALID_PARAMETER);
  if (key->IsSession()) return Fail(NTE_BAD_KEY);
  EVP_PKEY* pkey = key->pkey.get();
  // A signature of the wrong length does not verify.
  if (dwSigLen != SignatureSize(pkey)) return Fail(NTE_BAD_SIGNATURE);
  std::vector<BYTE> sig;
  if (KindOf(pkey) == KeyKind::Dsa) {
    if (!CryptoApiToDsaDer(pbSignature, dwSigLen, &sig)) return Fail(NTE_BAD_SIGNATURE);
  } else {
    sig.assign(pbSignature, pbSignature + dwSigLen);
    std::reverse(sig.begin(), sig.end());
  }
  std::lock_guard<std::mutex> lock(hash->mutex);
  const std::vector<BYTE>* digest = nullptr;
  if (DWORD e = HashValue(*hash, &digest); e != ERROR_SUCCESS) return Fail(e);
  core::PkeyCtxPtr ctx;
  if (DWORD e = PrepareContext(pkey, *hash, digest->size(), dwFlags & CRYPT_NOHASHOID, false, &ctx);
      e != ERROR_SUCCESS)
    return Fail(e);
  int result = EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), digest->data(), digest->size());
  platform::ClearOpenSslErrors();
  return result == 1 ? TRUE : Fail(NTE_BAD_SIGNATURE);
}

}  // namespace

}  // namespace tessarin::csp

using namespace tessarin::csp;

extern "C" BOOL WINAPI CryptSignHashW(HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR szDescription, DWORD dwFlags,
                                      BYTE* pbSignature, DWORD* pdwSigLen) {
  (void)szDescription;  // ignored, as on Windows
  return SignHash(hHash, dwKeySpec, dwFlags, pbSignature, pdwSigLen);
}

extern "C" BOOL WINAPI CryptSignHashA(HCRYPTHASH hHash, DWORD dwKeySpec, LPCSTR szDescription, DWORD dwFlags,
                                      BYTE* pbSignature, DWORD* pdwSigLen) {
  (void)szDescription;  // ignored, as on Windows
  return SignHash(hHash, dwKeySpec, dwFlags, pbSignature, pdwSigLen);
}

extern "C" BOOL WINAPI CryptVerifySignatureW(HCRYPTHASH hHash, const BYTE* pbSignature, DWORD dwSigLen,
                                             HCRYPTKEY hPubKey, LPCWSTR szDescription, DWORD dwFlags) {
  (void)szDescription;  // ignored, as on Windows
  return VerifySignature(hHash, pbSignature, dwSigLen, hPubKey, dwFlags);
}

extern "C" BOOL WINAPI CryptVerifySignatureA(HCRYPTHASH hHash, const BYTE* pbSignature, DWORD dwSigLen,
                                             HCRYPTKEY hPubKey, LPCSTR szDescription, DWORD dwFlags) {
  (void)szDescription;  // ignored, as on Windows
  return VerifySignature(hHash, pbSignature, dwSigLen, hPubKey, dwFlags);
}
