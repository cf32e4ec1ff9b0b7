// Session keys and their block cipher operations.
#include "platform/csp/session_keys.h"

#include <openssl/evp.h>

#include <cstring>

#include "platform/csp/algorithms.h"
#include "platform/core/runtime/gost_engine.h"

namespace tessarin::csp {

namespace {

// Creates symmetric keys and runs data through them in place with OpenSSL. SessionEncrypt and
// SessionDecrypt add and strip the padding themselves and pass whole blocks to RunBlocks, which
// builds a new cipher context on each call. What links the calls of one message is therefore the
// key's chain, the last cipher text block in CBC, which is empty at the start of a message and
// cleared by the final call. Calls on one key must be serialized and made in message order.
constexpr size_t kMaxRc2KeyBytes = 128;

constexpr const char* kGostSboxes[] = {
    "1.2.643.2.2.31.0", "1.2.643.2.2.31.1", "1.2.643.2.2.31.2", "1.2.643.2.2.31.3", "1.2.643.2.2.31.4",
    szOID_GOST_28147_89_Z_PARAMS,
};

// The key length in bytes for a requested length in bits (0 = default).
DWORD KeyBytesFor(const CipherInfo& cipher, DWORD keyBits, DWORD* error) {
  if (keyBits == 0) return cipher.keyBytes;
  if (cipher.id == CALG_RC2) {
    // Whole bytes only: 56 bits gives 7 bytes, while 60 is refused.
    if (keyBits < 40 || keyBits > 128 || keyBits % 8) {
      *error = static_cast<DWORD>(NTE_BAD_FLAGS);
      return 0;
    }
    return keyBits / 8;
  }
  // Windows reports 3DES as 168/112 bits of key and DES as 56: accept those and the byte lengths.
  DWORD bytes = cipher.keyBytes;
  // Either spelling yields the cipher's full key length, so 168 bits and keyBytes * 8 give a 3DES
  // key of the same size.
  bool ok = keyBits == bytes * 8 || (cipher.id == CALG_3DES && keyBits == 168) ||
            (cipher.id == CALG_3DES_112 && keyBits == 112) || (cipher.id == CALG_DES && keyBits == 56);
  if (!ok) *error = static_cast<DWORD>(NTE_BAD_FLAGS);
  return ok ? bytes : 0;
}

const EVP_CIPHER* CipherFor(const Key& key, bool ecb) {
  // Comes before the lookup, since a cipher can be found by name only once it is registered.
  platform::GostEngine();
  const CipherInfo* info = FindCipher(key.algid);
  const char* name = info ? (ecb ? info->ecbName : info->cbcName) : nullptr;
  return name ? EVP_get_cipherbyname(name) : nullptr;
}

// Runs the cipher over len bytes (a multiple of the block) in place, continuing the key's chain.
DWORD RunBlocks(Key& key, bool encrypt, BYTE* data, size_t len) {
  if (key.macOnly) return static_cast<DWORD>(NTE_BAD_KEY);
  // Returns before lastIn is taken, which needs at least one block of data.
  if (len == 0) return ERROR_SUCCESS;
  bool ecb = key.mode == CRYPT_MODE_ECB;
  const EVP_CIPHER* cipher = CipherFor(key, ecb);
  if (!cipher) return static_cast<DWORD>(NTE_BAD_ALGID);
  DWORD block = BlockBytes(key);
  // Decryption overwrites the cipher text in place, so its last block is saved now to become the
  // next chain value.
  std::vector<BYTE> lastIn(data + len - block, data + len);
  core::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  // Selects the cipher without a key, because the S-box and the RC2 lengths must be in place
  // before the second init sets up the key; its -1 keeps the direction chosen here.
  bool ok = ctx && EVP_CipherInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1;
  if (ok && key.algid == CALG_G28147)
    ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_SET_SBOX, 0, const_cast<char*>(key.sbox.c_str())) > 0;
  if (ok && key.algid == CALG_RC2) {
    ok = EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.secret.size())) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_SET_RC2_KEY_BITS, static_cast<int>(key.effectiveBits), nullptr) > 0;
  }
  const std::vector<BYTE>& iv = key.chain.empty() ? key.iv : key.chain;
  // OpenSSL's own padding is off because the callers handle it; left on, decryption would hold
  // back the last block and fail the length check below.
  ok = ok && EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.secret.data(), ecb ? nullptr : iv.data(), -1) == 1 &&
       EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1;
  int outLen = 0;
  ok = ok && EVP_CipherUpdate(ctx.get(), data, &outLen, data, static_cast<int>(len)) == 1 &&
       static_cast<size_t>(outLen) == len;
  platform::ClearOpenSslErrors();
  if (!ok) return static_cast<DWORD>(NTE_FAIL);
  // Updated only after success. When encrypting, data now holds the cipher text, so its last block
  // is the one to chain from.
  if (!ecb) key.chain = encrypt ? std::vector<BYTE>(data + len - block, data + len) : lastIn;
  return ERROR_SUCCESS;
}

// Never zero: with 8-byte blocks, 13 bytes get 3 and 16 bytes get a full 8, so a final block
// always ends in a pad count.
DWORD PadLength(const Key& key, DWORD len) { return BlockBytes(key) - len % BlockBytes(key); }

}  // namespace

bool IsGostSbox(std::string_view oid) {
  for (const char* s : kGostSboxes)
    if (oid == s) return true;
  return false;
}

// Zero for an algid FindCipher does not know. Callers here divide by the result, so they need a
// key from NewSessionKey, which refuses such an id.
DWORD BlockBytes(const Key& key) {
  const CipherInfo* info = FindCipher(key.algid);
  return info ? info->blockBytes : 0;
}

DWORD NewSessionKey(std::shared_ptr<ProviderContext> provider, ALG_ID algid, const SecretBytes* secret,
                    DWORD keyBits, std::shared_ptr<Key>* out, bool hmacMaterial) {
  const CipherInfo* info = FindCipher(algid);
  if (!info) return static_cast<DWORD>(NTE_BAD_ALGID);
  auto key = std::make_shared<Key>();
  key->provider = std::move(provider);
  key->algid = algid;
  if (secret) {
    bool rc2 = algid == CALG_RC2;
    const size_t limit = rc2 && hmacMaterial ? kMaxHmacKeyBytes : kMaxRc2KeyBytes;
    // Ciphers other than RC2 take exactly their key length. An RC2 secret of 200 bytes passes only
    // with hmacMaterial, and is then marked macOnly, which RunBlocks refuses.
    if (secret->empty() || (!rc2 && secret->size() != info->keyBytes) || secret->size() > limit)
      return static_cast<DWORD>(NTE_BAD_LEN);
    key->secret = *secret;
    key->macOnly = secret->size() > kMaxRc2KeyBytes;
  } else {
    DWORD error = 0;
    DWORD bytes = KeyBytesFor(*info, keyBits, &error);
    if (!bytes) return error;
    key->secret = SecretBytes(bytes);
    if (!RandomBytes(key->secret.data(), bytes)) return static_cast<DWORD>(NTE_FAIL);
  }
  // Follows the actual secret, so a 5-byte RC2 key has 40 effective bits; RunBlocks passes this
  // value to OpenSSL.
  key->effectiveBits = static_cast<DWORD>(key->secret.size() * 8);
  key->iv.assign(info->blockBytes, 0);
  if (algid == CALG_G28147) {
    key->padding = ISO10126_PADDING;
    key->sbox = kDefaultGostSbox;
    if (!RandomBytes(key->iv.data(), key->iv.size())) return static_cast<DWORD>(NTE_FAIL);
  }
  *out = std::move(key);
  return ERROR_SUCCESS;
}

// The chain is copied too, so a copy made in mid-message continues from the same block and then
// diverges. A field added to Key must be added here as well, or the copy keeps its default.
std::shared_ptr<Key> CopyKey(Key& key) {
  auto copy = std::make_shared<Key>();
  copy->provider = key.provider;
  copy->algid = key.algid;
  copy->exportable = key.exportable;
  copy->permissions = key.permissions;
  copy->pkey = core::ShareKey(key.pkey.get());
  copy->hasPrivate = key.hasPrivate;
  copy->keySpec = key.keySpec;
  copy->oaepLabel = key.oaepLabel;
  copy->secret = key.secret;
  copy->iv = key.iv;
  copy->chain = key.chain;
  copy->mode = key.mode;
  copy->padding = key.padding;
  copy->sbox = key.sbox;
  copy->effectiveBits = key.effectiveBits;
  copy->macOnly = key.macOnly;
  return copy;
}

// With 16-byte blocks, 0xFFFFFFFF input bytes need one pad byte and give 0x100000000, hence the
// 64-bit sum.
uint64_t SessionEncryptedLength(const Key& key, bool final, DWORD len) {
  return final ? uint64_t{len} + PadLength(key, len) : len;
}

DWORD SessionEncrypt(Key& key, bool final, BYTE* data, DWORD* len, DWORD capacity) {
  DWORD block = BlockBytes(key);
  DWORD in = *len;
  if (!final && in % block) return static_cast<DWORD>(NTE_BAD_DATA);
  const uint64_t needed = SessionEncryptedLength(key, final, in);
  if (needed > 0xFFFFFFFFu) return static_cast<DWORD>(NTE_BAD_LEN);
  const DWORD total = static_cast<DWORD>(needed);
  *len = total;
  // *len already holds the needed size for a retry, and neither the data nor the chain has been
  // touched.
  if (capacity < total) return ERROR_MORE_DATA;
  if (final) {
    DWORD pad = total - in;
    BYTE* p = data + in;
    // Fills all pad bytes but the last, which holds the count. For a pad of 3, ISO 10126 gives two
    // random bytes and 03, ANSI X9.23 gives 00 00 03, and the default gives 03 03 03.
    switch (key.padding) {
      case ISO10126_PADDING:
        if (pad > 1 && !RandomBytes(p, pad - 1)) return static_cast<DWORD>(NTE_FAIL);
        break;
      case ANSI_X923_PADDING: std::memset(p, 0, pad - 1); break;
      default: std::memset(p, static_cast<int>(pad), pad - 1); break;
    }
    p[pad - 1] = static_cast<BYTE>(pad);
  }
  DWORD result = RunBlocks(key, true, data, total);
  // Cleared even when the cipher failed, so the next message starts from key.iv again.
  if (final) key.chain.clear();
  return result;
}

DWORD SessionDecrypt(Key& key, bool final, BYTE* data, DWORD* len) {
  DWORD block = BlockBytes(key);
  DWORD in = *len;
  // Even an empty message encrypts to a full block of padding, so an empty final call is an error;
  // this also keeps data[in - 1] in bounds.
  if (in % block || (final && in == 0)) return static_cast<DWORD>(NTE_BAD_DATA);
  DWORD result = RunBlocks(key, false, data, in);
  if (final) key.chain.clear();
  if (result != ERROR_SUCCESS || !final) return result;
  DWORD pad = data[in - 1];
  bool ok = pad >= 1 && pad <= block;
  // Starts at 2 because the last byte is the count itself. ISO 10126 filler is random and goes
  // unchecked; for 16 bytes ending in 03, PKCS#5 checks two more bytes and leaves 13.
  for (DWORD i = 2; ok && i <= pad; ++i) {
    BYTE b = data[in - i];
    if (key.padding == PKCS5_PADDING) ok = b == pad;
    else if (key.padding == ANSI_X923_PADDING) ok = b == 0;
  }
  // *len keeps its input value here, though the buffer already holds the decrypted bytes.
  if (!ok) return static_cast<DWORD>(NTE_BAD_DATA);
  *len = in - pad;
  return ERROR_SUCCESS;
}

}  // namespace tessarin::csp
