// Hash and HMAC objects. GOST R 34.11-94 of the empty message is answered from the digest table: the engine's value
// for it is wrong.
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <utility>

#include "platform/core/digests.h"
#include "platform/core/runtime/gost_engine.h"
#include "platform/csp/algorithms.h"
#include "platform/csp/hash_ops.h"

namespace tessarin::csp {

HashRegistry& HashHandles() {
  // Never destroyed: the objects it holds own OpenSSL keys and digests (see never_destroyed.h).
  static core::NeverDestroyed<HashRegistry> table;
  return *table;
}

std::shared_ptr<Hash> LookupHash(HCRYPTHASH h) {
  auto hash = HashHandles().Find(h);
  if (!hash) SetLastError(static_cast<DWORD>(NTE_BAD_HASH));
  return hash;
}

namespace {

// The digest table's value of the empty message where the engine's own is wrong; empty for the other digests.
std::span<const uint8_t> EmptyMessageValue(ALG_ID algid) {
  const core::DigestAlgorithm* digest = core::FindDigestByAlgId(algid);
  return digest ? digest->emptyMessage : std::span<const uint8_t>();
}

// Starts the HMAC once its hash is known.
DWORD StartHmac(Hash& hash) {
  if (hash.hmac) return ERROR_SUCCESS;
  if (!hash.md) return static_cast<DWORD>(NTE_BAD_HASH_STATE);
  hash.hmac = HMAC_CTX_new();
  bool ok = hash.hmac && HMAC_Init_ex(hash.hmac, hash.hmacKey.data(), static_cast<int>(hash.hmacKey.size()),
                                      hash.md, nullptr) == 1;
  platform::ClearOpenSslErrors();
  return ok ? ERROR_SUCCESS : static_cast<DWORD>(NTE_FAIL);
}

// Digest contexts of finished hashes, kept per thread for the next hash of the same digest. A new context of an
// engine's digest takes OpenSSL's process-wide engine lock when it starts and again when it is freed; a context
// started again for the digest it had skips both, so threads hashing together do not queue on that lock.
class SpareDigestContexts {
 public:
  // A context of md, started afresh; nullptr when none is kept.
  core::MdCtxPtr Take(const EVP_MD* md) {
    for (Spare& spare : spares_)
      if (spare.ctx && spare.md == md) return std::move(spare.ctx);
    return nullptr;
  }
  // Starts the context again (which also clears what it last hashed) and keeps it, or frees it when every place
  // is taken or it does not start.
  void Keep(const EVP_MD* md, core::MdCtxPtr ctx) {
    if (EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
      platform::ClearOpenSslErrors();
      return;
    }
    for (Spare& spare : spares_)
      if (!spare.ctx) {
        spare = Spare{md, std::move(ctx)};
        return;
      }
  }

 private:
  struct Spare {
    const EVP_MD* md = nullptr;
    core::MdCtxPtr ctx;
  };
  std::array<Spare, 4> spares_;
};

SpareDigestContexts& Spares() {
  thread_local SpareDigestContexts spares;
  return spares;
}

// Makes the digest context at the first data: a hash whose value is set through HP_HASHVAL never needs one.
DWORD StartDigest(Hash& hash) {
  if (hash.ctx) return ERROR_SUCCESS;
  if ((hash.ctx = Spares().Take(hash.md))) return ERROR_SUCCESS;
  core::MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), hash.md, nullptr) != 1) {
    platform::ClearOpenSslErrors();
    return static_cast<DWORD>(NTE_FAIL);
  }
  hash.ctx = std::move(ctx);
  return ERROR_SUCCESS;
}

}  // namespace

Hash::~Hash() {
  HMAC_CTX_free(hmac);
  if (ctx && md) Spares().Keep(md, std::move(ctx));
}

size_t HashSize(const Hash& hash) {
  if (hash.value) return hash.value->size();
  return hash.md ? static_cast<size_t>(EVP_MD_get_size(hash.md)) : 0;
}

DWORD HashUpdate(Hash& hash, const BYTE* data, size_t len) {
  if (hash.value) return static_cast<DWORD>(NTE_BAD_HASH_STATE);
  if (len == 0) return ERROR_SUCCESS;
  bool ok;
  if (hash.algid == CALG_HMAC) {
    if (DWORD e = StartHmac(hash); e != ERROR_SUCCESS) return e;
    ok = HMAC_Update(hash.hmac, data, len) == 1;
  } else {
    if (DWORD e = StartDigest(hash); e != ERROR_SUCCESS) return e;
    ok = EVP_DigestUpdate(hash.ctx.get(), data, len) == 1;
  }
  hash.hashed += len;
  return ok ? ERROR_SUCCESS : static_cast<DWORD>(NTE_FAIL);
}

DWORD HashValue(Hash& hash, const std::vector<BYTE>** value) {
  if (!hash.value) {
    std::vector<BYTE> out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    bool ok;
    if (hash.algid == CALG_HMAC) {
      if (DWORD e = StartHmac(hash); e != ERROR_SUCCESS) return e;
      ok = HMAC_Final(hash.hmac, out.data(), &len) == 1;
    } else if (const auto empty = EmptyMessageValue(hash.algid); hash.hashed == 0 && !empty.empty()) {
      std::copy(empty.begin(), empty.end(), out.begin());
      len = static_cast<unsigned int>(empty.size());
      ok = true;
    } else {
      ok = StartDigest(hash) == ERROR_SUCCESS && EVP_DigestFinal_ex(hash.ctx.get(), out.data(), &len) == 1;
    }
    platform::ClearOpenSslErrors();
    if (!ok) return static_cast<DWORD>(NTE_FAIL);
    out.resize(len);
    hash.value = std::move(out);
  }
  *value = &*hash.value;
  return ERROR_SUCCESS;
}

}  // namespace tessarin::csp

using namespace tessarin::csp;

extern "C" BOOL WINAPI CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags,
                                       HCRYPTHASH* phHash) {
  auto p = LookupProvider(hProv);
  if (!p) return FALSE;
  if (!phHash) return Fail(ERROR_INVALID_PARAMETER);
  *phHash = 0;
  if (dwFlags) return Fail(NTE_BAD_FLAGS);
  if (!ProviderHasAlg(*p->info, Algid) || !IsHashAlg(Algid)) return Fail(NTE_BAD_ALGID);
  auto hash = std::make_shared<Hash>();
  hash->provider = p;
  hash->algid = Algid;
  if (Algid == CALG_HMAC) {
    auto key = LookupKey(hKey);
    if (!key) return FALSE;
    std::lock_guard<std::mutex> lock(key->mutex);
    if (!key->IsSession()) return Fail(NTE_BAD_KEY);
    hash->hmacKey = key->secret;
  } else {
    if (hKey) return Fail(NTE_BAD_KEY);
    hash->md = DigestOf(Algid);
    if (!hash->md) return Fail(NTE_BAD_ALGID);
  }
  *phHash = HashHandles().Issue(std::move(hash));
  return TRUE;
}

extern "C" BOOL WINAPI CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags) {
  auto hash = LookupHash(hHash);
  if (!hash) return FALSE;
  if (dwFlags) return Fail(NTE_BAD_FLAGS);
  if (dwDataLen && !pbData) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> lock(hash->mutex);
  DWORD e = HashUpdate(*hash, pbData, dwDataLen);
  return e == ERROR_SUCCESS ? TRUE : Fail(e);
}

extern "C" BOOL WINAPI CryptHashSessionKey(HCRYPTHASH hHash, HCRYPTKEY hKey, DWORD dwFlags) {
  constexpr DWORD kLittleEndian = 1;  // CRYPT_LITTLE_ENDIAN: the key bytes as they are
  auto hash = LookupHash(hHash);
  if (!hash) return FALSE;
  auto key = LookupKey(hKey);
  if (!key) return FALSE;
  if (dwFlags & ~kLittleEndian) return Fail(NTE_BAD_FLAGS);
  SecretBytes bytes;
  {
    std::lock_guard<std::mutex> lock(key->mutex);
    if (!key->IsSession()) return Fail(NTE_BAD_KEY);
    bytes = key->secret;
  }
  if (!(dwFlags & kLittleEndian)) std::reverse(bytes.data(), bytes.data() + bytes.size());
  std::lock_guard<std::mutex> lock(hash->mutex);
  DWORD e = HashUpdate(*hash, bytes.data(), bytes.size());
  return e == ERROR_SUCCESS ? TRUE : Fail(e);
}

extern "C" BOOL WINAPI CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                                         DWORD dwFlags) {
  auto hash = LookupHash(hHash);
  if (!hash) return FALSE;
  if (dwFlags) return Fail(NTE_BAD_FLAGS);
  if (!pdwDataLen) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> lock(hash->mutex);
  switch (dwParam) {
    case HP_ALGID: {
      DWORD v = hash->algid;
      return CopyOut(&v, sizeof v, pbData, pdwDataLen);
    }
    case HP_HASHSIZE: {
      DWORD v = static_cast<DWORD>(HashSize(*hash));
      if (v == 0) return Fail(NTE_BAD_HASH_STATE);
      return CopyOut(&v, sizeof v, pbData, pdwDataLen);
    }
    case HP_HASHVAL: {
      if (!pbData) {
        size_t size = HashSize(*hash);
        if (size == 0) return Fail(NTE_BAD_HASH_STATE);
        return CopyOut(nullptr, size, nullptr, pdwDataLen);
      }
      const std::vector<BYTE>* value = nullptr;
      if (DWORD e = HashValue(*hash, &value); e != ERROR_SUCCESS) return Fail(e);
      return CopyOut(value->data(), value->size(), pbData, pdwDataLen);
    }
    default: return Fail(NTE_BAD_TYPE);
  }
}

extern "C" BOOL WINAPI CryptSetHashParam(HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
  auto hash = LookupHash(hHash);
  if (!hash) return FALSE;
  if (dwFlags) return Fail(NTE_BAD_FLAGS);
  if (!pbData) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> lock(hash->mutex);
  switch (dwParam) {
    case HP_HMAC_INFO: {
      if (hash->algid != CALG_HMAC || hash->hmac) return Fail(NTE_BAD_HASH_STATE);
      const auto* info = reinterpret_cast<const HMAC_INFO*>(pbData);
      // Only the standard inner and outer pads (RFC 2104) are offered.
      if (info->cbInnerString || info->cbOuterString) return Fail(NTE_BAD_DATA);
      if (info->HashAlgid == CALG_HMAC || !ProviderHasAlg(*hash->provider->info, info->HashAlgid))
        return Fail(NTE_BAD_ALGID);
      hash->md = DigestOf(info->HashAlgid);
      return hash->md ? TRUE : Fail(NTE_BAD_ALGID);
    }
    case HP_HASHVAL: {
      // Sets the value to sign, in place of hashing data.
      size_t size = HashSize(*hash);
      if (size == 0 || hash->algid == CALG_HMAC) return Fail(NTE_BAD_HASH_STATE);
      hash->value = std::vector<BYTE>(pbData, pbData + size);
      return TRUE;
    }
    default: return Fail(NTE_BAD_TYPE);
  }
}

extern "C" BOOL WINAPI CryptDuplicateHash(HCRYPTHASH hHash, DWORD* pdwReserved, DWORD dwFlags, HCRYPTHASH* phHash) {
  auto hash = LookupHash(hHash);
  if (!hash) return FALSE;
  if (pdwReserved || dwFlags) return Fail(NTE_BAD_FLAGS);
  if (!phHash) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> lock(hash->mutex);
  auto copy = std::make_shared<Hash>();
  copy->provider = hash->provider;
  copy->algid = hash->algid;
  copy->md = hash->md;
  copy->hmacKey = hash->hmacKey;
  copy->hashed = hash->hashed;
  copy->value = hash->value;
  bool ok = true;
  if (hash->ctx) {
    copy->ctx.reset(EVP_MD_CTX_new());
    ok = copy->ctx && EVP_MD_CTX_copy_ex(copy->ctx.get(), hash->ctx.get()) == 1;
  }
  if (ok && hash->hmac) {
    copy->hmac = HMAC_CTX_new();
    ok = copy->hmac && HMAC_CTX_copy(copy->hmac, hash->hmac) == 1;
  }
  if (!ok) return Fail(NTE_FAIL);
  *phHash = HashHandles().Issue(std::move(copy));
  return TRUE;
}

extern "C" BOOL WINAPI CryptDestroyHash(HCRYPTHASH hHash) {
  return HashHandles().Release(hHash) ? TRUE : Fail(NTE_BAD_HASH);
}
