// Key handles: generation, the container's key pairs, duplication, destruction and key parameters.
#include <openssl/core_names.h>

#include <cstring>

#include "platform/csp/algorithms.h"
#include "platform/csp/asym_keys.h"
#include "platform/csp/csp_objects.h"
#include "platform/csp/session_keys.h"

namespace tessarin::csp {

// Maps HCRYPTKEY values to shared Key objects through one process-wide registry. CryptGenKey and
// CryptGetUserKey build a Key, a session key through NewSessionKey or a key pair through PairKey,
// and publish it with IssueKey. The other entry points resolve their handle back to the object.
// Parameter calls and duplication hold the key's own mutex, and the parameter calls then branch on
// IsSession() to a session or an asymmetric helper. Those helpers take no lock themselves, so they
// must be called with the mutex held.
KeyRegistry& KeyHandles() {
  // Never destroyed: the objects it holds own OpenSSL keys and digests (see never_destroyed.h).
  static core::NeverDestroyed<KeyRegistry> table;
  return *table;
}

// Sets the last error itself, so a caller only has to return FALSE on null. The returned reference
// keeps the key alive for the running call even if another thread destroys the handle meanwhile.
std::shared_ptr<Key> LookupKey(HCRYPTKEY h) {
  auto k = KeyHandles().Find(h);
  if (!k) SetLastError(static_cast<DWORD>(NTE_BAD_KEY));
  return k;
}

HCRYPTKEY IssueKey(std::shared_ptr<Key> key) { return KeyHandles().Issue(std::move(key)); }

namespace {

std::shared_ptr<Key> PairKey(std::shared_ptr<ProviderContext> provider, DWORD keySpec, StoredKeyPair pair) {
  auto key = std::make_shared<Key>();
  key->provider = std::move(provider);
  // Has to come before the move below, which leaves pair.key empty.
  key->algid = AsymAlgId(pair.key.get(), keySpec);
  key->pkey = std::move(pair.key);
  key->hasPrivate = true;
  key->keySpec = keySpec;
  key->exportable = pair.exportable;
  return key;
}

// Makes a key pair, saves it with the provider and only then issues a handle, so a failure at any
// step leaves the caller's handle at the 0 that CryptGenKey stored.
BOOL GenerateAsym(const std::shared_ptr<ProviderContext>& p, ALG_ID algid, DWORD flags, HCRYPTKEY* phKey) {
  DWORD keySpec = 0;
  KeyKind kind = KeyKind::Other;
  if (DWORD e = ResolveKeyRequest(p->info->family, p->type, algid, &keySpec, &kind); e != ERROR_SUCCESS)
    return Fail(e);
  core::PkeyPtr pkey;
  // The upper 16 bits of the flags carry the requested key length: 0x08000001 asks for 0x0800 =
  // 2048 bits, with the low bit marking the key exportable.
  if (DWORD e = GenerateKeyPair(kind, keySpec, flags >> 16, &pkey); e != ERROR_SUCCESS) return Fail(e);
  bool exportable = (flags & CRYPT_EXPORTABLE) != 0;
  // SaveKeyPair receives a plain pointer, so pkey still owns the key afterwards and can be moved
  // into the new Key.
  if (DWORD e = SaveKeyPair(*p, keySpec, pkey.get(), exportable); e != ERROR_SUCCESS) return Fail(e);
  *phKey = IssueKey(PairKey(p, keySpec, StoredKeyPair{std::move(pkey), exportable}));
  return TRUE;
}

BOOL GetDwordParam(DWORD value, BYTE* pbData, DWORD* pdwDataLen) {
  return CopyOut(&value, sizeof value, pbData, pdwDataLen);
}

BOOL GetAsymParam(Key& key, DWORD param, BYTE* pbData, DWORD* pdwDataLen) {
  switch (param) {
    case KP_ALGID: return GetDwordParam(key.algid, pbData, pdwDataLen);
    case KP_KEYLEN:
    case KP_BLOCKLEN:
      // The key length is reported for each kind of key, but the block length only for RSA, where
      // it equals the key length. A 2048-bit RSA key gives 2048 for both; a 1024-bit DSA key gives
      // 1024 and 0.
      return GetDwordParam(param == KP_BLOCKLEN && KindOf(key.pkey.get()) != KeyKind::Rsa ? 0
                                                                                        : AsymKeyBits(key.pkey.get()),
                           pbData, pdwDataLen);
    // The export bit is computed from key.exportable and not kept in key.permissions, which the
    // setter strips of it.
    case KP_PERMISSIONS: return GetDwordParam(key.permissions | (key.exportable ? CRYPT_EXPORT : 0), pbData, pdwDataLen);
    case KP_P:
    case KP_Q:
    case KP_G: {
      if (KindOf(key.pkey.get()) != KeyKind::Dsa) return Fail(NTE_BAD_TYPE);
      const char* name = param == KP_P ? OSSL_PKEY_PARAM_FFC_P : param == KP_Q ? OSSL_PKEY_PARAM_FFC_Q : OSSL_PKEY_PARAM_FFC_G;
      BIGNUM* bn = nullptr;
      // With bn null on entry, OpenSSL allocates the number and the caller must free it, which is
      // why it goes straight into an owning pointer.
      if (!EVP_PKEY_get_bn_param(key.pkey.get(), name, &bn)) return Fail(NTE_FAIL);
      core::BnPtr owned(bn);
      // CryptoAPI exchanges big numbers in little-endian order. The length is the value's own byte
      // count, so a value with leading zero bytes comes out shorter than the nominal parameter
      // size.
      std::vector<BYTE> le(static_cast<size_t>(BN_num_bytes(bn)));
      BN_bn2lebinpad(bn, le.data(), static_cast<int>(le.size()));
      return CopyOut(le.data(), le.size(), pbData, pdwDataLen);
    }
    default: return Fail(NTE_BAD_TYPE);
  }
}

BOOL GetSessionParam(Key& key, DWORD param, BYTE* pbData, DWORD* pdwDataLen) {
  switch (param) {
    case KP_ALGID: return GetDwordParam(key.algid, pbData, pdwDataLen);
    case KP_KEYLEN: {
      // 3DES and DES report their key lengths with the parity bits, as Windows does.
      return GetDwordParam(static_cast<DWORD>(key.secret.size() * 8), pbData, pdwDataLen);
    }
    // BlockBytes counts bytes and the parameter is in bits: an 8-byte block is reported as 64.
    case KP_BLOCKLEN: return GetDwordParam(BlockBytes(key) * 8, pbData, pdwDataLen);
    case KP_IV: return CopyOut(key.iv.data(), key.iv.size(), pbData, pdwDataLen);
    case KP_MODE: return GetDwordParam(key.mode, pbData, pdwDataLen);
    case KP_PADDING: return GetDwordParam(key.padding, pbData, pdwDataLen);
    case KP_MODE_BITS: return GetDwordParam(key.mode == CRYPT_MODE_CBC ? 0 : 8, pbData, pdwDataLen);
    case KP_PERMISSIONS: return GetDwordParam(key.permissions | (key.exportable ? CRYPT_EXPORT : 0), pbData, pdwDataLen);
    case KP_EFFECTIVE_KEYLEN:
      if (key.algid != CALG_RC2) return Fail(NTE_BAD_TYPE);
      return GetDwordParam(key.effectiveBits, pbData, pdwDataLen);
    case KP_CIPHEROID:
      if (key.algid != CALG_G28147) return Fail(NTE_BAD_TYPE);
      // The size plus one includes the terminating NUL that c_str() supplies.
      return CopyOut(key.sbox.c_str(), key.sbox.size() + 1, pbData, pdwDataLen);
    default: return Fail(NTE_BAD_TYPE);
  }
}

// Copies the bytes because a BYTE pointer from the caller need not be aligned for a DWORD.
// CryptSetKeyParam passes no length, so the caller must supply at least four readable bytes.
DWORD ReadDword(const BYTE* pbData) {
  DWORD v;
  std::memcpy(&v, pbData, sizeof v);
  return v;
}

// Changes one parameter of a session key. Values are checked before they are assigned, so a
// rejected call leaves the key as it was.
BOOL SetSessionParam(Key& key, DWORD param, const BYTE* pbData) {
  bool gost = key.algid == CALG_G28147;
  switch (param) {
    case KP_IV:
      // No length comes with the IV: exactly one cipher block is read. Emptying the chain here and
      // on a mode change keeps state from the old setting out of the next operation.
      key.iv.assign(pbData, pbData + BlockBytes(key));
      key.chain.clear();
      return TRUE;
    case KP_MODE: {
      DWORD mode = ReadDword(pbData);
      // CBC is accepted for each cipher, ECB for all but CALG_G28147.
      if (mode != CRYPT_MODE_CBC && (gost || mode != CRYPT_MODE_ECB)) return Fail(NTE_BAD_DATA);
      key.mode = mode;
      key.chain.clear();
      return TRUE;
    }
    case KP_PADDING: {
      DWORD padding = ReadDword(pbData);
      // PKCS5 padding is open to each cipher; the other two schemes only to CALG_G28147.
      bool ok = padding == PKCS5_PADDING || (gost && (padding == ISO10126_PADDING || padding == ANSI_X923_PADDING));
      if (!ok) return Fail(NTE_BAD_DATA);
      key.padding = padding;
      return TRUE;
    }
    case KP_PERMISSIONS: key.permissions = ReadDword(pbData) & ~CRYPT_EXPORT; return TRUE;
    case KP_EFFECTIVE_KEYLEN: {
      DWORD bits = ReadDword(pbData);
      if (key.algid != CALG_RC2) return Fail(NTE_BAD_TYPE);
      if (bits < 1 || bits > 1024) return Fail(NTE_BAD_DATA);
      key.effectiveBits = bits;
      return TRUE;
    }
    case KP_CIPHEROID: {
      if (!gost) return Fail(NTE_BAD_TYPE);
      // Reads at most 64 characters, so an unterminated buffer cannot run the scan on; longer text
      // is cut and must still pass IsGostSbox.
      std::string oid(reinterpret_cast<const char*>(pbData), strnlen(reinterpret_cast<const char*>(pbData), 64));
      if (!IsGostSbox(oid)) return Fail(NTE_BAD_DATA);
      key.sbox = oid;
      return TRUE;
    }
    default: return Fail(NTE_BAD_TYPE);
  }
}

BOOL SetAsymParam(Key& key, DWORD param, const BYTE* pbData) {
  switch (param) {
    case KP_OAEP_PARAMS: {
      if (KindOf(key.pkey.get()) != KeyKind::Rsa) return Fail(NTE_BAD_TYPE);
      const auto* blob = reinterpret_cast<const CRYPT_DATA_BLOB*>(pbData);
      // A null data pointer is accepted when the length is 0, which clears the label. Otherwise
      // the bytes are copied into the key, so the caller may free the blob after the call.
      if (blob->cbData && !blob->pbData) return Fail(ERROR_INVALID_PARAMETER);
      key.oaepLabel.assign(blob->pbData, blob->pbData + blob->cbData);
      return TRUE;
    }
    case KP_PERMISSIONS: key.permissions = ReadDword(pbData) & ~CRYPT_EXPORT; return TRUE;
    default: return Fail(NTE_BAD_TYPE);
  }
}

}  // namespace

}  // namespace tessarin::csp

using namespace tessarin::csp;

extern "C" BOOL WINAPI CryptGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey) {
  auto p = LookupProvider(hProv);
  if (!p) return FALSE;
  if (!phKey) return Fail(ERROR_INVALID_PARAMETER);
  *phKey = 0;
  // Cipher algorithms become session keys. Any other value, the AT_* key specs included, goes to
  // GenerateAsym, where ResolveKeyRequest accepts or refuses it.
  if (FindCipher(Algid)) {
    if (!ProviderHasAlg(*p->info, Algid)) return Fail(NTE_BAD_ALGID);
    std::shared_ptr<Key> key;
    if (DWORD e = NewSessionKey(p, Algid, nullptr, dwFlags >> 16, &key); e != ERROR_SUCCESS) return Fail(e);
    key->exportable = (dwFlags & CRYPT_EXPORTABLE) != 0;
    *phKey = IssueKey(std::move(key));
    return TRUE;
  }
  return GenerateAsym(p, Algid, dwFlags, phKey);
}

extern "C" BOOL WINAPI CryptDestroyKey(HCRYPTKEY hKey) {
  // The session key's bytes are wiped when the last reference (a running operation may hold one) goes.
  return KeyHandles().Release(hKey) ? TRUE : Fail(NTE_BAD_KEY);
}

extern "C" BOOL WINAPI CryptDuplicateKey(HCRYPTKEY hKey, DWORD* pdwReserved, DWORD dwFlags, HCRYPTKEY* phKey) {
  auto key = LookupKey(hKey);
  if (!key) return FALSE;
  if (pdwReserved || dwFlags) return Fail(NTE_BAD_FLAGS);
  if (!phKey) return Fail(ERROR_INVALID_PARAMETER);
  // Held during the copy so that a concurrent CryptSetKeyParam cannot change the IV, mode or chain
  // halfway through.
  std::lock_guard<std::mutex> lock(key->mutex);
  *phKey = IssueKey(CopyKey(*key));
  return TRUE;
}

extern "C" BOOL WINAPI CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey) {
  auto p = LookupProvider(hProv);
  if (!p) return FALSE;
  if (!phUserKey) return Fail(ERROR_INVALID_PARAMETER);
  *phUserKey = 0;
  if (dwKeySpec != AT_KEYEXCHANGE && dwKeySpec != AT_SIGNATURE) return Fail(NTE_BAD_KEY);
  StoredKeyPair pair;
  // Each call wraps the stored pair in a new Key, so permissions or an OAEP label set through one
  // handle do not appear on another handle to the same pair.
  if (DWORD e = LoadKeyPair(*p, dwKeySpec, &pair); e != ERROR_SUCCESS) return Fail(e);
  *phUserKey = IssueKey(PairKey(p, dwKeySpec, std::move(pair)));
  return TRUE;
}

extern "C" BOOL WINAPI CryptGetKeyParam(HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                                        DWORD dwFlags) {
  auto key = LookupKey(hKey);
  if (!key) return FALSE;
  if (dwFlags) return Fail(NTE_BAD_FLAGS);
  if (!pdwDataLen) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> lock(key->mutex);
  return key->IsSession() ? GetSessionParam(*key, dwParam, pbData, pdwDataLen)
                          : GetAsymParam(*key, dwParam, pbData, pdwDataLen);
}

extern "C" BOOL WINAPI CryptSetKeyParam(HCRYPTKEY hKey, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
  auto key = LookupKey(hKey);
  if (!key) return FALSE;
  (void)dwFlags;
  // Covers each parameter, since all the setters read through pbData.
  if (!pbData) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> lock(key->mutex);
  return key->IsSession() ? SetSessionParam(*key, dwParam, pbData) : SetAsymParam(*key, dwParam, pbData);
}
