// Certificates and CRLs in stores: add with the CryptoAPI dispositions, enumerate, find and delete.
#include <algorithm>
#include <map>
#include <mutex>

#include "platform/crypt32/certs/find.h"
#include "platform/crypt32/certs/store.h"
#include "platform/crypt32/certs/system_store.h"

using namespace tessarin::crypt32;
namespace der = tessarin::der;

namespace {

// Where an add to `s` lands: the store itself, or for a collection its first add-enabled member. The result
// carries a handle reference of its own (Release it); nullptr when no member takes adds.
StoreObject* AddTarget(StoreObject* s, int depth = 0) {
  // A plain store is its own target. It gets an extra reference so that callers can release the
  // result the same way in each case.
  if (s->kind != StoreKind::Collection) {
    AddRef(s);
    return s;
  }
  if (depth >= 32) return nullptr;
  StoreObject* member = nullptr;
  {
    StoreGuard g(s->lock);
    // Members stand in priority order and the search stops at the first enabled one. If that is a
    // collection without an enabled member, the result is nullptr and its later siblings are not
    // tried.
    for (const auto& m : s->members) {
      if (m.flags & CERT_PHYSICAL_STORE_ADD_ENABLE_FLAG) {
        member = m.store;
        // Taken while the list is locked; otherwise the member could be removed and freed before
        // it is used.
        AddRef(member);
        break;
      }
    }
  }
  if (!member) return nullptr;
  // The recursion runs without this collection's lock. The target carries its own reference by the
  // time the member's is dropped.
  StoreObject* target = AddTarget(member, depth + 1);
  Release(member);
  return target;
}

// Copies the properties of one context to another (never the same); the two locks are taken one after the other.
void CopyProperties(const Properties& from, Properties& to, bool onlyMissing) {
  // The values pass through locals so that the two locks are never held together; two threads
  // copying in opposite directions cannot deadlock.
  std::map<DWORD, der::Bytes> values;
  CERT_KEY_CONTEXT keyContext{};
  bool hasKeyContext = false, release = false;
  {
    std::lock_guard<std::mutex> g(from.lock);
    values = from.values;
    hasKeyContext = from.hasKeyContext;
    keyContext = from.keyContext;
    // The copy holds its own reference to the provider.
    release = hasKeyContext && from.releaseKeyContext;
    // From here `release` says whether a provider reference was really obtained, so that the paths
    // below do not give back one that was not taken.
    if (release) release = CryptContextAddRef(from.keyContext.hCryptProv, nullptr, 0);
  }
  std::lock_guard<std::mutex> g(to.lock);
  // With `onlyMissing` the target's own values win: copying ids 2 and 11 to a target that has 11
  // adds 2 and leaves 11 as it was.
  for (auto& [id, value] : values)
    if (!onlyMissing || !to.values.count(id)) to.values[id] = std::move(value);
  // The target keeps its key context, so the reference taken for the copy has no owner and is
  // given back.
  if (!hasKeyContext || (onlyMissing && to.hasKeyContext)) {
    if (release) CryptReleaseContext(keyContext.hCryptProv, 0);
    return;
  }
  // The context about to be overwritten may own a provider reference, which would leak if it were
  // not released first.
  if (to.hasKeyContext && to.releaseKeyContext && to.keyContext.hCryptProv)
    CryptReleaseContext(to.keyContext.hCryptProv, 0);
  to.keyContext = keyContext;
  to.hasKeyContext = true;
  to.releaseKeyContext = release;
}

// What differs between certificates and CRLs, so that adding and deleting are written once for
// both.
template <typename Obj>
struct Elements;
template <>
struct Elements<CertObject> {
  static std::vector<CertObject*>& Of(StoreObject* s) { return s->certs; }
  static CertObject* New(der::View enc, HRESULT& e, StoreObject* home) { return NewCert(enc, e, home); }
  // Certificates are the same element only when their encodings are byte for byte equal.
  static bool Same(const CertObject* a, const CertObject* b) { return a->encoded == b->encoded; }
  static bool Persist(StoreObject* s, CertObject* c) { return PersistCert(s, c); }
  static bool Unpersist(StoreObject* s, CertObject* c) { return RemovePersistedCert(s, c); }
  static const FILETIME& Time(const CertObject* c) { return c->info.NotBefore; }
};
template <>
struct Elements<CrlObject> {
  static std::vector<CrlObject*>& Of(StoreObject* s) { return s->crls; }
  static CrlObject* New(der::View enc, HRESULT& e, StoreObject* home) { return NewCrl(enc, e, home); }
  // Two CRLs can count as the same element with different encodings, such as an older and a newer
  // issue of one scope. Replacing a CRL can therefore mean removing another file from disk.
  static bool Same(const CrlObject* a, const CrlObject* b) { return SameCrlScope(a, b); }
  static bool Persist(StoreObject* s, CrlObject* c) { return PersistCrl(s, c); }
  static bool Unpersist(StoreObject* s, CrlObject* c) { return RemovePersistedCrl(s, c); }
  static const FILETIME& Time(const CrlObject* c) { return c->info.ThisUpdate; }
};

// Takes an element out of its store's list (store lock held); the store's reference goes with the caller's
// Release once the lock is given up.
template <typename Obj>
void Detach(StoreObject* s, Obj* e) {
  // The element must be in the list, because erasing the end iterator is undefined.
  auto& list = Elements<Obj>::Of(s);
  list.erase(std::find(list.begin(), list.end(), e));
  // A null `store` marks the element as no longer listed, which Delete checks. Its `home` is left
  // as it is.
  e->store = nullptr;
}

// System stores keep one element per encoding (the files are named by thumbprint), so ALWAYS replaces there.
template <typename Obj>
bool AddLocked(StoreObject* s, Obj* source, DWORD disposition, Obj** added, Obj*& replaced);

// Settles the target store, then leaves the decision to AddLocked under that store's lock. What
// has to be released comes back in `replaced` and is released after the lock.
template <typename Obj>
bool Add(StoreObject* store, Obj* source, DWORD disposition, Obj** added) {
  // The dispositions run from 1 (NEW) to 7 (NEWER_INHERIT_PROPERTIES), so 0 and 8 are refused.
  if (disposition < CERT_STORE_ADD_NEW || disposition > CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES) {
    SetLastError(DWORD(E_INVALIDARG));
    return false;
  }
  StoreObject* s = AddTarget(store);
  // A collection without an enabled member and a read-only store give the same error.
  if (!s || s->readOnly) {
    if (s) Release(s);
    SetLastError(DWORD(E_ACCESSDENIED));
    return false;
  }
  Obj* replaced = nullptr;
  bool ok = false;
  {
    StoreGuard g(s->lock);
    ok = AddLocked(s, source, disposition, added, replaced);
  }
  if (replaced) Release(replaced);  // the store's reference to the element it replaced
  Release(s);
  return ok;
}

template <typename Obj>
bool AddLocked(StoreObject* s, Obj* source, DWORD disposition, Obj** added, Obj*& replaced) {
  using E = Elements<Obj>;
  // Runs with the store's lock held. It settles what the disposition means for an existing
  // element, builds and persists the new one, and changes the list last.
  auto& list = E::Of(s);
  auto found = std::find_if(list.begin(), list.end(), [&](Obj* e) { return E::Same(e, source); });
  Obj* existing = found == list.end() ? nullptr : *found;
  // The encodings are compared as well because CRLs can match by scope alone: a CRL with other
  // bytes keeps ALWAYS and gets an entry of its own.
  if (existing && s->kind == StoreKind::System && disposition == CERT_STORE_ADD_ALWAYS &&
      existing->encoded == source->encoded)
    disposition = CERT_STORE_ADD_REPLACE_EXISTING;
  // This test comes first so that the branches after it can rely on `existing`. Past the chain
  // remain a new element, ALWAYS, the replacing dispositions, and the NEWER ones with a later
  // source.
  if (!existing || disposition == CERT_STORE_ADD_ALWAYS) {
    // fall through to adding a new element
  } else if (disposition == CERT_STORE_ADD_NEW) {
    SetLastError(DWORD(CRYPT_E_EXISTS));
    return false;
  } else if (disposition == CERT_STORE_ADD_USE_EXISTING) {
    // Adding an element to the store that already lists it makes both the same object, and copying
    // would then lock one properties mutex twice.
    if (existing != source) CopyProperties(source->props, existing->props, true);
    // The merged properties belong in the store's files too, so the existing element is written
    // again.
    if (s->kind == StoreKind::System && !E::Persist(s, existing)) return false;
    if (added) *added = AddRef(existing);
    return true;
  } else if ((disposition == CERT_STORE_ADD_NEWER || disposition == CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES) &&
             CompareFileTime(&E::Time(existing), &E::Time(source)) >= 0) {
    // Equal times count as not newer: an existing ThisUpdate of 1 May refuses another of 1 May,
    // while one of 2 May goes on to replace it.
    SetLastError(DWORD(CRYPT_E_EXISTS));
    return false;
  }
  HRESULT error = 0;
  // The store gets an object of its own made from the encoding; the caller's context is not put in
  // the list.
  Obj* e = E::New(source->encoded, error, s);
  if (!e) {
    SetLastError(DWORD(error));
    return false;
  }
  // The source's properties go in before the inherited ones, which then fill gaps only. If both
  // have a friendly name, the source's stays.
  CopyProperties(source->props, e->props, false);
  const bool inherit = disposition == CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES ||
                       disposition == CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES;
  bool replace = existing && disposition != CERT_STORE_ADD_ALWAYS;
  if (replace && inherit) CopyProperties(existing->props, e->props, true);
  // Written to disk before the list changes, so a failed write leaves the listed elements as they
  // were.
  if (s->kind == StoreKind::System && !E::Persist(s, e)) {
    e->store = nullptr;
    replaced = e;  // never listed: its one reference goes with the store's
    return false;
  }
  // With equal encodings old and new share one file, just rewritten by Persist, and removing the
  // old element's file would delete the new one. Only a different encoding has a file of its own
  // to remove.
  if (replace && s->kind == StoreKind::System && existing->encoded != e->encoded && !E::Unpersist(s, existing)) {
    // The replaced element (a CRL of the same issuer and scope) could not be removed from disk: keep both in
    // memory as on disk rather than lose track of a file.
    replace = false;
  }
  if (replace) {
    // Put the new element where the old one was, so that enumeration order is kept.
    const size_t at = size_t(std::find(list.begin(), list.end(), existing) - list.begin());
    // Replacing B by X in A, B, C gives A, X, B, C here, and A, X, C once Detach has taken B out.
    list.insert(list.begin() + ptrdiff_t(at), e);
    Detach(s, existing);
    replaced = existing;
  } else {
    list.push_back(e);
  }
  // A second reference for the caller, besides the list's. It is taken under the lock, before
  // another thread can delete the element.
  if (added) *added = AddRef(e);
  return true;
}

template <typename Obj, typename Match>
Obj* NextIn(const Snapshot<Obj>& list, Obj* prev, Match match) {
  // The search resumes after `prev`: found at index 2, it goes on at 3. If `prev` is no longer in
  // the snapshot, the start is the end of the list and the enumeration finishes.
  size_t start = 0;
  if (prev) {
    auto it = std::find(list.begin(), list.end(), prev);
    start = it == list.end() ? list.size() : size_t(it - list.begin()) + 1;
  }
  for (size_t i = start; i < list.size(); ++i)
    if (match(list[i])) return AddRef(list[i]);
  return nullptr;
}

// Uses `home`, which stays set after removal, to find the lock, and `store` to tell whether the
// element is still listed. Both are needed when two threads delete the same context.
template <typename Obj>
bool Delete(Obj* c) {
  StoreObject* s = c->home;
  bool ok = false;
  {
    std::unique_lock<std::recursive_mutex> g;
    // A context without a home store has no lock to take; it then fails the membership test.
    if (s) g = std::unique_lock<std::recursive_mutex>(s->lock);
    const bool member = c->store.load() != nullptr;
    // A count of 1 is the list's own reference. This path returns without the final Release, which
    // would otherwise free an element that is still listed.
    if (member && c->refs.load() <= 1) {  // the caller does not hold a reference of its own
      SetLastError(DWORD(E_INVALIDARG));
      return false;
    }
    if (!member) {
      SetLastError(DWORD(E_INVALIDARG));
    } else if (s->readOnly) {
      SetLastError(DWORD(E_ACCESSDENIED));
    } else if (s->kind != StoreKind::System || Elements<Obj>::Unpersist(s, c)) {
      // For a system store this is reached only after the file is gone, so a failed removal leaves
      // the element listed.
      Detach(s, c);
      ok = true;
    }
  }
  if (ok) {
    Release(c);  // the store's reference
    DestroyIfUnused(s);  // c still keeps s's memory
  }
  Release(c);  // the caller's reference: CryptoAPI always frees the context passed in
  return ok;
}

}  // namespace

namespace tessarin::crypt32 {

bool AddCertToStore(StoreObject* store, CertObject* source, DWORD disposition, CertObject** added) {
  return Add(store, source, disposition, added);
}

bool AddCrlToStore(StoreObject* store, CrlObject* source, DWORD disposition, CrlObject** added) {
  return Add(store, source, disposition, added);
}

}  // namespace tessarin::crypt32

extern "C" {

BOOL WINAPI CertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext,
                                             DWORD dwAddDisposition, PCCERT_CONTEXT* ppStoreContext) {
  // Cleared first, so that each failure below leaves the caller a null context.
  if (ppStoreContext) *ppStoreContext = nullptr;
  StoreObject* s = LiveStore(hCertStore);
  CertObject* c = s ? LiveCert(pCertContext) : nullptr;
  if (!c) return FALSE;
  CertObject* added = nullptr;
  // A reference is asked for only when the caller wants the context back; otherwise nobody would
  // release it.
  if (!AddCertToStore(s, c, dwAddDisposition, ppStoreContext ? &added : nullptr)) return FALSE;
  if (ppStoreContext) *ppStoreContext = &added->ctx;
  return TRUE;
}

BOOL WINAPI CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                             const BYTE* pbCertEncoded, DWORD cbCertEncoded, DWORD dwAddDisposition,
                                             PCCERT_CONTEXT* ppCertContext) {
  if (ppCertContext) *ppCertContext = nullptr;
  // Checked before decoding, so a bad store handle fails the call whatever the encoding holds.
  if (!LiveStore(hCertStore)) return FALSE;
  PCCERT_CONTEXT c = CertCreateCertificateContext(dwCertEncodingType, pbCertEncoded, cbCertEncoded);
  if (!c) return FALSE;
  const BOOL ok = CertAddCertificateContextToStore(hCertStore, c, dwAddDisposition, ppCertContext);
  // Saved because freeing the temporary context may change the last error. That context is freed
  // on success too, as the store has made its own.
  const DWORD error = GetLastError();
  CertFreeCertificateContext(c);
  SetLastError(error);
  return ok;
}

BOOL WINAPI CertAddCRLContextToStore(HCERTSTORE hCertStore, PCCRL_CONTEXT pCrlContext, DWORD dwAddDisposition,
                                     PCCRL_CONTEXT* ppStoreContext) {
  if (ppStoreContext) *ppStoreContext = nullptr;
  StoreObject* s = LiveStore(hCertStore);
  CrlObject* c = s ? LiveCrl(pCrlContext) : nullptr;
  if (!c) return FALSE;
  CrlObject* added = nullptr;
  // As for certificates, no reference is requested without a place to return it.
  if (!AddCrlToStore(s, c, dwAddDisposition, ppStoreContext ? &added : nullptr)) return FALSE;
  if (ppStoreContext) *ppStoreContext = &added->ctx;
  return TRUE;
}

BOOL WINAPI CertAddEncodedCRLToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, const BYTE* pbCrlEncoded,
                                     DWORD cbCrlEncoded, DWORD dwAddDisposition, PCCRL_CONTEXT* ppCrlContext) {
  if (ppCrlContext) *ppCrlContext = nullptr;
  if (!LiveStore(hCertStore)) return FALSE;
  PCCRL_CONTEXT c = CertCreateCRLContext(dwCertEncodingType, pbCrlEncoded, cbCrlEncoded);
  if (!c) return FALSE;
  const BOOL ok = CertAddCRLContextToStore(hCertStore, c, dwAddDisposition, ppCrlContext);
  // The result of the add is kept across the freeing of the temporary CRL.
  const DWORD error = GetLastError();
  CertFreeCRLContext(c);
  SetLastError(error);
  return ok;
}

// One step of a search: takes a fresh snapshot, resumes after the previous context and returns the
// next match with a reference. A full enumeration thus takes one snapshot per step, and no store
// lock is held between calls.
PCCERT_CONTEXT WINAPI CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, DWORD dwFindFlags,
                                                 DWORD dwFindType, const void* pvFindPara,
                                                 PCCERT_CONTEXT pPrevCertContext) {
  (void)dwCertEncodingType;
  StoreObject* s = LiveStore(hCertStore);
  CertObject* prev = nullptr;
  if (s && pPrevCertContext && !(prev = LiveCert(pPrevCertContext))) return nullptr;
  if (!s) return nullptr;
  CertObject* next = nullptr;
  // Checked before any element is matched, so MatchCert is not called with a type or parameter
  // that ValidCertFind refuses.
  const bool valid = ValidCertFind(dwFindType, pvFindPara);
  Snapshot<CertObject> elements;
  if (valid) CertsOf(s, elements);
  if (valid)
    next = NextIn(elements, prev, [&](CertObject* c) { return MatchCert(c, dwFindType, dwFindFlags, pvFindPara); });
  // The previous context is given up whether or not a match follows, even for an invalid search.
  // It comes after NextIn, which needs it to find the position, and before SetLastError, so the
  // release cannot disturb the error.
  if (prev) ReleaseCallers(prev);
  if (!next) {
    SetLastError(valid ? DWORD(CRYPT_E_NOT_FOUND) : DWORD(E_INVALIDARG));
    return nullptr;
  }
  return &next->ctx;
}

// Enumeration is a search that matches anything, so its end is reported as a null result with
// CRYPT_E_NOT_FOUND.
PCCERT_CONTEXT WINAPI CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext) {
  return CertFindCertificateInStore(hCertStore, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, pPrevCertContext);
}

// Works as the certificate search does, including giving up the previous context on success and on
// a search without result.
PCCRL_CONTEXT WINAPI CertFindCRLInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, DWORD dwFindFlags,
                                        DWORD dwFindType, const void* pvFindPara, PCCRL_CONTEXT pPrevCrlContext) {
  (void)dwCertEncodingType;
  StoreObject* s = LiveStore(hCertStore);
  CrlObject* prev = nullptr;
  if (s && pPrevCrlContext && !(prev = LiveCrl(pPrevCrlContext))) return nullptr;
  if (!s) return nullptr;
  CrlObject* next = nullptr;
  const bool valid = ValidCrlFind(dwFindType, pvFindPara);
  Snapshot<CrlObject> elements;
  if (valid) CrlsOf(s, elements);
  if (valid)
    next = NextIn(elements, prev, [&](CrlObject* c) { return MatchCrl(c, dwFindType, dwFindFlags, pvFindPara); });
  if (prev) ReleaseCallers(prev);
  if (!next) {
    SetLastError(valid ? DWORD(CRYPT_E_NOT_FOUND) : DWORD(E_INVALIDARG));
    return nullptr;
  }
  return &next->ctx;
}

PCCRL_CONTEXT WINAPI CertEnumCRLsInStore(HCERTSTORE hCertStore, PCCRL_CONTEXT pPrevCrlContext) {
  return CertFindCRLInStore(hCertStore, X509_ASN_ENCODING, 0, CRL_FIND_ANY, nullptr, pPrevCrlContext);
}

// A live context is normally used up even when the deletion fails, so callers must not free it
// again. To go on enumerating after a deletion, they need a duplicate made beforehand.
BOOL WINAPI CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext) {
  CertObject* c = LiveCert(pCertContext);
  return c && Delete(c);
}

BOOL WINAPI CertDeleteCRLFromStore(PCCRL_CONTEXT pCrlContext) {
  CrlObject* c = LiveCrl(pCrlContext);
  return c && Delete(c);
}

}  // extern "C"
