// Context properties: CertGet/Set/EnumCertificateContextProperties and the CRL counterparts. Hash properties
// (SHA-1, MD5) and the key identifier are computed on first request and then kept like set ones.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/crypt32/certs/digest.h"
#include "platform/crypt32/certs/flat_buffer.h"
#include "platform/crypt32/certs/key_prov_info.h"
#include "platform/crypt32/certs/objects.h"
#include "platform/crypt32/certs/system_store.h"

using namespace tessarin::crypt32;
namespace der = tessarin::der;

namespace {

// The key identifier: the subject key identifier extension's value when present, else the SHA-1 of the subject
// public key (the BIT STRING content), as RFC 5280 section 4.2.1.2 method (1) computes it.
bool ComputeKeyIdentifier(CertObject* c, der::Bytes& out) {
  for (const CERT_EXTENSION& e : c->extensions) {
    // An extension whose value is not a single OCTET STRING does not end the search. If no usable
    // one follows, the hash of the key is taken instead.
    if (std::string_view(e.pszObjId) != szOID_SUBJECT_KEY_IDENTIFIER) continue;
    der::Tlv ki;
    HRESULT error = 0;
    if (der::ParseSingle({e.Value.pbData, e.Value.cbData}, der::kOctetString, ki, error)) {
      // The extension's value is itself DER, and only the content is kept: 04 14 followed by 20
      // bytes gives a 20-byte identifier.
      out.assign(ki.value.begin(), ki.value.end());
      return true;
    }
  }
  const CRYPT_BIT_BLOB& key = c->info.SubjectPublicKeyInfo.PublicKey;
  return Digest(CALG_SHA1, {key.pbData, key.cbData}, out);
}

// Derives a property from the encoding and returns false for an id that cannot be derived. A CRL
// passes no cert, so it has no key identifier to compute.
bool Computed(DWORD id, der::View encoded, CertObject* cert, der::Bytes& out) {
  switch (id) {
    case CERT_SHA1_HASH_PROP_ID:
      return Digest(CALG_SHA1, encoded, out);
    case CERT_MD5_HASH_PROP_ID:
      return Digest(CALG_MD5, encoded, out);
    case CERT_KEY_IDENTIFIER_PROP_ID:
      return cert && ComputeKeyIdentifier(cert, out);
    default:
      return false;
  }
}

// The key context outranks the key provider information. 0 means that neither gives a key
// specification.
DWORD KeySpecOf(const Properties& p) {
  if (p.hasKeyContext) return p.keyContext.dwKeySpec;
  auto it = p.values.find(CERT_KEY_PROV_INFO_PROP_ID);
  KeyProvInfo info;
  if (it != p.values.end() && Deserialize(it->second, info)) return info.keySpec;
  return 0;
}

// The caller holds the lock of p, even for a read, because a computed value is inserted into
// p.values. A case that breaks out of the switch goes on to the lookup of stored values below it.
BOOL GetProperty(Properties& p, StoreObject* store, der::View encoded, CertObject* cert, DWORD id, void* pv,
                 DWORD* pcb) {
  if (!pcb) {
    SetLastError(DWORD(E_INVALIDARG));
    return FALSE;
  }
  switch (id) {
    case CERT_KEY_PROV_INFO_PROP_ID: {
      auto it = p.values.find(id);
      KeyProvInfo info;
      if (it == p.values.end() || !Deserialize(it->second, info)) break;
      // The property is stored in serialized form, so the structure and its strings are rebuilt
      // for each request.
      return ToFlat(info).CopyOut(pv, pcb);
    }
    case CERT_KEY_CONTEXT_PROP_ID:
      // The two handle properties live in p.keyContext and not in p.values, so without a key
      // context the lookup below ends in CRYPT_E_NOT_FOUND.
      if (!p.hasKeyContext) break;
      return CopyBytesOut({reinterpret_cast<const uint8_t*>(&p.keyContext), sizeof p.keyContext}, pv, pcb);
    case CERT_KEY_PROV_HANDLE_PROP_ID:
      if (!p.hasKeyContext) break;
      return CopyBytesOut({reinterpret_cast<const uint8_t*>(&p.keyContext.hCryptProv), sizeof(HCRYPTPROV)}, pv, pcb);
    case CERT_KEY_SPEC_PROP_ID: {
      if (p.values.count(id)) break;  // set explicitly: the stored value below
      const DWORD spec = KeySpecOf(p);
      if (spec == 0) {
        SetLastError(DWORD(CRYPT_E_NOT_FOUND));
        return FALSE;
      }
      return CopyBytesOut({reinterpret_cast<const uint8_t*>(&spec), sizeof spec}, pv, pcb);
    }
    // Worked out from the store at each request: a writable system store gives both flags, a
    // read-only one only the system store flag, and a context in no store or another kind gives 0.
    case CERT_ACCESS_STATE_PROP_ID: {
      DWORD state = 0;
      if (store && store->kind == StoreKind::System) {
        state |= CERT_ACCESS_STATE_SYSTEM_STORE_FLAG;
        if (!store->readOnly) state |= CERT_ACCESS_STATE_WRITE_PERSIST_FLAG;
      }
      return CopyBytesOut({reinterpret_cast<const uint8_t*>(&state), sizeof state}, pv, pcb);
    }
    default:
      break;
  }
  auto it = p.values.find(id);
  if (it == p.values.end()) {
    der::Bytes value;
    if (id == CERT_KEY_PROV_INFO_PROP_ID || id == CERT_KEY_CONTEXT_PROP_ID || id == CERT_KEY_PROV_HANDLE_PROP_ID ||
        !Computed(id, encoded, cert, value)) {
      SetLastError(DWORD(CRYPT_E_NOT_FOUND));
      return FALSE;
    }
    // The computed value joins the set ones, so EnumProperty lists it from now on and later
    // requests skip the hashing.
    it = p.values.emplace(id, std::move(value)).first;
  }
  return CopyBytesOut(it->second, pv, pcb);
}

// Stores the value of a property; false with the last error set for an invalid value.
BOOL SetProperty(Properties& p, DWORD id, DWORD flags, const void* pv) {
  // Property ids run from 1. 0 is kept free because EnumProperty uses it both to start and to end.
  if (id == 0 || id > CERT_LAST_USER_PROP_ID) {
    SetLastError(DWORD(E_INVALIDARG));
    return FALSE;
  }
  if (id == CERT_KEY_CONTEXT_PROP_ID || id == CERT_KEY_PROV_HANDLE_PROP_ID) {
    // The new value is read (and checked) before the old one goes, so a refused value changes nothing.
    CERT_KEY_CONTEXT k{};
    if (pv && id == CERT_KEY_CONTEXT_PROP_ID) {
      // The caller's structure is read as far as its cbSize says: it must reach past hCryptProv.
      DWORD size = 0;
      std::memcpy(&size, pv, sizeof size);
      // With a 4-byte DWORD and 8-byte handles, hCryptProv starts at 8 and ends at 16 in a
      // structure of 24 bytes. A cbSize of 8 is refused, while 16 is accepted and leaves dwKeySpec
      // at 0.
      if (size < offsetof(CERT_KEY_CONTEXT, hCryptProv) + sizeof(HCRYPTPROV)) {
        SetLastError(DWORD(E_INVALIDARG));
        return FALSE;
      }
      // A cbSize larger than this structure is cut to its size, so the copy cannot run past k.
      std::memcpy(&k, pv, std::min<size_t>(size, sizeof k));
    } else if (pv) {
      k.hCryptProv = *static_cast<const HCRYPTPROV*>(pv);
    }
    // Both ids share one slot, so setting or deleting either one drops the previous handle. It is
    // released only if the context owns it.
    if (p.hasKeyContext && p.releaseKeyContext && p.keyContext.hCryptProv)
      CryptReleaseContext(p.keyContext.hCryptProv, 0);
    // Cleared before KeySpecOf is called below, which would otherwise answer with the key
    // specification of the old key context.
    p.hasKeyContext = false;
    p.keyContext = {};
    if (!pv) return TRUE;
    if (id == CERT_KEY_PROV_HANDLE_PROP_ID) k.dwKeySpec = KeySpecOf(p);  // from the key provider information
    // The caller's cbSize may have been shorter. The stored structure is complete, and GetProperty
    // copies it out whole.
    k.cbSize = sizeof k;
    p.keyContext = k;
    p.hasKeyContext = true;
    // Without the flag the context takes ownership of the handle, and the caller must no longer
    // release it.
    p.releaseKeyContext = (flags & CERT_STORE_NO_CRYPT_RELEASE_FLAG) == 0;
    return TRUE;
  }
  if (!pv) {
    // A null value deletes the property. Deleting one that is not there also succeeds.
    p.values.erase(id);
    return TRUE;
  }
  der::Bytes value;
  if (id == CERT_KEY_PROV_INFO_PROP_ID) {
    // Kept as bytes because the structure's pointers lead to memory of the caller.
    value = Serialize(FromStruct(*static_cast<const CRYPT_KEY_PROV_INFO*>(pv)));
  } else if (id == CERT_KEY_SPEC_PROP_ID || id == CERT_ACCESS_STATE_PROP_ID) {
    // For these ids pv points to the DWORD itself, not to a blob that describes it.
    const DWORD v = *static_cast<const DWORD*>(pv);
    value.assign(reinterpret_cast<const uint8_t*>(&v), reinterpret_cast<const uint8_t*>(&v) + sizeof v);
  } else {
    const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(pv);
    // An empty blob is valid and stores an empty value, which differs from deleting the property
    // with a null pv.
    if (blob->cbData && !blob->pbData) {
      SetLastError(DWORD(E_INVALIDARG));
      return FALSE;
    }
    value.assign(blob->pbData, blob->pbData + blob->cbData);
  }
  p.values[id] = std::move(value);
  return TRUE;
}

// Returns the smallest id above prev, so a walk starts with 0 and goes on even if prev has been
// deleted meanwhile. Ids 3, 5 and 20 come as 0 to 3, 3 to 5, 5 to 20, and 20 to 0.
DWORD EnumProperty(const Properties& p, DWORD prev) {
  std::vector<DWORD> ids;
  for (const auto& [id, value] : p.values) ids.push_back(id);
  // The key context is kept outside the map and is appended last, so the ids must be sorted before
  // the search.
  if (p.hasKeyContext) ids.push_back(CERT_KEY_CONTEXT_PROP_ID);
  std::sort(ids.begin(), ids.end());
  auto it = std::upper_bound(ids.begin(), ids.end(), prev);
  return it == ids.end() ? 0 : *it;
}

// Handles mean something only within this process, and the access state follows from the store, so
// none of these is written to disk.
bool Persisted(DWORD id) {
  return id != CERT_KEY_CONTEXT_PROP_ID && id != CERT_KEY_PROV_HANDLE_PROP_ID && id != CERT_ACCESS_STATE_PROP_ID;
}

}  // namespace

extern "C" {

BOOL WINAPI CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, void* pvData,
                                              DWORD* pcbData) {
  CertObject* c = LiveCert(pCertContext);
  if (!c) return FALSE;
  std::lock_guard<std::mutex> g(c->props.lock);
  return GetProperty(c->props, c->store.load(), c->encoded, c, dwPropId, pvData, pcbData);
}

BOOL WINAPI CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, DWORD dwFlags,
                                              const void* pvData) {
  CertObject* c = LiveCert(pCertContext);
  if (!c) return FALSE;
  // Loaded once, so that the store tested here is also the one written to below.
  StoreObject* store = c->store.load();
  const bool persist = store && store->kind == StoreKind::System && Persisted(dwPropId) &&
                       !(dwFlags & CERT_SET_PROPERTY_INHIBIT_PERSIST_FLAG);
  if (!persist) {
    std::lock_guard<std::mutex> g(c->props.lock);
    return SetProperty(c->props, dwPropId, dwFlags, pvData);
  }
  // A change that cannot be written (a read-only store, a full disk) is undone, so that memory and disk agree.
  std::map<DWORD, der::Bytes> saved;
  {
    std::lock_guard<std::mutex> g(c->props.lock);
    // Copying the values is enough to undo the change: the ids that alter the key context are not
    // Persisted and took the branch above.
    saved = c->props.values;
    // SetProperty refuses a value before it alters anything, so there is nothing to restore here.
    if (!SetProperty(c->props, dwPropId, dwFlags, pvData)) return FALSE;
  }
  // With the ignore flag the change stays in memory although it could not be written.
  if (PersistCertProperties(store, c) || (dwFlags & CERT_SET_PROPERTY_IGNORE_PERSIST_ERROR_FLAG)) return TRUE;
  // Saved first, since restoring the values could overwrite the last error.
  const DWORD error = GetLastError();
  {
    std::lock_guard<std::mutex> g(c->props.lock);
    c->props.values = std::move(saved);
  }
  SetLastError(error);
  return FALSE;
}

// 0 stands both for the end of the list and for a context that is not live.
DWORD WINAPI CertEnumCertificateContextProperties(PCCERT_CONTEXT pCertContext, DWORD dwPropId) {
  CertObject* c = LiveCert(pCertContext);
  if (!c) return 0;
  std::lock_guard<std::mutex> g(c->props.lock);
  return EnumProperty(c->props, dwPropId);
}

BOOL WINAPI CertGetCRLContextProperty(PCCRL_CONTEXT pCrlContext, DWORD dwPropId, void* pvData, DWORD* pcbData) {
  CrlObject* c = LiveCrl(pCrlContext);
  if (!c) return FALSE;
  std::lock_guard<std::mutex> g(c->props.lock);
  return GetProperty(c->props, c->store.load(), c->encoded, nullptr, dwPropId, pvData, pcbData);
}

// The change is made in memory only; unlike the certificate counterpart, nothing is written to the
// store here.
BOOL WINAPI CertSetCRLContextProperty(PCCRL_CONTEXT pCrlContext, DWORD dwPropId, DWORD dwFlags, const void* pvData) {
  CrlObject* c = LiveCrl(pCrlContext);
  if (!c) return FALSE;
  std::lock_guard<std::mutex> g(c->props.lock);
  return SetProperty(c->props, dwPropId, dwFlags, pvData);
}

}  // extern "C"
