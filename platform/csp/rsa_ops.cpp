// RSA encryption, decryption and the raw private operation.
#include "platform/csp/rsa_ops.h"

#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>

#include "platform/core/runtime/gost_engine.h"

namespace tessarin::csp {

namespace {

// Wraps OpenSSL's RSA for CryptoAPI's reversed byte order: encryption reverses its result,
// decryption reverses its input before OpenSSL sees it. SetPadding serves both directions, so they
// agree on PKCS#1 v1.5 or on OAEP with SHA-1 and the caller's label. Decryption either lets
// OpenSSL strip the padding or hands the block to RsaRawPrivate, whose big-endian result still
// carries its padding and is in the form Pkcs1Type2Unpad takes.
bool SetPadding(EVP_PKEY_CTX* ctx, bool oaep, const std::vector<BYTE>& label, int rawPadding) {
  if (!oaep) return EVP_PKEY_CTX_set_rsa_padding(ctx, rawPadding) > 0;
  if (EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1()) <= 0 || EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha1()) <= 0)
    return false;
  if (label.empty()) return true;
  // The set0 call gives the label to the context, which later frees it with OPENSSL_free, so it
  // gets a heap copy. The copy is still ours to free only when that call fails.
  void* copy = OPENSSL_memdup(label.data(), label.size());
  if (!copy) return false;
  if (EVP_PKEY_CTX_set0_rsa_oaep_label(ctx, copy, static_cast<int>(label.size())) <= 0) {
    OPENSSL_free(copy);
    return false;
  }
  return true;
}

}  // namespace

DWORD RsaEncrypt(EVP_PKEY* key, bool oaep, const std::vector<BYTE>& label, const BYTE* in, size_t len,
                 std::vector<BYTE>* outLe) {
  core::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  size_t outLen = 0;
  bool ok = ctx && EVP_PKEY_encrypt_init(ctx.get()) > 0 && SetPadding(ctx.get(), oaep, label, RSA_PKCS1_PADDING) &&
            EVP_PKEY_encrypt(ctx.get(), nullptr, &outLen, in, len) > 0;
  if (ok) {
    outLe->resize(outLen);
    ok = EVP_PKEY_encrypt(ctx.get(), outLe->data(), &outLen, in, len) > 0;
  }
  platform::ClearOpenSslErrors();
  if (!ok) return static_cast<DWORD>(NTE_BAD_LEN);
  // The sizing call may give an upper bound; trimming to the written length must come before the
  // reversal, or slack bytes would end up in front.
  outLe->resize(outLen);
  std::reverse(outLe->begin(), outLe->end());
  return ERROR_SUCCESS;
}

DWORD RsaDecrypt(EVP_PKEY* key, bool oaep, bool noPaddingCheck, const std::vector<BYTE>& label, const BYTE* inLe,
                 size_t len, SecretBytes* plain) {
  if (len != static_cast<size_t>(EVP_PKEY_get_size(key))) return static_cast<DWORD>(NTE_BAD_DATA);
  std::vector<BYTE> be(inLe, inLe + len);
  std::reverse(be.begin(), be.end());
  if (noPaddingCheck) return RsaRawPrivate(key, be.data(), be.size(), plain);
  core::PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  SecretBytes out(len);
  size_t outLen = len;
  bool ok = ctx && EVP_PKEY_decrypt_init(ctx.get()) > 0 && SetPadding(ctx.get(), oaep, label, RSA_PKCS1_PADDING) &&
            EVP_PKEY_decrypt(ctx.get(), out.data(), &outLen, be.data(), be.size()) > 0;
  platform::ClearOpenSslErrors();
  if (!ok) return static_cast<DWORD>(NTE_BAD_DATA);
  *plain = SecretBytes(out.data(), outLen);
  return ERROR_SUCCESS;
}

// Works from n and d alone, so the primes and CRT values of the key play no part in the result.
DWORD RsaRawPrivate(EVP_PKEY* key, const BYTE* inBe, size_t len, SecretBytes* outBe) {
  BIGNUM *n = nullptr, *d = nullptr;
  if (!EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) || !EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_D, &d)) {
    // Only n can have been fetched at this point, and BN_free accepts null.
    BN_free(n);
    platform::ClearOpenSslErrors();
    return static_cast<DWORD>(NTE_BAD_KEY);
  }
  core::BnPtr nOwned(n), dOwned(d);
  size_t size = static_cast<size_t>(BN_num_bytes(n));
  if (len != size) return static_cast<DWORD>(NTE_BAD_DATA);
  core::BnPtr c(BN_bin2bn(inBe, static_cast<int>(len), nullptr)), m(BN_new());
  BN_CTX* bnctx = BN_CTX_new();
  // Must be set before the exponentiation, as it makes OpenSSL take its constant-time path for the
  // private exponent.
  BN_set_flags(d, BN_FLG_CONSTTIME);
  bool ok = c && m && bnctx && BN_cmp(c.get(), n) < 0 && BN_mod_exp(m.get(), c.get(), d, n, bnctx) == 1;
  BN_CTX_free(bnctx);
  if (!ok) return static_cast<DWORD>(NTE_BAD_DATA);
  *outBe = SecretBytes(size);
  // Pads with leading zeros to the modulus length. A PKCS#1 block starts with a zero byte, which a
  // plain conversion would drop and Pkcs1Type2Unpad requires.
  BN_bn2binpad(m.get(), outBe->data(), static_cast<int>(size));
  return ERROR_SUCCESS;
}

bool Pkcs1Type2Unpad(const SecretBytes& block, SecretBytes* message) {
  const BYTE* b = block.data();
  size_t n = block.size();
  if (n < 11 || b[0] != 0 || b[1] != 2) return false;
  size_t i = 2;
  while (i < n && b[i] != 0) ++i;
  // Needs a zero separator after at least eight nonzero padding bytes at indexes 2 to 9. With the
  // separator at index 10 of an 11-byte block, the message is empty and still accepted.
  if (i == n || i < 10) return false;
  *message = SecretBytes(b + i + 1, n - i - 1);
  return true;
}

}  // namespace tessarin::csp
