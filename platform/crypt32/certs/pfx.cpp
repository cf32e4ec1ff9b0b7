// PFX (PKCS #12) import: PFXIsPFXBlob, PFXVerifyPassword and PFXImportCertStore. The file is walked bag by bag, so
// the certificates reach the memory store in file order; each private key goes into a key container of the
// provider that suits it (created through the providers' own container code), and the certificate it belongs to
// gets CERT_KEY_PROV_INFO_PROP_ID (persisted keys) or CERT_KEY_CONTEXT_PROP_ID (PKCS12_NO_PERSIST_KEY).
// GOST PFX files (PBES2 with GOST 28147-89 and HMAC-Streebog, a Streebog MAC) import through the GOST engine.
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/openssl_ptr.h"
#include "platform/core/runtime/gost_engine.h"
#include "platform/crypt32/certs/key_prov_info.h"
#include "platform/crypt32/certs/names.h"
#include "platform/crypt32/certs/objects.h"
#include "platform/crypt32/certs/store.h"
#include "platform/csp/csp_internal.h"

using namespace tessarin::crypt32;
namespace core = tessarin::core;
namespace der = tessarin::der;

namespace {

constexpr DWORD kErrorInvalidPassword = 86;  // ERROR_INVALID_PASSWORD

core::Pkcs12Ptr Parse(const CRYPT_DATA_BLOB* pfx) {
  if (!pfx || !pfx->pbData || pfx->cbData == 0) return nullptr;
  tessarin::platform::GostEngine();
  const unsigned char* p = pfx->pbData;
  core::Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, long(pfx->cbData)));
  if (p12 && p != pfx->pbData + pfx->cbData) p12.reset();  // trailing bytes: not a PFX blob
  tessarin::platform::ClearOpenSslErrors();
  return p12;
}

// The UTF-8 copy of a password, wiped when it goes.
struct Utf8Password {
  std::string text;
  Utf8Password() = default;
  Utf8Password(const Utf8Password&) = delete;
  Utf8Password& operator=(const Utf8Password&) = delete;
  ~Utf8Password() { OPENSSL_cleanse(text.data(), text.size()); }
};

// The passwords to try: the given one, or for none at all both the empty and the absent password, as Windows
// does.
std::vector<const char*> Candidates(LPCWSTR password, Utf8Password& utf8) {
  if (password && *password) {
    std::u16string wide(password);
    utf8.text = Utf16ToUtf8(wide);
    OPENSSL_cleanse(wide.data(), wide.size() * sizeof(char16_t));
    return {utf8.text.c_str()};
  }
  return {"", nullptr};
}

bool MacOk(PKCS12* p12, const char* pass) {
  if (!PKCS12_mac_present(p12)) return true;
  return PKCS12_verify_mac(p12, pass, pass ? -1 : 0) == 1;
}

// The MAC check is the costly part of reading a PFX (thousands of digest rounds), and a host checks the password
// with PFXVerifyPassword before it imports the same blob with it. So each thread remembers the blob and password
// whose MAC it verified last, as a SHA-256 over both (never the password itself), and the import that follows
// takes that for its own check; any other blob or password is checked afresh.
using MacProof = std::array<unsigned char, 32>;

thread_local std::optional<MacProof> tVerifiedMac;

// nullopt when the digest cannot be made: nothing is remembered then.
std::optional<MacProof> ProofOf(const CRYPT_DATA_BLOB* pfx, const char* pass) {
  MacProof proof{};
  const unsigned char present = pass ? 1 : 0;
  core::MdCtxPtr ctx(EVP_MD_CTX_new());
  unsigned int len = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), pfx->pbData, pfx->cbData) != 1 || EVP_DigestUpdate(ctx.get(), &present, 1) != 1 ||
      (pass && EVP_DigestUpdate(ctx.get(), pass, std::strlen(pass)) != 1) ||
      EVP_DigestFinal_ex(ctx.get(), proof.data(), &len) != 1)
    return std::nullopt;
  return proof;
}

// Checks the MAC and remembers the success for the import that follows.
bool VerifyMac(PKCS12* p12, const CRYPT_DATA_BLOB* pfx, const char* pass) {
  if (!MacOk(p12, pass)) return false;
  tVerifiedMac = ProofOf(pfx, pass);
  return true;
}

// The import's check: the MAC this thread verified last for this blob and password, else a fresh check.
bool MacOkForImport(PKCS12* p12, const CRYPT_DATA_BLOB* pfx, const char* pass) {
  const bool remembered = tVerifiedMac && ProofOf(pfx, pass) == tVerifiedMac;
  tVerifiedMac.reset();
  return remembered || MacOk(p12, pass);
}

struct Bag {
  der::Bytes localKeyId;
  std::u16string friendlyName;
};
struct CertBag : Bag {
  der::Bytes der;
  X509* x509 = nullptr;
};
struct KeyBag : Bag {
  core::PkeyPtr key;
};

Bag Attributes(const PKCS12_SAFEBAG* bag) {
  Bag b;
  if (const ASN1_TYPE* id = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID); id && id->type == V_ASN1_OCTET_STRING)
    b.localKeyId.assign(id->value.octet_string->data, id->value.octet_string->data + id->value.octet_string->length);
  if (char* name = PKCS12_get_friendlyname(const_cast<PKCS12_SAFEBAG*>(bag))) {
    b.friendlyName = Utf8ToUtf16(name);
    OPENSSL_free(name);
  }
  return b;
}

// Reads every certificate and key of the file; false (wrong password or damaged content) stops the import.
bool ReadBags(PKCS12* p12, const char* pass, std::vector<CertBag>& certs, std::vector<KeyBag>& keys) {
  STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
  if (!safes) return false;
  bool ok = true;
  for (int i = 0; ok && i < sk_PKCS7_num(safes); ++i) {
    PKCS7* p7 = sk_PKCS7_value(safes, i);
    const int nid = OBJ_obj2nid(p7->type);
    STACK_OF(PKCS12_SAFEBAG)* bags = nid == NID_pkcs7_data        ? PKCS12_unpack_p7data(p7)
                                     : nid == NID_pkcs7_encrypted ? PKCS12_unpack_p7encdata(p7, pass, pass ? -1 : 0)
                                                                  : nullptr;
    if (!bags) {
      ok = false;
      break;
    }
    for (int j = 0; ok && j < sk_PKCS12_SAFEBAG_num(bags); ++j) {
      const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, j);
      switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_certBag: {
          if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) break;
          X509* x = PKCS12_SAFEBAG_get1_cert(bag);
          unsigned char* der = nullptr;
          const int n = x ? i2d_X509(x, &der) : -1;
          if (n <= 0) {
            X509_free(x);
            ok = false;
            break;
          }
          CertBag c;
          static_cast<Bag&>(c) = Attributes(bag);
          c.der.assign(der, der + n);
          c.x509 = x;
          OPENSSL_free(der);
          certs.push_back(std::move(c));
          break;
        }
        case NID_keyBag:
        case NID_pkcs8ShroudedKeyBag: {
          EVP_PKEY* key = nullptr;
          if (PKCS12_SAFEBAG_get_nid(bag) == NID_keyBag) {
            key = EVP_PKCS82PKEY(PKCS12_SAFEBAG_get0_p8inf(bag));
          } else if (PKCS8_PRIV_KEY_INFO* p8 = PKCS12_decrypt_skey(bag, pass, pass ? -1 : 0)) {
            key = EVP_PKCS82PKEY(p8);
            PKCS8_PRIV_KEY_INFO_free(p8);
          }
          if (!key) {
            ok = false;
            break;
          }
          KeyBag k;
          static_cast<Bag&>(k) = Attributes(bag);
          k.key.reset(key);
          keys.push_back(std::move(k));
          break;
        }
        default:
          break;
      }
    }
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
  }
  sk_PKCS7_pop_free(safes, PKCS7_free);
  return ok;
}

// The provider type and key spec a key goes to: GOST keys to the GOST CSP of their size, RSA to the RSA/AES
// provider, DSA to the DSS provider.
bool ProviderFor(EVP_PKEY* key, DWORD& type, DWORD& keySpec) {
  keySpec = AT_KEYEXCHANGE;
  switch (EVP_PKEY_get_base_id(key)) {
    case NID_id_GostR3410_2001:
      type = PROV_GOST_2001_DH;
      return true;
    case NID_id_GostR3410_2012_256:
      type = PROV_GOST_2012_256;
      return true;
    case NID_id_GostR3410_2012_512:
      type = PROV_GOST_2012_512;
      return true;
    case EVP_PKEY_RSA:
      type = PROV_RSA_AES;
      return true;
    case EVP_PKEY_DSA:
      type = PROV_DSS;
      keySpec = AT_SIGNATURE;
      return true;
    default:
      return false;
  }
}

std::u16string NewContainerName() {
  unsigned char r[16];
  RAND_bytes(r, sizeof r);
  static const char* hex = "0123456789abcdef";
  std::u16string s = u"tessarin-pfx-";
  for (unsigned char b : r) {
    s.push_back(char16_t(hex[b >> 4]));
    s.push_back(char16_t(hex[b & 15]));
  }
  return s;
}

struct CreatedContainer {
  std::u16string name, provider;
  DWORD type, flags;
};

void DeleteContainers(const std::vector<CreatedContainer>& created) {
  for (const auto& c : created) {
    HCRYPTPROV h = 0;
    CryptAcquireContextW(&h, c.name.c_str(), c.provider.c_str(), c.type, CRYPT_DELETEKEYSET | c.flags);
  }
}

// Attaches `key` to the store's copy of the certificate: a new container, then the key property.
bool AttachKey(CertObject* cert, const KeyBag& key, DWORD importFlags, std::vector<CreatedContainer>& created) {
  DWORD type = 0, keySpec = 0;
  if (!ProviderFor(key.key.get(), type, keySpec)) {
    SetLastError(DWORD(NTE_BAD_KEY));
    return false;
  }
  const bool machine = importFlags & CRYPT_MACHINE_KEYSET;
  const bool persist = !(importFlags & PKCS12_NO_PERSIST_KEY);
  DWORD containerFlags = (machine ? tessarin::csp::kContainerMachineKeyset : 0) |
                         (persist ? 0 : tessarin::csp::kContainerEphemeral) |
                         ((importFlags & CRYPT_EXPORTABLE) ? tessarin::csp::kContainerExportable : 0);
  const std::u16string name = NewContainerName();
  std::u16string provider;
  if (!tessarin::csp::CreateKeyContainer(name, u"", type, keySpec, key.key.get(), containerFlags, &provider))
    return false;
  const DWORD acquireFlags = machine ? CRYPT_MACHINE_KEYSET : 0;
  created.push_back({name, provider, type, acquireFlags});
  if (persist) {
    CRYPT_KEY_PROV_INFO info{const_cast<LPWSTR>(name.c_str()), const_cast<LPWSTR>(provider.c_str()), type,
                             acquireFlags, 0, nullptr, keySpec};
    return CertSetCertificateContextProperty(&cert->ctx, CERT_KEY_PROV_INFO_PROP_ID, 0, &info);
  }
  HCRYPTPROV h = 0;
  if (!CryptAcquireContextW(&h, name.c_str(), provider.c_str(), type, acquireFlags)) return false;
  CERT_KEY_CONTEXT k{sizeof(CERT_KEY_CONTEXT), {h}, keySpec};
  return CertSetCertificateContextProperty(&cert->ctx, CERT_KEY_CONTEXT_PROP_ID, 0, &k);
}

HCERTSTORE Import(PKCS12* p12, const char* pass, DWORD flags) {
  std::vector<CertBag> certs;
  std::vector<KeyBag> keys;
  const bool read = ReadBags(p12, pass, certs, keys);
  tessarin::platform::ClearOpenSslErrors();
  if (!read) {
    for (auto& c : certs) X509_free(c.x509);
    SetLastError(DWORD(CRYPT_E_BAD_ENCODE));
    return nullptr;
  }
  StoreObject* store = NewStore(StoreKind::Memory, 0);
  std::vector<CreatedContainer> created;
  std::vector<bool> keyUsed(keys.size(), false);
  bool ok = true;
  for (CertBag& bag : certs) {
    core::X509Ptr x509(bag.x509);
    bag.x509 = nullptr;
    if (!ok) continue;
    HRESULT error = 0;
    CertObject* source = NewCert(bag.der, error);
    CertObject* added = nullptr;
    if (!source) SetLastError(DWORD(error));
    ok = source && AddCertToStore(store, source, CERT_STORE_ADD_ALWAYS, &added);
    if (source) Release(source);
    if (!ok) continue;
    if (!bag.friendlyName.empty()) {
      CRYPT_DATA_BLOB name{DWORD((bag.friendlyName.size() + 1) * 2),
                           reinterpret_cast<BYTE*>(const_cast<char16_t*>(bag.friendlyName.c_str()))};
      CertSetCertificateContextProperty(&added->ctx, CERT_FRIENDLY_NAME_PROP_ID, 0, &name);
    }
    // The key of this certificate: the same local key id, else the key that matches its public key.
    for (size_t k = 0; ok && k < keys.size(); ++k) {
      const bool byId = !bag.localKeyId.empty() && bag.localKeyId == keys[k].localKeyId;
      if (keyUsed[k] || !(byId || X509_check_private_key(x509.get(), keys[k].key.get()) == 1)) continue;
      keyUsed[k] = true;
      ok = AttachKey(added, keys[k], flags, created);
      break;
    }
    Release(added);
  }
  tessarin::platform::ClearOpenSslErrors();
  if (!ok) {
    const DWORD error = GetLastError();
    Release(store);
    DeleteContainers(created);  // nothing of a failed import stays behind
    SetLastError(error);
    return nullptr;
  }
  return store;
}

}  // namespace

extern "C" {

BOOL WINAPI PFXIsPFXBlob(CRYPT_DATA_BLOB* pPFX) { return Parse(pPFX) != nullptr; }

BOOL WINAPI PFXVerifyPassword(CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword, DWORD /*dwFlags*/) {
  core::Pkcs12Ptr p12 = Parse(pPFX);
  if (!p12) {
    SetLastError(DWORD(CRYPT_E_ASN1_BADTAG));
    return FALSE;
  }
  Utf8Password utf8;
  for (const char* pass : Candidates(szPassword, utf8))
    if (VerifyMac(p12.get(), pPFX, pass)) return TRUE;
  tessarin::platform::ClearOpenSslErrors();
  SetLastError(kErrorInvalidPassword);
  return FALSE;
}

HCERTSTORE WINAPI PFXImportCertStore(CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword, DWORD dwFlags) {
  core::Pkcs12Ptr p12 = Parse(pPFX);
  if (!p12) {
    SetLastError(DWORD(pPFX ? CRYPT_E_ASN1_BADTAG : E_INVALIDARG));
    return nullptr;
  }
  Utf8Password utf8;
  for (const char* pass : Candidates(szPassword, utf8)) {
    if (!MacOkForImport(p12.get(), pPFX, pass)) continue;
    return Import(p12.get(), pass, dwFlags);
  }
  tessarin::platform::ClearOpenSslErrors();
  SetLastError(kErrorInvalidPassword);
  return nullptr;
}

}  // extern "C"
