// CryptDeriveKey: a session key from a hash value, as CryptoAPI derives it.
#include <cstring>

#include "platform/csp/algorithms.h"
#include "platform/csp/hash_ops.h"
#include "platform/csp/session_keys.h"

namespace tessarin::csp {

namespace {

// The 2 * block-size extension of a short hash value: H(ipad ^ value) || H(opad ^ value).
bool ExtendValue(const EVP_MD* md, const std::vector<BYTE>& value, SecretBytes* out) {
  // Both pads are 64 bytes whichever digest is used. Positions past the end of the value keep the
  // plain pad byte.
  BYTE inner[64], outer[64];
  std::memset(inner, 0x36, sizeof inner);
  std::memset(outer, 0x5C, sizeof outer);
  for (size_t i = 0; i < value.size() && i < 64; ++i) {
    inner[i] ^= value[i];
    outer[i] ^= value[i];
  }
  BYTE a[EVP_MAX_MD_SIZE], b[EVP_MAX_MD_SIZE];
  unsigned int la = 0, lb = 0;
  bool ok = EVP_Digest(inner, sizeof inner, a, &la, md, nullptr) == 1 &&
            EVP_Digest(outer, sizeof outer, b, &lb, md, nullptr) == 1;
  if (ok) {
    // The result is twice the digest length: a 20-byte SHA-1 value grows to 40 bytes, enough for a
    // 32-byte AES-256 key.
    SecretBytes joined(la + lb);
    std::memcpy(joined.data(), a, la);
    std::memcpy(joined.data() + la, b, lb);
    *out = joined;
  }
  OPENSSL_cleanse(a, sizeof a);
  OPENSSL_cleanse(b, sizeof b);
  return ok;
}

}  // namespace

}  // namespace tessarin::csp

using namespace tessarin::csp;

// Takes the hash's value, extends it where the algorithm or the length calls for it, and uses the
// leading bytes as the key. *phKey is zeroed early, so later failures leave no stale handle in it.
extern "C" BOOL WINAPI CryptDeriveKey(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTHASH hBaseData, DWORD dwFlags,
                                      HCRYPTKEY* phKey) {
  auto p = LookupProvider(hProv);
  if (!p) return FALSE;
  auto hash = LookupHash(hBaseData);
  if (!hash) return FALSE;
  if (!phKey) return Fail(ERROR_INVALID_PARAMETER);
  *phKey = 0;
  const CipherInfo* cipher = FindCipher(Algid);
  if (!cipher || !ProviderHasAlg(*p->info, Algid)) return Fail(NTE_BAD_ALGID);
  // The upper 16 bits of dwFlags give the key length in bits: 0x00800000 asks for 128 bits, or 16
  // bytes. Zero means the cipher's own length.
  size_t wanted = (dwFlags >> 16) ? (dwFlags >> 16) / 8 : cipher->keyBytes;
  // RC2 keys vary in length, so they skip this check. The DES family may also be asked for by its
  // length without parity bits: 168, 112 or 56.
  if (Algid != CALG_RC2 && wanted != cipher->keyBytes && !(Algid == CALG_3DES && (dwFlags >> 16) == 168) &&
      !(Algid == CALG_3DES_112 && (dwFlags >> 16) == 112) && !(Algid == CALG_DES && (dwFlags >> 16) == 56))
    return Fail(NTE_BAD_FLAGS);
  // DES keys are stored with their parity bits, so 168 bits, which came out as 21 bytes above,
  // turn back into the cipher's full length.
  if (Algid == CALG_3DES || Algid == CALG_3DES_112 || Algid == CALG_DES) wanted = cipher->keyBytes;
  SecretBytes material;
  {
    // value points into the hash object, so its bytes are copied to material before the lock is
    // released.
    std::lock_guard<std::mutex> lock(hash->mutex);
    const std::vector<BYTE>* value = nullptr;
    if (DWORD e = HashValue(*hash, &value); e != ERROR_SUCCESS) return Fail(e);
    bool sha2 = hash->algid == CALG_SHA_256 || hash->algid == CALG_SHA_384 || hash->algid == CALG_SHA_512;
    bool aesOr3des = Algid == CALG_3DES || Algid == CALG_3DES_112 || (Algid >= CALG_AES_128 && Algid <= CALG_AES);
    // AES and 3DES keys from a hash outside SHA-2 are extended even when the value is long enough:
    // AES-128 needs 16 bytes, yet a 20-byte SHA-1 value is still extended. A SHA-256 value serves
    // AES-256 directly.
    if ((aesOr3des && !sha2) || value->size() < wanted) {
      if (!hash->md || !ExtendValue(hash->md, *value, &material)) return Fail(NTE_BAD_HASH);
    } else {
      material = SecretBytes(value->data(), value->size());
    }
  }
  // Even an extended value can be too short for a long RC2 key, and an RC2 length below 8 bits
  // rounds down to zero bytes.
  if (material.size() < wanted || wanted == 0) return Fail(NTE_BAD_LEN);
  SecretBytes secret(material.data(), wanted);
  std::shared_ptr<Key> key;
  if (DWORD e = NewSessionKey(p, Algid, &secret, 0, &key); e != ERROR_SUCCESS) return Fail(e);
  key->exportable = (dwFlags & CRYPT_EXPORTABLE) != 0;
  *phKey = IssueKey(std::move(key));
  return TRUE;
}
