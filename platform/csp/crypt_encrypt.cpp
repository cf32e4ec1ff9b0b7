// CryptEncrypt / CryptDecrypt: session keys (block ciphers with CryptoAPI's final-block padding) and RSA keys.
#include <cstring>

#include "platform/csp/asym_keys.h"
#include "platform/csp/hash_ops.h"
#include "platform/csp/rsa_ops.h"
#include "platform/csp/session_keys.h"

namespace tessarin::csp {

namespace {

// Encrypts and decrypts the caller's buffer in place, handing the work to the session cipher or to
// RSA depending on whether the key object holds an OpenSSL key. Both entry points look up the key,
// refuse unknown flags and hold the key's mutex for the cipher step, since a session key carries
// its chaining register from one call to the next. A hash, when given, has to see plain text, so
// encryption feeds it before the buffer is overwritten and decryption feeds it after success.
constexpr DWORD kCipherFlags = CRYPT_OAEP | CRYPT_DECRYPT_RSA_NO_PADDING_CHECK;

// Hashes the plain text alongside the cipher, when the caller asks.
DWORD HashAlongside(HCRYPTHASH hHash, const BYTE* data, size_t len) {
  // No hash handle counts as success, so both callers can call this unconditionally.
  if (!hHash) return ERROR_SUCCESS;
  auto hash = HashHandles().Find(hHash);
  if (!hash) return static_cast<DWORD>(NTE_BAD_HASH);
  std::lock_guard<std::mutex> lock(hash->mutex);
  return HashUpdate(*hash, data, len);
}

BOOL RsaEncryptCall(Key& key, BOOL final, DWORD flags, BYTE* pbData, DWORD* pdwDataLen, DWORD dwBufLen) {
  if (!final) return Fail(NTE_BAD_DATA);
  // The modulus length in bytes, which is also the length of an RSA ciphertext: 256 for a 2048-bit
  // key, however short the plain text.
  DWORD size = static_cast<DWORD>(EVP_PKEY_get_size(key.pkey.get()));
  if (!pbData) {
    *pdwDataLen = size;
    return TRUE;
  }
  // dwBufLen is the room in pbData, while *pdwDataLen still holds the plain text length. With a
  // 2048-bit key, 20 bytes in a 128-byte buffer fail here and 256 is reported back.
  if (dwBufLen < size) {
    *pdwDataLen = size;
    return Fail(ERROR_MORE_DATA);
  }
  // pbData is both input and output, so the ciphertext is built apart and copied over it only
  // after success.
  std::vector<BYTE> out;
  if (DWORD e = RsaEncrypt(key.pkey.get(), flags & CRYPT_OAEP, key.oaepLabel, pbData, *pdwDataLen, &out);
      e != ERROR_SUCCESS)
    return Fail(e);
  std::memcpy(pbData, out.data(), out.size());
  *pdwDataLen = static_cast<DWORD>(out.size());
  return TRUE;
}

BOOL RsaDecryptCall(Key& key, BOOL final, DWORD flags, BYTE* pbData, DWORD* pdwDataLen) {
  if (!final) return Fail(NTE_BAD_DATA);
  if (!key.hasPrivate) return Fail(NTE_BAD_KEY);
  // SecretBytes wipes this second copy of the plain text on each way out.
  SecretBytes plain;
  if (DWORD e = RsaDecrypt(key.pkey.get(), flags & CRYPT_OAEP, flags & CRYPT_DECRYPT_RSA_NO_PADDING_CHECK,
                           key.oaepLabel, pbData, *pdwDataLen, &plain);
      e != ERROR_SUCCESS)
    return Fail(e);
  // An empty plain text is a valid result, and its data pointer may be null, which memcpy must not
  // be given even for zero bytes.
  if (plain.size()) std::memcpy(pbData, plain.data(), plain.size());
  *pdwDataLen = static_cast<DWORD>(plain.size());
  return TRUE;
}

}  // namespace

}  // namespace tessarin::csp

using namespace tessarin::csp;

extern "C" BOOL WINAPI CryptEncrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData,
                                    DWORD* pdwDataLen, DWORD dwBufLen) {
  auto key = LookupKey(hKey);
  if (!key) return FALSE;
  if (!pdwDataLen) return Fail(ERROR_INVALID_PARAMETER);
  if (dwFlags & ~kCipherFlags) return Fail(NTE_BAD_FLAGS);
  if (pbData) {
    if (DWORD e = HashAlongside(hHash, pbData, *pdwDataLen); e != ERROR_SUCCESS) return Fail(e);
  }
  std::lock_guard<std::mutex> lock(key->mutex);
  if (!key->IsSession()) {
    if (KindOf(key->pkey.get()) != KeyKind::Rsa) return Fail(NTE_BAD_KEY);
    return RsaEncryptCall(*key, Final, dwFlags, pbData, pdwDataLen, dwBufLen);
  }
  if (!pbData) {
    // Computed in 64 bits because padding can carry the length past a DWORD: 0xFFFFFFFF bytes
    // padded to an 8-byte block would need 0x100000000.
    const uint64_t needed = SessionEncryptedLength(*key, Final, *pdwDataLen);
    if (needed > 0xFFFFFFFFu) return Fail(NTE_BAD_LEN);
    *pdwDataLen = static_cast<DWORD>(needed);
    return TRUE;
  }
  DWORD e = SessionEncrypt(*key, Final, pbData, pdwDataLen, dwBufLen);
  return e == ERROR_SUCCESS ? TRUE : Fail(e);
}

extern "C" BOOL WINAPI CryptDecrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData,
                                    DWORD* pdwDataLen) {
  auto key = LookupKey(hKey);
  if (!key) return FALSE;
  if (!pdwDataLen) return Fail(ERROR_INVALID_PARAMETER);
  if (dwFlags & ~kCipherFlags) return Fail(NTE_BAD_FLAGS);
  if (*pdwDataLen && !pbData) return Fail(ERROR_INVALID_PARAMETER);
  BOOL ok;
  {
    // This scope ends before the hash is fed, so the key's mutex and the hash's mutex are not held
    // together; CryptEncrypt keeps to the same rule by hashing before it locks the key.
    std::lock_guard<std::mutex> lock(key->mutex);
    if (!key->IsSession()) {
      if (KindOf(key->pkey.get()) != KeyKind::Rsa) return Fail(NTE_BAD_KEY);
      ok = RsaDecryptCall(*key, Final, dwFlags, pbData, pdwDataLen);
    } else {
      DWORD e = SessionDecrypt(*key, Final, pbData, pdwDataLen);
      ok = e == ERROR_SUCCESS ? TRUE : Fail(e);
    }
  }
  if (ok) {
    if (DWORD e = HashAlongside(hHash, pbData, *pdwDataLen); e != ERROR_SUCCESS) return Fail(e);
  }
  return ok;
}
