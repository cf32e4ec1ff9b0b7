// The providers' interface for the rest of the platform library.
#include "platform/csp/csp_internal.h"

#include "platform/csp/asym_keys.h"
#include "platform/csp/blob_formats.h"
#include "platform/csp/csp_objects.h"

namespace tessarin::csp {

// Moves keys between OpenSSL and the providers: a key pair goes into a named container, a public
// key becomes a key handle, and a handle gives back its OpenSSL key. Arguments and the provider's
// key family are checked before anything is stored or issued, so a refused key leaves no trace.
// Keys handed out are references of their own, which stay valid after the handle they came from is
// destroyed.
BOOL CreateKeyContainer(std::u16string_view container, std::u16string_view providerName, DWORD providerType,
                        DWORD keySpec, EVP_PKEY* key, DWORD flags, std::u16string* providerUsed) {
  if (container.empty() || !key) return Fail(ERROR_INVALID_PARAMETER);
  if (keySpec != AT_KEYEXCHANGE && keySpec != AT_SIGNATURE) return Fail(NTE_BAD_KEY);
  if (!ToUtf8(container)) return Fail(NTE_BAD_KEYSET_PARAM);  // the container file is named after its UTF-8 form
  DWORD error = 0;
  const ProviderInfo* info = FindProvider(providerName, providerType, &error);
  if (!info) return Fail(error);
  if (!SuitsFamily(key, info->family) || EVP_PKEY_missing_parameters(key)) return Fail(NTE_BAD_KEY);
  ContainerId id{info->family, (flags & kContainerMachineKeyset) != 0, std::u16string(container)};
  if (DWORD e = StoreKeyPair(id, keySpec, key, (flags & kContainerExportable) != 0, (flags & kContainerReplace) != 0,
                             true, (flags & kContainerEphemeral) != 0);
      e != ERROR_SUCCESS)
    return Fail(e);
  if (providerUsed) *providerUsed = info->name;
  return TRUE;
}

BOOL ImportSubjectPublicKeyInfo(HCRYPTPROV hProv, const BYTE* der, DWORD cbDer, HCRYPTKEY* phKey,
                                EVP_PKEY* decoded) {
  auto p = LookupProvider(hProv);
  if (!p) return FALSE;
  if (!phKey || !der) return Fail(ERROR_INVALID_PARAMETER);
  *phKey = 0;
  // der must be non-null even when a decoded key is given, but it is parsed only if there is no
  // shared key to use.
  core::PkeyPtr pkey = decoded ? core::ShareKey(decoded) : nullptr;
  if (!pkey)
    if (DWORD e = PublicKeyFromSpki(der, cbDer, &pkey); e != ERROR_SUCCESS) return Fail(e);
  if (!SuitsFamily(pkey.get(), p->info->family)) return Fail(NTE_BAD_KEY);
  auto key = std::make_shared<Key>();
  // p is moved from here, so the family check that reads p->info has to come first.
  key->provider = std::move(p);
  // Worked out while pkey still holds the key; the next statement empties it.
  key->algid = AsymAlgId(pkey.get(), AT_KEYEXCHANGE);
  key->pkey = std::move(pkey);
  // A public key has nothing to protect from export. hasPrivate keeps its default of false, which
  // makes CryptDecrypt refuse the handle.
  key->exportable = true;
  *phKey = IssueKey(std::move(key));
  return TRUE;
}

EVP_PKEY* DecodeSubjectPublicKeyInfo(const BYTE* der, DWORD cbDer) {
  core::PkeyPtr pkey;
  // release() passes the only reference to the caller, who has to free it.
  return PublicKeyFromSpki(der, cbDer, &pkey) == ERROR_SUCCESS ? pkey.release() : nullptr;
}

EVP_PKEY* KeyToEvpPkey(HCRYPTKEY hKey) {
  auto key = LookupKey(hKey);
  if (!key) return nullptr;
  std::lock_guard<std::mutex> lock(key->mutex);
  if (key->IsSession()) {
    SetLastError(static_cast<DWORD>(NTE_BAD_KEY));
    return nullptr;
  }
  return core::ShareKey(key->pkey.get()).release();
}

}  // namespace tessarin::csp
