// CryptExportKey / CryptImportKey: PUBLICKEYBLOB (RSA, DSS, GOST), PRIVATEKEYBLOB (RSA, DSS), SIMPLEBLOB (a session key
// under an RSA key-exchange key) and PLAINTEXTKEYBLOB.
#include <algorithm>
#include <cstring>

#include "platform/csp/algorithms.h"
#include "platform/csp/asym_keys.h"
#include "platform/csp/blob_formats.h"
#include "platform/csp/csp_objects.h"
#include "platform/csp/rsa_ops.h"
#include "platform/csp/session_keys.h"

namespace tessarin::csp {

namespace {

// Turns key objects into CryptoAPI key blobs and back. Export splits on whether the key is a
// session key or an asymmetric one, builds the whole blob in memory and then copies it out. Import
// picks a reader by the blob's first byte; the two session key forms meet in IssueSession, while
// key pairs and public keys fill in a Key directly, and each successful path ends by issuing a new
// handle. The export helpers return error codes for CryptExportKey to report, whereas the import
// helpers report through Fail themselves.
void PutHeader(std::vector<BYTE>& out, BYTE type, ALG_ID algid) {
  BLOBHEADER h{type, CUR_BLOB_VERSION, 0, algid};
  const BYTE* p = reinterpret_cast<const BYTE*>(&h);
  out.insert(out.end(), p, p + sizeof h);
}

DWORD ExportSimpleBlob(Key& key, HCRYPTKEY hExpKey, std::vector<BYTE>* blob) {
  auto wrapKey = KeyHandles().Find(hExpKey);
  if (!wrapKey) return static_cast<DWORD>(NTE_BAD_KEY);
  core::PkeyPtr rsa;
  {
    std::lock_guard<std::mutex> lock(wrapKey->mutex);
    if (wrapKey->IsSession() || KindOf(wrapKey->pkey.get()) != KeyKind::Rsa) return static_cast<DWORD>(NTE_BAD_KEY);
    rsa = core::ShareKey(wrapKey->pkey.get());
  }
  std::vector<BYTE> encrypted;
  if (DWORD e = RsaEncrypt(rsa.get(), false, {}, key.secret.data(), key.secret.size(), &encrypted); e != ERROR_SUCCESS)
    return e;
  // The header names the algorithm of the wrapped key, the ALG_ID after it that of the wrapping
  // key, and the ciphertext follows. Under a 2048-bit RSA key that makes 8 + 4 + 256 = 268 bytes.
  PutHeader(*blob, SIMPLEBLOB, key.algid);
  ALG_ID wrapAlg = CALG_RSA_KEYX;
  const BYTE* p = reinterpret_cast<const BYTE*>(&wrapAlg);
  blob->insert(blob->end(), p, p + sizeof wrapAlg);
  blob->insert(blob->end(), encrypted.begin(), encrypted.end());
  return ERROR_SUCCESS;
}

DWORD ExportSession(Key& key, HCRYPTKEY hExpKey, DWORD blobType, SecretBytes* out) {
  // Checked ahead of the blob type, so a key that is not exportable is refused even in encrypted
  // form.
  if (!key.exportable) return static_cast<DWORD>(NTE_BAD_KEY_STATE);
  std::vector<BYTE> blob;
  if (blobType == SIMPLEBLOB) {
    if (DWORD e = ExportSimpleBlob(key, hExpKey, &blob); e != ERROR_SUCCESS) return e;
  } else if (blobType == PLAINTEXTKEYBLOB) {
    if (hExpKey) return static_cast<DWORD>(NTE_BAD_KEY);
    PutHeader(blob, PLAINTEXTKEYBLOB, key.algid);
    // The key length stands between header and key bytes: a 32-byte key gives 8 + 4 + 32 = 44
    // bytes. ImportPlain expects the same layout.
    DWORD size = static_cast<DWORD>(key.secret.size());
    const BYTE* p = reinterpret_cast<const BYTE*>(&size);
    blob.insert(blob.end(), p, p + sizeof size);
    blob.insert(blob.end(), key.secret.data(), key.secret.data() + key.secret.size());
  } else {
    return static_cast<DWORD>(NTE_BAD_TYPE);
  }
  *out = SecretBytes(blob.data(), blob.size());
  // For PLAINTEXTKEYBLOB this buffer holds the bare key, so it is cleared once the copy is made.
  OPENSSL_cleanse(blob.data(), blob.size());
  return ERROR_SUCCESS;
}

DWORD ExportAsym(Key& key, HCRYPTKEY hExpKey, DWORD blobType, SecretBytes* out) {
  if (hExpKey) return static_cast<DWORD>(NTE_BAD_KEY);
  if (blobType == PUBLICKEYBLOB) {
    std::vector<BYTE> blob;
    if (DWORD e = ExportPublicBlob(key.pkey.get(), key.algid, &blob); e != ERROR_SUCCESS) return e;
    *out = SecretBytes(blob.data(), blob.size());
    return ERROR_SUCCESS;
  }
  if (blobType == PRIVATEKEYBLOB) {
    // The public half above needs no permission, but the private half needs both a private key in
    // the object and the exportable mark.
    if (!key.hasPrivate || !key.exportable) return static_cast<DWORD>(NTE_BAD_KEY_STATE);
    return ExportPrivateBlob(key.pkey.get(), key.algid, out);
  }
  return static_cast<DWORD>(NTE_BAD_TYPE);
}

BOOL IssueSession(std::shared_ptr<ProviderContext> p, ALG_ID algid, const SecretBytes& secret, DWORD flags,
                  HCRYPTKEY* phKey) {
  // algid comes straight from the imported blob, so it must be a known cipher that this provider
  // offers. p has to be read here, because the call below moves it away.
  if (!FindCipher(algid) || !ProviderHasAlg(*p->info, algid)) return Fail(NTE_BAD_ALGID);
  std::shared_ptr<Key> key;
  if (DWORD e = NewSessionKey(std::move(p), algid, &secret, 0, &key, (flags & CRYPT_IPSEC_HMAC_KEY) != 0);
      e != ERROR_SUCCESS)
    return Fail(e);
  key->exportable = (flags & CRYPT_EXPORTABLE) != 0;
  *phKey = IssueKey(std::move(key));
  return TRUE;
}

BOOL ImportSimple(std::shared_ptr<ProviderContext> p, const BYTE* blob, DWORD len, HCRYPTKEY hPubKey, DWORD flags,
                  HCRYPTKEY* phKey) {
  // This minimum of 12 bytes also keeps the subtraction for cipherLen from wrapping round.
  if (len < sizeof(BLOBHEADER) + sizeof(ALG_ID)) return Fail(NTE_BAD_LEN);
  BLOBHEADER h;
  std::memcpy(&h, blob, sizeof h);
  auto unwrapKey = KeyHandles().Find(hPubKey);
  if (!unwrapKey) return Fail(NTE_BAD_KEY);
  core::PkeyPtr rsa;
  {
    std::lock_guard<std::mutex> lock(unwrapKey->mutex);
    if (unwrapKey->IsSession() || !unwrapKey->hasPrivate || KindOf(unwrapKey->pkey.get()) != KeyKind::Rsa)
      return Fail(NTE_BAD_KEY);
    // Taken under the lock so that the private key operation can run after the lock is released.
    rsa = core::ShareKey(unwrapKey->pkey.get());
  }
  size_t cipherLen = len - sizeof(BLOBHEADER) - sizeof(ALG_ID);
  // What follows the two fixed parts must be exactly one RSA block, for example 268 - 12 = 256
  // bytes for a 2048-bit key.
  if (cipherLen != static_cast<size_t>(EVP_PKEY_get_size(rsa.get()))) return Fail(NTE_BAD_DATA);
  // The blob stores the ciphertext least significant byte first, so it is turned round for the RSA
  // operation.
  std::vector<BYTE> be(blob + len - cipherLen, blob + len);
  std::reverse(be.begin(), be.end());
  SecretBytes block, secret;
  if (DWORD e = RsaRawPrivate(rsa.get(), be.data(), be.size(), &block); e != ERROR_SUCCESS) return Fail(e);
  if (!Pkcs1Type2Unpad(block, &secret)) return Fail(NTE_BAD_DATA);
  return IssueSession(std::move(p), h.aiKeyAlg, secret, flags, phKey);
}

BOOL ImportPlain(std::shared_ptr<ProviderContext> p, const BYTE* blob, DWORD len, HCRYPTKEY hPubKey, DWORD flags,
                 HCRYPTKEY* phKey) {
  if (hPubKey) return Fail(NTE_BAD_KEY);
  if (len < sizeof(BLOBHEADER) + sizeof(DWORD)) return Fail(NTE_BAD_LEN);
  BLOBHEADER h;
  DWORD size;
  std::memcpy(&h, blob, sizeof h);
  std::memcpy(&size, blob + sizeof h, sizeof size);
  // The stated size must account for every remaining byte: a 44-byte blob has to say 32. Both
  // shorter and longer claims are refused, so the read below stays inside the blob.
  if (size != len - sizeof h - sizeof size) return Fail(NTE_BAD_LEN);
  return IssueSession(std::move(p), h.aiKeyAlg, SecretBytes(blob + sizeof h + sizeof size, size), flags, phKey);
}

BOOL ImportPair(std::shared_ptr<ProviderContext> p, const BYTE* blob, DWORD len, DWORD flags, HCRYPTKEY* phKey) {
  core::PkeyPtr pkey;
  ALG_ID algid = 0;
  if (DWORD e = ImportPrivateBlob(blob, len, &pkey, &algid); e != ERROR_SUCCESS) return Fail(e);
  if (!SuitsFamily(pkey.get(), p->info->family)) return Fail(NTE_BAD_KEY);
  // The blob's algorithm chooses the slot: the RSA and DSS signing algorithms go to AT_SIGNATURE,
  // everything else to AT_KEYEXCHANGE.
  DWORD keySpec = algid == CALG_RSA_SIGN || algid == CALG_DSS_SIGN ? AT_SIGNATURE : AT_KEYEXCHANGE;
  bool exportable = (flags & CRYPT_EXPORTABLE) != 0;
  // The pair is saved in the provider before a handle exists, so when saving fails the caller gets
  // an error and no key.
  if (DWORD e = SaveKeyPair(*p, keySpec, pkey.get(), exportable); e != ERROR_SUCCESS) return Fail(e);
  auto key = std::make_shared<Key>();
  key->provider = std::move(p);
  // Worked out from the key and its slot instead of copied from the blob; it must come before pkey
  // is moved into the object.
  key->algid = AsymAlgId(pkey.get(), keySpec);
  key->pkey = std::move(pkey);
  key->hasPrivate = true;
  key->keySpec = keySpec;
  key->exportable = exportable;
  *phKey = IssueKey(std::move(key));
  return TRUE;
}

BOOL ImportPublic(std::shared_ptr<ProviderContext> p, const BYTE* blob, DWORD len, HCRYPTKEY* phKey) {
  core::PkeyPtr pkey;
  ALG_ID algid = 0;
  if (DWORD e = ImportPublicBlob(blob, len, &pkey, &algid); e != ERROR_SUCCESS) return Fail(e);
  if (!SuitsFamily(pkey.get(), p->info->family)) return Fail(NTE_BAD_KEY);
  auto key = std::make_shared<Key>();
  key->provider = std::move(p);
  key->algid = algid;
  key->pkey = std::move(pkey);
  key->exportable = true;
  *phKey = IssueKey(std::move(key));
  return TRUE;
}

}  // namespace

}  // namespace tessarin::csp

using namespace tessarin::csp;

extern "C" BOOL WINAPI CryptExportKey(HCRYPTKEY hKey, HCRYPTKEY hExpKey, DWORD dwBlobType, DWORD dwFlags,
                                      BYTE* pbData, DWORD* pdwDataLen) {
  auto key = LookupKey(hKey);
  if (!key) return FALSE;
  if (!pdwDataLen) return Fail(ERROR_INVALID_PARAMETER);
  if (dwFlags) return Fail(NTE_BAD_FLAGS);
  SecretBytes blob;
  DWORD e;
  {
    std::lock_guard<std::mutex> lock(key->mutex);
    e = key->IsSession() ? ExportSession(*key, hExpKey, dwBlobType, &blob)
                         : ExportAsym(*key, hExpKey, dwBlobType, &blob);
  }
  if (e != ERROR_SUCCESS) return Fail(e);
  // The blob is complete before pbData is looked at, so a call that only asks for the length does
  // the full work too, including the RSA encryption of a SIMPLEBLOB.
  return CopyOut(blob.data(), blob.size(), pbData, pdwDataLen);
}

extern "C" BOOL WINAPI CryptImportKey(HCRYPTPROV hProv, const BYTE* pbData, DWORD dwDataLen, HCRYPTKEY hPubKey,
                                      DWORD dwFlags, HCRYPTKEY* phKey) {
  auto p = LookupProvider(hProv);
  if (!p) return FALSE;
  if (!phKey || (dwDataLen && !pbData)) return Fail(ERROR_INVALID_PARAMETER);
  *phKey = 0;
  // Must precede the read of pbData[0]: a null pointer with length 0 passes the check above and is
  // stopped here.
  if (dwDataLen < sizeof(BLOBHEADER)) return Fail(NTE_BAD_LEN);
  switch (pbData[0]) {
    case SIMPLEBLOB: return ImportSimple(std::move(p), pbData, dwDataLen, hPubKey, dwFlags, phKey);
    case PLAINTEXTKEYBLOB: return ImportPlain(std::move(p), pbData, dwDataLen, hPubKey, dwFlags, phKey);
    case PRIVATEKEYBLOB:
      if (hPubKey) return Fail(NTE_BAD_KEY);
      return ImportPair(std::move(p), pbData, dwDataLen, dwFlags, phKey);
    case PUBLICKEYBLOB: return ImportPublic(std::move(p), pbData, dwDataLen, phKey);
    default: return Fail(NTE_BAD_TYPE);
  }
}
