// The GOST CSP's CMS functions, installed as OID functions: content-key generation for GOST 28147-89
// ("1.2.643.2.2.21"), and GOST R 34.10 key transport out (by the recipient's key OID) and in.
#include <cstring>
#include <string_view>

#include "platform/csp/asym_keys.h"
#include "platform/csp/blob_formats.h"
#include "platform/csp/csp_objects.h"
#include "platform/core/der.h"
#include "platform/core/oid.h"
#include "platform/csp/gost_key_transport.h"
#include "platform/csp/oid_functions.h"
#include "platform/csp/session_keys.h"

namespace tessarin::csp {

namespace {

// Lets CMS messages create a GOST 28147-89 content key, wrap it for a recipient and unwrap it
// again, through callbacks that InstallGostCmsFunctions registers. For sending,
// GenContentEncryptKey leaves a key handle in the info structure, and ExportKeyTrans later reads
// the key behind it and wraps it under the recipient's public key. For receiving, ImportKeyTrans
// loads the private key, recovers the content key and issues a handle for it. Both sides take the
// IV and parameter set from the content algorithm's parameters, so that they agree on the cipher's
// setup.
bool IsGost28147(const CRYPT_ALGORITHM_IDENTIFIER& alg) {
  return alg.pszObjId && std::string_view(alg.pszObjId) == szOID_GOST_28147_89;
}

// Gost28147-89-Parameters ::= SEQUENCE { iv OCTET STRING (8), encryptionParamSet OID }; empty = the defaults.
bool ReadCipherParams(const CRYPT_OBJID_BLOB& params, std::vector<BYTE>* iv, std::string* sbox) {
  // Success with iv and sbox left empty tells the callers to keep the values the new session key
  // came with.
  if (params.cbData == 0) return true;
  if (!params.pbData) return false;
  der::Tlv body, ivBytes, oid;
  HRESULT error = 0;
  if (!der::ParseSingle(der::View(params.pbData, params.cbData), der::kSequence, body, error)) return false;
  der::Reader fields(body.value);
  std::string text;
  // The IV must fill one 8-byte cipher block, the parameter set must be a known one, and AtEnd
  // refuses further fields.
  if (!fields.Expect(der::kOctetString, ivBytes) || ivBytes.value.size() != 8 || !fields.Expect(der::kOid, oid) ||
      !fields.AtEnd() || !der::OidToText(oid.value, text) || !IsGostSbox(text))
    return false;
  // Both outputs are written only after the checks, so they are either set together or left alone;
  // the callers rely on this when they test iv alone.
  iv->assign(ivBytes.value.begin(), ivBytes.value.end());
  *sbox = text;
  return true;
}

// The recipient's public key from its algorithm identifier and key bits, as a SubjectPublicKeyInfo would carry them.
DWORD RecipientKey(const CMSG_KEY_TRANS_RECIPIENT_ENCODE_INFO& info, core::PkeyPtr* key) {
  const CRYPT_ALGORITHM_IDENTIFIER& alg = info.KeyEncryptionAlgorithm;
  const CRYPT_BIT_BLOB& bits = info.RecipientPublicKey;
  // A blob with a length but no pointer is refused because its bytes are read below. A bit string
  // can leave at most 7 bits of its last octet unused.
  if (!alg.pszObjId || (alg.Parameters.cbData && !alg.Parameters.pbData) || (bits.cbData && !bits.pbData) ||
      bits.cUnusedBits > 7)
    return static_cast<DWORD>(NTE_BAD_PUBLIC_KEY);
  std::vector<BYTE> algorithm, bitString, spki, body;
  if (!der::AppendOid(algorithm, alg.pszObjId)) return static_cast<DWORD>(NTE_BAD_PUBLIC_KEY);
  // The parameters are already DER, so they follow the OID as they are; with none given, nothing
  // is added.
  algorithm.insert(algorithm.end(), alg.Parameters.pbData, alg.Parameters.pbData + alg.Parameters.cbData);
  // The content of a BIT STRING starts with its count of unused bits, so 66 key bytes become 67
  // octets.
  bitString.push_back(static_cast<BYTE>(bits.cUnusedBits));
  bitString.insert(bitString.end(), bits.pbData, bits.pbData + bits.cbData);
  // The order matters: the algorithm SEQUENCE comes first, then the BIT STRING, and the outer
  // SEQUENCE encloses both.
  der::AppendElement(body, der::kSequence, algorithm);
  der::AppendElement(body, der::kBitString, bitString);
  der::AppendElement(spki, der::kSequence, body);
  return PublicKeyFromSpki(spki.data(), spki.size(), key);
}

BOOL WINAPI GenContentEncryptKey(PCMSG_CONTENT_ENCRYPT_INFO info, DWORD dwFlags, void* pvReserved) {
  (void)dwFlags;
  (void)pvReserved;
  // A smaller cbSize would mean a structure without some of the fields used below.
  if (!info || info->cbSize < sizeof(CMSG_CONTENT_ENCRYPT_INFO)) return Fail(E_INVALIDARG);
  if (!IsGost28147(info->ContentEncryptionAlgorithm)) return Fail(NTE_BAD_ALGID);
  std::vector<BYTE> iv;
  std::string sbox;
  if (!ReadCipherParams(info->ContentEncryptionAlgorithm.Parameters, &iv, &sbox)) return Fail(NTE_BAD_DATA);
  bool acquired = false;
  // A verify context is enough here, since generating a content key needs no stored key pair. The
  // handle goes straight into the caller's structure, and acquired records that it must be undone
  // on failure or handed over on success.
  if (!info->hCryptProv) {
    if (!CryptAcquireContextW(&info->hCryptProv, nullptr, nullptr, PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT))
      return FALSE;
    acquired = true;
  }
  auto provider = LookupProvider(info->hCryptProv);
  if (!provider) return FALSE;
  std::shared_ptr<Key> key;
  // No key bytes are passed, as the content key is to be a new one; ImportKeyTrans passes the
  // bytes it has unwrapped.
  if (DWORD e = NewSessionKey(provider, CALG_G28147, nullptr, 0, &key); e != ERROR_SUCCESS) {
    if (acquired) {
      // The context is released and its field cleared so that the caller is not left with a dead
      // handle. Fail comes afterwards, so the release cannot replace the error being reported.
      CryptReleaseContext(info->hCryptProv, 0);
      info->hCryptProv = 0;
    }
    return Fail(e);
  }
  if (!iv.empty()) {
    // No lock is needed while the key has no handle, because other threads cannot reach it yet.
    key->iv = iv;
    key->sbox = sbox;
  }
  info->hContentEncryptKey = IssueKey(std::move(key));
  // A provider acquired here is the caller's to release; one the caller gave is never flagged.
  if (acquired) info->dwFlags |= CMSG_CONTENT_ENCRYPT_RELEASE_CONTEXT_FLAG;
  return TRUE;
}

BOOL WINAPI ExportKeyTrans(PCMSG_CONTENT_ENCRYPT_INFO info, PCMSG_KEY_TRANS_RECIPIENT_ENCODE_INFO encodeInfo,
                           PCMSG_KEY_TRANS_ENCRYPT_INFO encryptInfo, DWORD dwFlags, void* pvReserved) {
  (void)dwFlags;
  (void)pvReserved;
  if (!info || !encodeInfo || !encryptInfo || info->cbSize < sizeof(CMSG_CONTENT_ENCRYPT_INFO) ||
      encodeInfo->cbSize < sizeof(CMSG_KEY_TRANS_RECIPIENT_ENCODE_INFO) || !info->pfnAlloc)
    return Fail(E_INVALIDARG);
  auto content = LookupKey(info->hContentEncryptKey);
  if (!content) return FALSE;
  SecretBytes cek;
  {
    // The secret is copied under the lock and wrapped after it is released, so other users of the
    // key do not wait for the public-key work. The copy is wiped when cek goes out of scope.
    std::lock_guard<std::mutex> lock(content->mutex);
    if (!content->IsSession() || content->algid != CALG_G28147) return Fail(NTE_BAD_KEY);
    cek = content->secret;
  }
  core::PkeyPtr recipient;
  if (DWORD e = RecipientKey(*encodeInfo, &recipient); e != ERROR_SUCCESS) return Fail(e);
  std::vector<BYTE> der;
  if (DWORD e = GostKeyTransportEncrypt(recipient.get(), cek, &der); e != ERROR_SUCCESS) return Fail(e);
  // The caller's own allocator is used because the caller frees this memory after the function
  // returns. encryptInfo is filled in last, so a failure leaves it unchanged.
  BYTE* out = static_cast<BYTE*>(info->pfnAlloc(der.size()));
  if (!out) return Fail(NTE_NO_MEMORY);
  std::memcpy(out, der.data(), der.size());
  encryptInfo->EncryptedKey.cbData = static_cast<DWORD>(der.size());
  encryptInfo->EncryptedKey.pbData = out;
  return TRUE;
}

BOOL WINAPI ImportKeyTrans(PCRYPT_ALGORITHM_IDENTIFIER contentAlg, PCMSG_CTRL_KEY_TRANS_DECRYPT_PARA para,
                           DWORD dwFlags, void* pvReserved, HCRYPTKEY* phKey) {
  (void)dwFlags;
  (void)pvReserved;
  // Cleared before the other arguments are checked, so each failure with a usable phKey leaves a
  // zero handle; hence the separate null test.
  if (phKey) *phKey = 0;
  if (!contentAlg || !para || !phKey || para->cbSize < sizeof(CMSG_CTRL_KEY_TRANS_DECRYPT_PARA) || !para->pKeyTrans)
    return Fail(E_INVALIDARG);
  if (!IsGost28147(*contentAlg)) return Fail(NTE_BAD_ALGID);
  std::vector<BYTE> iv;
  std::string sbox;
  if (!ReadCipherParams(contentAlg->Parameters, &iv, &sbox)) return Fail(NTE_BAD_DATA);
  const CRYPT_DATA_BLOB& encrypted = para->pKeyTrans->EncryptedKey;
  if (!encrypted.pbData || encrypted.cbData == 0) return Fail(NTE_BAD_DATA);
  auto provider = LookupProvider(para->hCryptProv);
  if (!provider) return FALSE;
  StoredKeyPair pair;
  // A zero dwKeySpec selects the exchange key pair, the usual one for key transport.
  DWORD keySpec = para->dwKeySpec ? para->dwKeySpec : AT_KEYEXCHANGE;
  if (DWORD e = LoadKeyPair(*provider, keySpec, &pair); e != ERROR_SUCCESS) return Fail(e);
  SecretBytes cek;
  if (DWORD e = GostKeyTransportDecrypt(pair.key.get(), encrypted.pbData, encrypted.cbData, &cek); e != ERROR_SUCCESS)
    return Fail(e);
  std::shared_ptr<Key> key;
  if (DWORD e = NewSessionKey(provider, CALG_G28147, &cek, 0, &key); e != ERROR_SUCCESS) return Fail(e);
  // The sender's IV and parameter set replace the new key's own; with different ones the content
  // would not decrypt correctly.
  if (!iv.empty()) {
    key->iv = iv;
    key->sbox = sbox;
  }
  *phKey = IssueKey(std::move(key));
  return TRUE;
}

}  // namespace

// Generation and import are registered under the content cipher's OID, but export under the OID of
// the recipient's key, so supporting another kind of recipient key means another entry in
// exporters.
void InstallGostCmsFunctions() {
  constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  const CRYPT_OID_FUNC_ENTRY gen[] = {{szOID_GOST_28147_89, reinterpret_cast<void*>(&GenContentEncryptKey)}};
  const CRYPT_OID_FUNC_ENTRY import[] = {{szOID_GOST_28147_89, reinterpret_cast<void*>(&ImportKeyTrans)}};
  // By the recipient key's OID: the signature-key OIDs and the exchange-key OIDs of GOST R 34.10-2001 and 2012.
  void* exportFn = reinterpret_cast<void*>(&ExportKeyTrans);
  // One function serves each of these OIDs, because RecipientKey puts the OID into the
  // SubjectPublicKeyInfo it builds and the parser tells the key kinds apart from there.
  const CRYPT_OID_FUNC_ENTRY exporters[] = {
      {szOID_GOST_R3410_2001, exportFn},   {"1.2.643.2.2.98", exportFn},    {szOID_GOST_R3410_12_256, exportFn},
      {szOID_GOST_R3410_12_512, exportFn}, {"1.2.643.7.1.1.6.1", exportFn}, {"1.2.643.7.1.1.6.2", exportFn},
  };
  CryptInstallOIDFunctionAddress(nullptr, kEncoding, CMSG_OID_GEN_CONTENT_ENCRYPT_KEY_FUNC, 1, gen, 0);
  CryptInstallOIDFunctionAddress(nullptr, kEncoding, CMSG_OID_IMPORT_KEY_TRANS_FUNC, 1, import, 0);
  CryptInstallOIDFunctionAddress(nullptr, kEncoding, CMSG_OID_EXPORT_KEY_TRANS_FUNC, std::size(exporters), exporters,
                                 0);
}

}  // namespace tessarin::csp
